// The script runner behind the nyscript command: runs one script as the
// program runs its scripts (a module's script, compiled, loaded and run by
// the script adapter: Self is the module, Script the script, Temporary and
// ThisScript answer while it runs, errors read as the program's). Only its
// SYSTEM unit is the runner's:
//   procedure WriteLn(s: string);   procedure Write(s: string);
//   function EoF: Boolean;          function ReadLn: string;
//   function ReadAll: string;       procedure Log(const S: String);
// WriteLn and Write write to Out, ReadLn, ReadAll and EoF read In, Log writes
// a line to Err. All texts here are Windows-1250 bytes. The thread that runs
// the program's scripts runs it (the main thread).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ny {

struct TNyScriptRun {
  std::string_view Source;   // the script (Windows-1250)
  std::string ModuleName;    // shown in compiler messages
  std::string_view In;       // standard input (Windows-1250)
  bool Dump = false;         // list the compiled image on Out instead of running
  // Optional streaming for interactive use. When ReadLine is set it replaces
  // In: it gives the next line without its break and tells whether a break
  // ended it, or answers false at the end of the input. When WriteOut or
  // WriteErr is set, that text goes there as it is produced instead of into
  // the result.
  std::function<bool(std::string& Line, bool& HadBreak)> ReadLine;
  std::function<void(std::string_view Text)> WriteOut;
  std::function<void(std::string_view Text)> WriteErr;
  // Runs after a main block that ended well, while the script is still
  // loaded and its module alive (an event loop whose handlers reach it).
  std::function<void()> WhileLoaded;
};

struct TNyScriptResult {
  int ExitCode = 0;          // 0 success, 1 compile error, 2 run-time error
  std::string Out;           // what the script wrote
  std::string Err;           // compiler messages, Log lines and the run-time error (its
                             // text as the program gives it, after "Runtime error: ")
  std::string Image;         // the compiled image (empty after a compile error)
};

TNyScriptResult NyRunScript(const TNyScriptRun& Run);

}  // namespace ny
