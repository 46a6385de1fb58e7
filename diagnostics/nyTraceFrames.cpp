/*
 * Keeps the trace log's state in one lock-guarded TraceState. TraceLine, from any thread, formats
 * lines into the buffer and tracks the nesting level; FlushTraceFile takes the buffered lines
 * under the lock, then outside it hands them to the window and appends them to the file. The first
 * flush after start-up or after SetTraceFileName decides through DecideFile whether a file is
 * used; once it decided against one and no window is open, TraceLine drops its text.
 * InitTraceFrames resets the state and installs the hook; DoneTraceFrames removes it, flushes once
 * more and marks the state released, after which calls return at once.
 */
#include "nyTraceFrames.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "platform/text/Cp1250.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileSystem.h"

namespace ny {

namespace {

struct TraceState {
  std::mutex Lock;
  std::vector<std::string> Buffer;
  // Not clamped: more closes than opens make it negative, and FormatTraceLine then indents
  // nothing.
  int Level = 0;
  std::string FilePath;
  // FileChecked is set by the first flush's decision, FileOpen only when that decision made a
  // file, Released only by DoneTraceFrames.
  bool FileChecked = false;
  bool FileOpen = false;
  bool Temporary = false;
  bool Released = false;
  bool ClearWindow = false;  // a clear request waits for the next flush
  // Lines a clear took from the window's share of the buffer: the trace
  // file still gets them at the next flush.
  std::vector<std::string> FileOnly;
  ITraceWindow* Window = nullptr;
  std::function<void()> OnFileOpened;
};

TraceState& state() {
  static TraceState* s = new TraceState;  // never destroyed: traces may come during exit
  return *s;
}

// The last two decimal digits of v: 7 gives "07", 123 gives "23".
void Two(std::string& s, int v) {
  s += static_cast<char>('0' + v / 10 % 10);
  s += static_cast<char>('0' + v % 10);
}

// File names are Windows-1250 text with either separator; the file system
// wants UTF-8 and "/".
std::filesystem::path OsPath(const std::string& Path) {
  std::string p = Path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return std::filesystem::path(Cp1250ToUtf8(p));
}

// The first flush's decision (called under the lock). Returns whether a file
// was opened.
bool DecideFile(TraceState& s) {
  // Set before any exit, so a failed decision is not retried until SetTraceFileName resets it.
  s.FileChecked = true;
  if (s.FilePath.empty()) return false;
  std::error_code ec;
  try {
    // A folder gets a new file named from the host and the local time; the empty append with true
    // must answer 0 for the file to count as open.
    if (std::filesystem::is_directory(OsPath(s.FilePath), ec)) {
      std::string name = TraceFileNameIn(s.FilePath, nyComputerName(), CurrentClock().localNow());
      if (FsAppendFile(name, {}, true) != 0) return false;
      s.FilePath = name;
      s.FileOpen = true;
      return true;
    }
    // Otherwise the path names a file, used only when it is marked temporary and its folder
    // exists; a file path without the temporary flag opens nothing.
    if (s.Temporary) {
      std::filesystem::path p = OsPath(s.FilePath);
      std::filesystem::path folder = p.parent_path();
      if (folder.empty()) folder = ".";
      if (!std::filesystem::is_directory(folder, ec)) return false;
      if (FsAppendFile(s.FilePath, {}, true) != 0) return false;
      s.FileOpen = true;
      return true;
    }
  } catch (...) {
    // a trace file that cannot be made is simply not used
  }
  return false;
}

}  // namespace

// Example: day 5, 09:04:07.045, level 2, delta 1, "Run" gives "05, 09:04:07.045:" then six blanks,
// then "\Run"; the millisecond's hundreds digit and last two digits make "045".
std::string FormatTraceLine(const LocalDateTime& T, int Level, int Delta, const std::string& Text) {
  std::string s;
  s.reserve(20 + (Level > 0 ? 3 * static_cast<std::size_t>(Level) : 0) + Text.size());
  Two(s, T.Day);
  s += ", ";
  Two(s, T.Hour);
  s += ':';
  Two(s, T.Minute);
  s += ':';
  Two(s, T.Second);
  s += '.';
  s += static_cast<char>('0' + T.Millisecond / 100 % 10);
  Two(s, T.Millisecond % 100);
  s += ':';
  if (Level > 0) s.append(3 * static_cast<std::size_t>(Level), ' ');
  s += Delta < 0 ? '/' : Delta > 0 ? '\\' : ' ';
  s += Text;
  return s;
}

// A separator is added only when Folder does not end in one. Example: "C:\logs", host "pc", day 3,
// 14:05:09 gives "C:\logs/pc-03140509-trace.txt".
std::string TraceFileNameIn(const std::string& Folder, const std::string& HostName,
                            const LocalDateTime& T) {
  std::string s = Folder;
  if (s.empty() || (s.back() != '/' && s.back() != '\\')) s += '/';
  s += HostName;
  s += '-';
  Two(s, T.Day);
  Two(s, T.Hour);
  Two(s, T.Minute);
  Two(s, T.Second);
  s += "-trace.txt";
  return s;
}

void SetTraceWindow(ITraceWindow* Window) {
  TraceState& s = state();
  std::lock_guard g(s.Lock);
  s.Window = Window;
  // A newly set window starts without a pending clear, so a clear asked for the previous window is
  // not applied to it.
  s.ClearWindow = false;
}

ITraceWindow* GetTraceWindow() {
  TraceState& s = state();
  std::lock_guard g(s.Lock);
  return s.Window;
}

void TraceLine(const std::string& Text, int Delta) {
  TraceState& s = state();
  LocalDateTime now = CurrentClock().localNow();
  std::lock_guard g(s.Lock);
  if (s.Released) return;
  // A clear moves the buffered lines to FileOnly unless a decision has already ruled the file out,
  // so the file still gets them while the window does not; the level stays.
  if (Delta == kTraceClear) {
    if (!(s.FileChecked && !s.FileOpen))
      s.FileOnly.insert(s.FileOnly.end(), std::make_move_iterator(s.Buffer.begin()),
                        std::make_move_iterator(s.Buffer.end()));
    s.Buffer.clear();
    if (s.Window) s.ClearWindow = true;
    return;
  }
  // Dropped text leaves the level unchanged as well.
  if (!s.Window && s.FileChecked && !s.FileOpen) return;
  int d = Delta < 0 ? -1 : Delta > 0 ? 1 : 0;
  // A close lowers the level before formatting and an open raises it after, so a step's opening
  // and closing lines share one indentation and the lines inside get three blanks more.
  if (d < 0) s.Level += d;
  if (Text.size() > 1) {
    try {
      s.Buffer.push_back(FormatTraceLine(now, s.Level, d, Text));
    } catch (...) {
      // When formatting or storing fails, the level still moves as it would have, keeping opens
      // and closes paired, and the exception goes on.
      if (d > 0) s.Level += d;
      throw;
    }
  }
  if (d > 0) s.Level += d;
}

void FlushTraceFile() {
  TraceState& s = state();
  std::vector<std::string> lines, fileOnly;
  bool clearWindow, fileOpen, opened = false;
  ITraceWindow* window;
  std::string path;
  std::function<void()> onOpened;
  {
    std::lock_guard g(s.Lock);
    if (s.Released) return;
    // Only the first flush decides; opened is true only on that call.
    if (!s.FileChecked) opened = DecideFile(s);
    lines.swap(s.Buffer);
    fileOnly.swap(s.FileOnly);
    clearWindow = s.ClearWindow;
    s.ClearWindow = false;
    window = s.Window;
    fileOpen = s.FileOpen;
    path = s.FilePath;
    // The hook is copied and run after the lock is released, so it can trace or flush without
    // blocking on this same lock.
    if (opened) onOpened = s.OnFileOpened;
  }
  if (opened && onOpened) onOpened();
  if (window) {
    // The clear comes before the append, so lines traced after the clear stay in the window.
    if (clearWindow) window->ClearTraceLines();
    if (!lines.empty()) window->AppendTraceLines(lines);
  }
  if (!fileOpen || (lines.empty() && fileOnly.empty())) return;
  std::string text;
  // FileOnly lines were buffered before the current ones and are written first, each ended by CR
  // LF.
  for (const std::string& l : fileOnly) {
    text += l;
    text += "\r\n";
  }
  for (const std::string& l : lines) {
    text += l;
    text += "\r\n";
  }
  // The lines have already left the buffer, so when both the append and the fresh creation fail
  // they are lost and EFCreateError is thrown.
  if (FsAppendFile(path, text, false) != 0 && FsAppendFile(path, text, true) != 0)
    throw EFCreateError("Cannot create file " + path);
}

void SetTraceFileName(const std::string& Path) {
  {
    TraceState& s = state();
    std::lock_guard g(s.Lock);
    // Resetting the decision makes the flush below decide again for the new path; lines buffered
    // earlier go to the new file.
    s.FileChecked = false;
    s.FileOpen = false;
    s.FilePath = Path;
  }
  FlushTraceFile();
}

std::string TraceFileText() {
  std::string path;
  {
    TraceState& s = state();
    std::lock_guard g(s.Lock);
    if (!s.FileOpen) return {};
    path = s.FilePath;
  }
  try {
    // Read as binary, so the CR LF line ends come back exactly as written.
    std::ifstream in(OsPath(path), std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  } catch (...) {
    return {};
  }
}

void SetTemporaryTraceFile(bool Value) {
  TraceState& s = state();
  std::lock_guard g(s.Lock);
  s.Temporary = Value;
}

bool TemporaryTraceFile() {
  TraceState& s = state();
  std::lock_guard g(s.Lock);
  return s.Temporary;
}

std::vector<std::string> TraceBuffer() {
  TraceState& s = state();
  std::lock_guard g(s.Lock);
  return s.Buffer;
}

int TraceLevel() {
  TraceState& s = state();
  std::lock_guard g(s.Lock);
  return s.Level;
}

std::string TraceFilePath() {
  TraceState& s = state();
  std::lock_guard g(s.Lock);
  return s.FilePath;
}

std::string TraceFileSystemPath() {
  TraceState& s = state();
  std::lock_guard g(s.Lock);
  return s.FileOpen ? OsPath(s.FilePath).string() : std::string();
}

bool TraceFileOpen() {
  TraceState& s = state();
  std::lock_guard g(s.Lock);
  return s.FileOpen;
}

void SetTraceFileOpenedHook(std::function<void()> Hook) {
  TraceState& s = state();
  std::lock_guard g(s.Lock);
  s.OnFileOpened = std::move(Hook);
}

// The window and the opened-file hook are kept; all other state starts afresh.
void InitTraceFrames() {
  {
    TraceState& s = state();
    std::lock_guard g(s.Lock);
    s.Buffer.clear();
    s.FileOnly.clear();
    s.Level = 0;
    s.FilePath.clear();
    s.FileChecked = false;
    s.FileOpen = false;
    s.Temporary = false;
    s.Released = false;
    s.ClearWindow = false;
  }
  SetTraceOutputHook(TraceLine);
}

void DoneTraceFrames() {
  // The hook goes first, so no new lines arrive during the final flush.
  SetTraceOutputHook(nullptr);
  try {
    FlushTraceFile();
  } catch (...) {
    // at exit there is nobody left to tell
  }
  TraceState& s = state();
  std::lock_guard g(s.Lock);
  // From here on TraceLine and FlushTraceFile return at once.
  s.Released = true;
  s.Buffer.clear();
  s.Buffer.shrink_to_fit();
  if (s.Temporary && !s.FilePath.empty()) {
    std::error_code ec;
    // The error_code form means a failed delete is ignored.
    std::filesystem::remove(OsPath(s.FilePath), ec);
  }
  s.FilePath.clear();
  s.FileOpen = false;
}

}  // namespace ny
