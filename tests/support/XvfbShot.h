// Screenshots of real windows under Xvfb: a window found by its title with
// xdotool, grabbed with ImageMagick's import. The picture is kept in
// NY_SCREENSHOT_DIR when that is set, else in a temporary file removed by
// the caller's Shot.
#pragma once

#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ny::test {

// Runs Command and answers its standard output.
inline std::string ShellOutput(const std::string& Command) {
  std::string out;
  if (FILE* f = ::popen(Command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  return out;
}

// The X window id of the first window titled exactly Title (waiting for it
// up to a few seconds), '' when none shows.
inline std::string XvfbFindWindow(const std::string& Title) {
  std::string id = ShellOutput("timeout 10 xdotool search --sync --onlyvisible --name '^" + Title + "$' 2>/dev/null");
  const std::size_t end = id.find('\n');
  if (end != std::string::npos) id.resize(end);
  return id;
}

struct XvfbShot {
  std::string Path;
  QImage Image;
  bool Kept = false;
  ~XvfbShot() {
    if (!Kept && !Path.empty()) std::filesystem::remove(Path);
  }
};

// Grabs window WindowId as Name + ".png".
inline void XvfbGrab(const std::string& WindowId, const std::string& Name, XvfbShot& Shot) {
  const char* dir = std::getenv("NY_SCREENSHOT_DIR");
  Shot.Kept = dir && *dir;
  const std::filesystem::path folder = Shot.Kept ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(folder);
  Shot.Path = (folder / (Name + ".png")).string();
  ShellOutput("import -window " + WindowId + " '" + Shot.Path + "' 2>&1");
  Shot.Image = QImage(QString::fromStdString(Shot.Path));
}

// Whether the image holds more than one colour.
inline bool ManyColours(const QImage& Image) {
  if (Image.isNull()) return false;
  const QRgb first = Image.pixel(0, 0);
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x)
      if (Image.pixel(x, y) != first) return true;
  return false;
}

}  // namespace ny::test
