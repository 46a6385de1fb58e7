// The program's main block: starts the desktop on the main event loop, runs
// the loop until the application ends, and answers the exit code.
#pragma once

#include <exception>
#include <functional>

#include "platform/loop/EventLoop.h"

namespace ny {

// The main form: takes the loop, starts the desktop and runs the loop; its
// result is the exit code. While empty, the headless host runs instead.
using TNyMainFormProc = std::function<int(EventLoop& Loop)>;
TNyMainFormProc& MainFormHook();

// One idle pass of a loop without the desktop window: the trace flush, one
// deferred free, the calculations' slices, the packets received, the
// modules' idle pass. The headless host and nyscript run it.
void nyIdlePass();

// The headless host: starts the local server (its built-in volumes), takes
// the switches that need no window (the package's "switches" file first:
// A, E, G, M and the reader's O, o, H), finds the desktop document (switch
// D, else "desktop.xml" beside the program, else the package's) and applies
// it to a desktop object without a window, which scripts read as Desktop
// (SetDesktop), as the window does (trace file,
// status panels, connections, volumes, the module and the interface;
// caption, info and GUI only where they need no window); its exported
// "On_Form_Open" must answer True. Then runs Loop (timers, and each idle
// pass: trace flush, one deferred free, the calculations' slices, the
// modules' idle pass) until nyAppTerminate or a quit. With switch z it only
// writes the script API reference to the switch's value
// (DumpReferenceHook) and answers 0, or 1 when the reference was not
// written. A start-up error is written to standard error wrapped in the
// fatal start-up error, and the answer is 1.
int nyHeadlessHost(EventLoop& Loop);

// Writes the chain of causes of E to standard error, one line each,
// outermost first.
void nyPrintErrorChain(const std::exception& E);

// The main form when there is one, else the headless host; the units must
// have started. Every module is freed, and every thread that hands work to
// the loop stopped (StopLoopThreads), before it returns.
int nyMainBlock(EventLoop& Loop);

}  // namespace ny
