// The script runner behind the nyscript command: compiles one script and runs
// its main block with a small host. The host's SYSTEM unit declares
//   procedure WriteLn(s: string);   procedure Write(s: string);
//   function EoF: Boolean;          function ReadLn: string;
//   function ReadAll: string;       procedure Log(const S: String);
// WriteLn and Write write to Out, ReadLn, ReadAll and EoF read In, Log writes
// a line to Err; they are bound through the native call bridge. All texts
// here are Windows-1250 bytes. One script runs per thread at a time.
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
};

struct TNyScriptResult {
  int ExitCode = 0;          // 0 success, 1 compile error, 2 run-time error
  std::string Out;           // what the script wrote
  std::string Err;           // compiler messages, Log lines and the run-time error
  std::string Image;         // the compiled image (empty after a compile error)
};

TNyScriptResult NyRunScript(const TNyScriptRun& Run);

}  // namespace ny
