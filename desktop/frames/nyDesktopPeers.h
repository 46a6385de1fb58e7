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
#include <vector>

namespace ny {

class TNyDocument;

// A keyword of a login: name, value and the server's comment ('' when none).
struct TNyAffinityKeyword {
  std::string Name, Value, Comment;
};

// What the desktop window shows of the login "default". Never holds its
// token or password.
struct TNyAffinityState {
  bool Exists = false, Active = false, Connected = false, Authenticated = false, Expirating = false;
  // The byte totals of its connection (each a 32-bit counter that wraps).
  std::uint64_t TxBytes = 0, RxBytes = 0;
  std::string FullName, LoginName, Server;
  std::vector<TNyAffinityKeyword> Keywords;
};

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
  // The state of the login "default". Empty member: no login.
  std::function<TNyAffinityState()> AffinityState;
  // Frees the login "default" (a new login then asks again). Empty: nothing.
  std::function<void()> DropDefaultLogin;
  // The trace level of the connection of "default" (authenticated or not);
  // -1 when there is none. Empty members: the action is disabled.
  std::function<int()> TraceLevel;
  std::function<void(int Level)> SetTraceLevel;
  // A data-server request: the request document's text through "default";
  // answers the result text and fills ReplyText with the reply document.
  // Empty member: the test action is disabled.
  std::function<std::string(const std::string& RequestText, std::string& ReplyText)> KurimoRequest;
  // The number of script debugger windows; ShowAll shows each and brings it
  // to the front. Empty member: 0.
  std::function<int(bool ShowAll)> DebuggerWindows;
  // The default login's application information, '' when none.
  std::function<std::string()> AppInfo;
  // Switch M: the data-server request time-out in ms. Empty: only traced.
  std::function<void(int TimeoutMs)> SetRequestTimeout;

  // The desktop document's trace file: Path (a folder, or with Temporary
  // the name of a temporary file deleted at exit) goes to the trace unit,
  // which opens the file. Empty: nothing happens.
  std::function<void(const std::string& Path, bool Temporary)> SetTraceFile;
  // A "connections" element (Doc's current node) to the database engine's
  // connection loader; every connection dropped again ("Zavřít"). Empty:
  // nothing happens.
  std::function<void(TNyDocument* Doc)> LoadConnections;
  std::function<void()> DropAllConnections;
};

TNyDesktopPeers& DesktopPeers();

}  // namespace ny
