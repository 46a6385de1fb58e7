// The command server over QLocalServer. Qt's local socket treats the peer's
// half-close as the end of the connection, while the wire needs to answer
// after it, so each accepted descriptor is served here directly with a
// socket notifier.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

#include "common/nyCommonTrace.h"
#include "desktop/shell/nyDdeServers.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileSystem.h"
#include "platform/ui/QtGuard.h"

namespace ny {

namespace {

// A peer that sends nothing for this long is dropped.
constexpr int kIdleLimitMs = 5000;
// Exchanges served at once; a peer beyond them is closed at once.
constexpr int kMaxConnections = 64;

class TNyDdeConnection;

class TNyDdeListener final : public QLocalServer {
 public:
  TNyDdeListener(std::string Service, TNyDdeHandler Handler)
      : Service(std::move(Service)), Handler(std::move(Handler)) {}

  std::string Service;
  TNyDdeHandler Handler;
  // Exchanges under way (shared with them: they may outlive this part of
  // the object while QObject deletes its children).
  std::shared_ptr<int> Open = std::make_shared<int>(0);

 protected:
  void incomingConnection(quintptr Descriptor) override;
};

// One command's exchange: read to the peer's end of writing, deliver,
// answer "1", close.
class TNyDdeConnection final : public QObject {
 public:
  TNyDdeConnection(TNyDdeListener* Server, int Fd)
      : QObject(Server), Server_(Server), Fd_(Fd), Notifier_(Fd, QSocketNotifier::Read, this) {
    QObject::connect(&Notifier_, &QSocketNotifier::activated, this, QtGuarded([this] { OnReadable(); }));
    Idle_.setSingleShot(true);
    QObject::connect(&Idle_, &QTimer::timeout, this, QtGuarded([this] { Finish(false); }));
    Idle_.start(kIdleLimitMs);
    ++*Open_;
  }
  ~TNyDdeConnection() override {
    if (Fd_ >= 0) ::close(Fd_);
    --*Open_;
  }

 private:
  void OnReadable() {
    char buf[8192];
    for (;;) {
      ssize_t r = ::recv(Fd_, buf, sizeof buf, 0);
      if (r > 0) {
        if (Command_.size() + static_cast<std::size_t>(r) > kDdeMaxCommand) {
          nyTrace("DDE command refused: longer than " + std::to_string(kDdeMaxCommand) + " bytes");
          Finish(false);
          return;
        }
        Command_.append(buf, static_cast<std::size_t>(r));
        Idle_.start(kIdleLimitMs);
        continue;
      }
      if (r == 0) {
        Deliver();
        return;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) Finish(false);
      return;
    }
  }

  void Deliver() {
    // a final line break ends the last line
    if (!Command_.empty() && Command_.back() == '\n') Command_.pop_back();
    if (!Command_.empty() && Command_.back() == '\r') Command_.pop_back();
    if (Command_.empty()) {
      Finish(false);
      return;
    }
    const std::string command = std::move(Command_);
    const TNyDdeHandler handler = Server_->Handler;
    // the peer gets its answer only once the command is queued
    bool queued = false;
    try {
      if (handler) handler(command);
      queued = true;
    } catch (const Exception& e) {
      nyTrace("DDE command failed: " + e.Message);
    } catch (const std::exception& e) {
      nyTrace(std::string("DDE command failed: ") + e.what());
    }
    Finish(queued);
  }

  void Finish(bool Answer) {
    Notifier_.setEnabled(false);
    Idle_.stop();
    if (Answer && Fd_ >= 0) {
      int flags = ::fcntl(Fd_, F_GETFL);
      ::fcntl(Fd_, F_SETFL, flags & ~O_NONBLOCK);
      ssize_t w;
      do w = ::send(Fd_, "1", 1, MSG_NOSIGNAL);
      while (w < 0 && errno == EINTR);
    }
    if (Fd_ >= 0) ::close(Fd_);
    Fd_ = -1;
    deleteLater();
  }

  TNyDdeListener* Server_;
  std::shared_ptr<int> Open_ = Server_->Open;
  int Fd_;
  QSocketNotifier Notifier_;
  QTimer Idle_;
  std::string Command_;
};

bool PeerIsUs(int Fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return static_cast<std::uint32_t>(cred.uid) == FsUserId();
}

void TNyDdeListener::incomingConnection(quintptr Descriptor) {
  const int fd = static_cast<int>(Descriptor);
  if (!PeerIsUs(fd)) {
    nyTrace("DDE peer refused: another user");
    ::close(fd);
    return;
  }
  if (*Open >= kMaxConnections) {
    nyTrace("DDE peer refused: too many connections");
    ::close(fd);
    return;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  new TNyDdeConnection(this, fd);
}

struct ServerState {
  std::unique_ptr<TNyDdeListener> Listener;
  std::string SocketPath;
  int LockFd = -1;
};

ServerState& State() {
  static ServerState s;
  return s;
}

// True when something accepts connections on Path now.
bool SocketAnswers(const std::string& NativeSocket) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (NativeSocket.size() >= sizeof a.sun_path) return false;
  NativeSocket.copy(a.sun_path, NativeSocket.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

void DdeServerInit(const std::string& Service, const TNyDdeHandler& Handler) {
  ServerState& s = State();
  if (s.Listener || Service.empty()) return;
  std::string error;
  const std::string path = DdeSocketPath(Service, error);
  if (path.empty()) {
    nyTrace("DDE server not started: " + error);
    return;
  }
  std::string native;
  NativePath(path, native);
  // The lock is held while the server lives: whoever holds it serves the
  // name, and a socket found without a holder was left by an instance that
  // died.
  const int lock = FsHoldLock(path + ".lock");
  if (lock < 0 || SocketAnswers(native)) {
    FsReleaseLock(lock);
    nyTrace("DDE server not started: another instance serves " + Service);
    return;
  }
  ::unlink(native.c_str());
  auto listener = std::make_unique<TNyDdeListener>(Service, Handler);
  listener->setSocketOptions(QLocalServer::UserAccessOption);
  if (!listener->listen(QString::fromUtf8(native.c_str()))) {
    nyTrace("DDE server not started: " + listener->errorString().toStdString());
    FsReleaseLock(lock);
    return;
  }
  ::chmod(native.c_str(), 0600);
  s.Listener = std::move(listener);
  s.SocketPath = native;
  s.LockFd = lock;
  nyTrace("DDE server: " + Service);
}

std::string DdeServerService() {
  const ServerState& s = State();
  return s.Listener ? s.Listener->Service : std::string();
}

void DdeServerDone() {
  ServerState& s = State();
  if (!s.Listener) return;
  s.Listener->close();
  s.Listener.reset();
  ::unlink(s.SocketPath.c_str());
  FsReleaseLock(s.LockFd);
  s.LockFd = -1;
  s.SocketPath.clear();
}

}  // namespace ny
