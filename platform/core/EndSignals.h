// The signals that ask the program to end: SIGTERM (a logout, a service
// manager), SIGINT (Ctrl+C on the terminal) and SIGHUP (the terminal went).
// The program takes them itself and ends through its loop, as when its
// window is closed: the handler only writes the signal's number into a pipe,
// whose reading end the loop watches (EndSignalDescriptor).
//
// A library may put handlers of its own in place of the program's (the
// database client does at attach): ReassertEndSignals puts the program's
// back, and the database client calls it after every attach.
#pragma once

#include <string>

namespace ny {

// Installs the handlers of the three signals (once; later calls only answer
// the descriptor). The descriptor becomes readable when a signal came; -1
// when the pipe could not be made (the signals then keep their defaults). A
// signal that the program was started ignoring (nohup: SIGHUP) stays
// ignored. The handlers stay until the process ends.
int InstallEndSignals();
// The descriptor of the pipe, -1 before InstallEndSignals.
int EndSignalDescriptor();
// The program's handler again for every one of the three signals whose
// handler something else replaced; nothing before InstallEndSignals. Any
// thread.
void ReassertEndSignals() noexcept;
// The first signal that came and was not taken yet (0: none); every byte
// waiting in the pipe is read.
int TakeEndSignal();
// "SIGTERM", "SIGINT", "SIGHUP", else "signal N".
std::string EndSignalName(int Signal);

// Bounds the orderly end: once a signal came, the process ends Seconds
// later with 128 + the signal's number even when the end has not finished
// by then (the main thread blocked in a call never reaches its loop), and
// says so on standard error. A thread of its own waits for the first
// signal; the first call starts it, later calls change nothing. Nothing
// before InstallEndSignals.
void BoundEndSignals(int Seconds);

}  // namespace ny
