// The desktop window: the program's main form. It is made hidden, runs the
// real start-up in its first idle pass (local web server, switches, the
// desktop document and its "On_Form_Open"), drives every later idle pass
// (deferred frees, calculations, modules, data-server packets, the pending
// command) and owns the close protocol and the loop's error handler.
//
// Main thread only.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "platform/loop/EventLoop.h"

namespace ny {

class TNyDesktopForm;
class TNyModule;

// The desktop document's loading, the one seam between the window and the
// desktop object: Load(URL) reads the document and applies it (true when
// both succeeded, false so the next candidate is tried); Execute(Name,
// Default, Command) runs a handler of the desktop script in its chain and
// answers whether the result is True (Command non-empty: one text argument);
// Clear drops the script. The defaults load the document into a root module.
struct TNyDesktopDocumentSeam {
  std::function<bool(const std::string& URL)> Load;
  std::function<bool(const std::string& Name, bool Default, const std::string* Command)> Execute;
  std::function<void()> Clear;
};
TNyDesktopDocumentSeam DefaultDesktopDocumentSeam();

// The form of this run, nullptr outside nyDesktopFormRun.
TNyDesktopForm* DesktopForm();

// The main form's runner: makes the form hidden with the title "raZorure",
// sets Loop's idle hook and exception handler, runs Loop and answers its
// exit code; the form's destroy clears what its creation set.
int nyDesktopFormRun(EventLoop& Loop, TNyDesktopDocumentSeam Seam = DefaultDesktopDocumentSeam());

// The text of every level of E, outermost first, one a line.
std::string DesktopErrorText(const std::exception& E);

// A command for the desktop script's "On_Dde_Message" (the command server's
// handler): kept, delivered by the next outer idle pass; a later command
// before that replaces it. Trimmed; an empty one is dropped.
void DesktopPostCommand(const std::string& Command);

}  // namespace ny
