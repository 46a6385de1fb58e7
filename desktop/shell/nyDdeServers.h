// nyDdeServers: the local command server through which another program sends
// commands to the running client, and the script's client call
// (nyDdeClientCall).
//
// The server listens on a Unix-domain socket named after its service:
// $XDG_RUNTIME_DIR/razorure/<service> (without XDG_RUNTIME_DIR, a private
// per-user folder under the temporary folder). The folder is private to the
// user (0700, ours, no link), the socket is 0600, and a peer of another user
// is refused by its kernel credentials, so only the user's own programs can
// send commands.
//
// The wire, one command per connection: the client writes the command's
// Windows-1250 bytes and shuts its write side; the server accepts at most
// kDdeMaxCommand bytes, hands the command to its handler, answers "1" and
// closes. A command over the bound, or a peer of another user, gets no
// answer and delivers nothing. A final line break ends the command's last
// line and is not part of it.
//
// One server per process (the first DdeServerInit with a usable name wins)
// and one per service name among running instances: a lock file beside the
// socket tells a live instance from a socket left behind by one that died.
//
// Main thread only (the client call may run on any thread; it processes
// pending events only on the main thread).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace ny {

// The largest command the server accepts, in bytes.
constexpr std::size_t kDdeMaxCommand = 64 * 1024;
// How long the client waits for a started program's socket, and for the
// answer "1", in milliseconds.
constexpr int kDdeStartLimitMs = 10000;
constexpr int kDdeAnswerLimitMs = 10000;

// The handler of the server: one command (Windows-1250 bytes).
using TNyDdeHandler = std::function<void(const std::string& Command)>;

// True for a service name that is a plain file name: 1 to 64 characters of
// [A-Za-z0-9._-], not "." or "..".
bool DdeServiceNameValid(const std::string& Service);

// The folder of the sockets, made private when missing ("" with Error set
// when it cannot be made or is not private). Ends in "/".
std::string DdeSocketFolder(std::string& Error);
// The socket of Service ("" with Error set for a refused name, a folder that
// is not private, or a path too long for a socket address).
std::string DdeSocketPath(const std::string& Service, std::string& Error);

// Starts the server for Service with Handler, unless a server exists already
// or Service is empty. A refused name, another live instance on the same
// name, or a socket that cannot be made is traced, and the process runs
// without a server; the answer is then that text ("DDE server not started:
// another instance serves …"), for the user to see; '' otherwise. Needs
// the Qt start.
std::string DdeServerInit(const std::string& Service, const TNyDdeHandler& Handler);
// The service name of the running server, '' when none.
std::string DdeServerService();
// Stops the server and removes its socket (the unit's end; also at exit).
void DdeServerDone();

// The script's client call. When nothing answers on ServiceName's socket
// and Path is not empty, starts the program Path (a bare name is searched in
// PATH) with the arguments SplitCommandLine(Params), never through a shell,
// and waits up to kDdeStartLimitMs for its socket. Sends Message; with Wait,
// waits up to kDdeAnswerLimitMs for the answer "1". False when no link
// opens, the message cannot be sent, or (with Wait) "1" does not come.
bool nyDdeClientCall(const std::string& ServiceName, const std::string& Path, const std::string& Params,
                     const std::string& Message, bool Wait);

}  // namespace ny
