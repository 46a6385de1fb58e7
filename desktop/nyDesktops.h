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

#include "desktop/nyInterfaces.h"
#include "platform/loop/EventLoop.h"

namespace ny {

class TNyDesktopForm;
class TNyModule;

// The script-visible desktop object (script unit "NyDesktop"), a view whose
// window is the desktop form. The desktop document's API comes with it.
class TNyDesktop : public TNyInterface {
  NY_OBJECT(TNyDesktop)
 public:
  explicit TNyDesktop(TComponent* AOwner);
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyProxy,NyDocument"; }
  // Modal windows open now (counted once the start-up succeeded).
  int ModalCount = 0;
};

// The desktop object of the running form; nil without a window (headless)
// and outside it. Scripts read it as the function "Desktop".
TNyDesktop* Desktop();
void SetDesktop(TNyDesktop* D);

// Unit start-up: registers TNyDesktop (and the script function Desktop).
void InitDesktops();
void DoneDesktops();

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
