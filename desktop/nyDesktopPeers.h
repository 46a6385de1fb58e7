// The desktop's peer table: the one way the desktop reaches the
// communication and diagnostics units, which sit beside it rather than below
// it. The program binds the members at start-up (app/); an empty member
// means its user's documented default.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace ny {

struct TNyDesktopPeers {
  // The value of a keyword of the named data-server login (affinity); ''
  // when the login or keyword is missing. Empty member: ''.
  std::function<std::string(const std::string& Affinity, const std::string& Keyword)> AffinityKeyword;
  // The error dialog for an error that reached the application. Empty
  // member: the error is only traced.
  std::function<void(std::exception_ptr E)> ShowError;
  // Whether the trace window is open (the "show trace" command's check).
  // Empty member: false.
  std::function<bool()> TraceWindowOpen;
  // The address the exception watcher recorded for a thrown object (the
  // object, or the std::exception it holds), 0 when none. Empty member: 0.
  std::function<std::uint64_t(const void* Object)> ExceptAddress;

  // The trace file's flush (every idle pass, nested ones too) and the data
  // server connections' received packets (each outer idle pass). Empty:
  // nothing happens.
  std::function<void()> FlushTrace;
  std::function<void()> ProcessPackets;
  // The default data-server login (switch F): true when a login was made.
  // Empty: the login counts as cancelled (the program ends).
  std::function<bool(const std::string& ServerList)> CreateAffinity;
  // Logs the default login out (the close protocol). Empty: nothing.
  std::function<void()> Logout;
  // (Type, Event, Message, ClassName): one event logged to the data server.
  // Empty: nothing is logged.
  std::function<void(const std::string& Type, const std::string& Event, const std::string& Message,
                     const std::string& ClassName)>
      LogEvent;
  // The default login's application information, '' when none.
  std::function<std::string()> AppInfo;
  // Takes (and clears) the default login's wish to change the password; ''
  // when there is none.
  std::function<std::string()> TakeWantChangePassword;
  // Switch M: the data-server request time-out in ms. Empty: only traced.
  std::function<void(int TimeoutMs)> SetRequestTimeout;
};

TNyDesktopPeers& DesktopPeers();

}  // namespace ny
