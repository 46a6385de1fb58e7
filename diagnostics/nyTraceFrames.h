// The trace log behind nyTrace: TraceLine time-stamps and indents each text
// and appends the finished line to TraceBuffer; every idle pass FlushTraceFile
// moves the buffered lines into the trace window (when one is open) and
// appends them to the trace file (when one is open). The file is closed
// between flushes, so others can read it at any time.
//
// A line is the local time "dd, hh:nn:ss.zzz", ":", three blanks per nesting
// level, a marker ("\" a step opens, "/" it closes, a blank otherwise) and the
// text. Texts shorter than two characters write no line but still change the
// level.
//
// TraceLine is safe from any thread: the buffer and the level are guarded by
// one lock. The window and the file are touched only by FlushTraceFile, on the
// main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/Clock.h"

namespace ny {

// What the trace window offers the trace log; the desktop's trace window
// implements it and keeps its own line limit.
class ITraceWindow {
 public:
  virtual ~ITraceWindow() = default;
  virtual void AppendTraceLines(const std::vector<std::string>& Lines) = 0;
  virtual void ClearTraceLines() = 0;
};

// Registers the open trace window (nullptr when it closes). Main thread.
void SetTraceWindow(ITraceWindow* Window);
ITraceWindow* GetTraceWindow();

// The target of TraceOutputHook. Delta: 0 plain, 1 opens a step, -1 closes
// it, kTraceClear empties the buffer and the window (not the level).
void TraceLine(const std::string& Text, int Delta);
// Moves the buffered lines to the window and the file; the first call
// decides whether a trace file is opened. Main thread. A failed append
// falls back to creating the file anew; when that fails too, EFCreateError.
void FlushTraceFile();
// Chooses the trace path (a folder in which a new file is created, or with
// TemporaryTraceFile the name of a temporary file) and flushes at once.
void SetTraceFileName(const std::string& Path);
// The whole trace file when one is open, else ""; never fails.
std::string TraceFileText();

// Set by the desktop loader when it chose a temporary trace file; the file is
// then deleted at exit.
void SetTemporaryTraceFile(bool Value);
bool TemporaryTraceFile();

// State, for the error report, the desktop and tests.
std::vector<std::string> TraceBuffer();  // a copy of the lines not yet flushed
int TraceLevel();
std::string TraceFilePath();
bool TraceFileOpen();
// The open trace file's name as the file system spells it (UTF-8, "/"), ""
// when no file is open.
std::string TraceFileSystemPath();

// Runs when a trace file has been opened (the exception watcher starts then).
void SetTraceFileOpenedHook(std::function<void()> Hook);

// The trace line for Text at Level with the marker of Delta, stamped with T.
std::string FormatTraceLine(const LocalDateTime& T, int Level, int Delta, const std::string& Text);
// Folder + "/" + host name (lower case, trimmed) + "-" + "ddhhnnss" +
// "-trace.txt".
std::string TraceFileNameIn(const std::string& Folder, const std::string& HostName,
                            const LocalDateTime& T);

// Unit start-up: a fresh log, TraceOutputHook set to TraceLine.
void InitTraceFrames();
// Unit exit: clears the hook (later traces are dropped), flushes once more,
// releases the buffer and deletes a temporary trace file.
void DoneTraceFrames();

}  // namespace ny
