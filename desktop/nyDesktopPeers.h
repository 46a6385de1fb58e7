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
  // The login "default" from the server list of switch F: made and logged in
  // through the login dialog unless it exists; true when it exists
  // afterwards. Empty member: false.
  std::function<bool(const std::string& ServerList)> DefaultLogin;
  // Logs "default" out (authenticated or not) when the main window closes.
  std::function<void()> DefaultLogout;
  // The password change of the authenticated "default" (OldPassword: ''
  // or the pending text); true when the server took the new password.
  // Raises the change's errors.
  std::function<bool(const std::string& OldPassword)> ChangePassword;
  // The current password when the user agreed at login to change an
  // expiring one ('' otherwise); asking clears the wish.
  std::function<std::string()> PendingPasswordChange;
  // Whether the connection of "default" is up (the connection indicator).
  std::function<bool()> LinkState;

  // The trace file's flush (every idle pass, nested ones too) and the data
  // server connections' received packets (each outer idle pass). Empty:
  // nothing happens.
  std::function<void()> FlushTrace;
  std::function<void()> ProcessPackets;
  // (Type, Event, Message, ClassName): one event logged to the data server.
  // Empty: nothing is logged.
  std::function<void(const std::string& Type, const std::string& Event, const std::string& Message,
                     const std::string& ClassName)>
      LogEvent;
  // The default login's application information, '' when none.
  std::function<std::string()> AppInfo;
  // Switch M: the data-server request time-out in ms. Empty: only traced.
  std::function<void(int TimeoutMs)> SetRequestTimeout;

  // The script debugger windows ("Ladící okna"): how many are open, and
  // showing every one of them in front. Empty members: none, nothing.
  struct TDebuggerWindows {
    std::function<int()> Count;
    std::function<void()> ShowAll;
  } DebuggerWindows;
};

TNyDesktopPeers& DesktopPeers();

}  // namespace ny
