// The links from the plain half of the program (what builds and tests
// without Qt: the script modules, the data-server client, the desktop's
// models) up to the half that shows windows. Every link of that kind is a
// member of this one table, with who reads it and what an empty link means.
//
// BindQtLinks (app/nyQtLinks_qt.cpp) fills the Qt links in one place when
// the program has started Qt, and UnbindQtLinks empties them before Qt
// ends. A test fills only the links its case needs. Main thread only.
#pragma once

#include <functional>

namespace ny {

class TNyModule;
class TNyScript;

struct TNyQtLinks {
  // ---- read by the script modules (scripting/) ----
  // The debugger window of Script, its last message selected and shown when
  // Visible, modally when Modal (a script connecting its debugger, a
  // breakpoint, a step). Filled with the diagnostics' ShowScriptDebugger;
  // empty: a script has no debugger window.
  std::function<void(TNyScript* Script, bool Visible, bool Modal)> ShowDebugger;
  // Starts the profile of Script's debugger window afresh (a module's
  // ProfileStart). Filled with the diagnostics' RestartDebuggerProfile;
  // empty: nothing to restart.
  std::function<void(TNyScript* Script)> RestartProfile;
  // The module that RestartModule makes for a view: the desktop's
  // TNyInterface. The one link filled by the unit table (the desktop's
  // InitInterfaces), not by BindQtLinks: the developer tools run the same
  // view modules without Qt. Empty: a plain TNyModule.
  std::function<TNyModule*(TNyModule* Owner)> ViewModule;

  // ---- read by the data-server client (comms/) ----
  // Whether Shift, Ctrl and Alt are all held now: then every data-server
  // trace level is written. Filled from the user interface's keyboard
  // state; empty: never.
  std::function<bool()> KurimoTraceKeys;
};

TNyQtLinks& QtLinks();

}  // namespace ny
