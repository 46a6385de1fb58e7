// The desktop's helper programs (xdg-open, xdg-email, xdg-mime, systemctl,
// ...) run by name with an argument vector, and the sound player. Both are
// interfaces so that tests can put fakes in their place; the real launcher
// searches PATH without the current folder and waits for the helper.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ny {

struct LaunchResult {
  bool Found = false;  // false: no such program, or it could not be started
  int ExitCode = -1;   // 128 + the signal for a helper ended by a signal
  std::string Output;  // its standard output, when asked for (at most 1 MiB)
};

class ILauncher {
 public:
  virtual ~ILauncher() = default;
  // Runs Argv[0] (searched by FindProgram) with Argv in WorkDir (empty: the
  // current folder) and waits for it.
  virtual LaunchResult Run(const std::vector<std::string>& Argv, const std::string& WorkDir,
                           bool CaptureOutput) = 0;
};

// The launcher in use (the real one unless a test set another; nullptr puts
// the real one back).
ILauncher& Launcher();
void SetLauncher(ILauncher* L);

class ISoundPlayer {
 public:
  virtual ~ISoundPlayer() = default;
  // Starts a sound of the freedesktop sound theme by its name, or a sound
  // file; returns at once. Without a sound device nothing is heard.
  virtual void PlayEvent(const std::string& EventId) = 0;
  virtual void PlayFile(const std::string& Path) = 0;
};

ISoundPlayer& SoundPlayer();
void SetSoundPlayer(ISoundPlayer* P);

}  // namespace ny
