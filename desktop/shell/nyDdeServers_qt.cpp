// The command server over QLocalServer. Qt's local socket treats the peer's
// half-close as the end of the connection, while the wire needs to answer
// after it, so each accepted descriptor is served here directly with a
// socket notifier.
#include <QLocalServer>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

#include "common/nyCommonTrace.h"
#include "desktop/shell/nyDdeServers.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileSystem.h"
#include "platform/net/SocketsLocal.h"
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
  TNyDdeConnection(TNyDdeListener* Server, LocalStream Peer)
      : QObject(Server),
        Server_(Server),
        Peer_(std::move(Peer)),
        Notifier_(Peer_.Fd(), QSocketNotifier::Read, this) {
    QObject::connect(&Notifier_, &QSocketNotifier::activated, this, QtGuarded([this] { OnReadable(); }));
    Idle_.setSingleShot(true);
    QObject::connect(&Idle_, &QTimer::timeout, this, QtGuarded([this] { Finish(false); }));
    Idle_.start(kIdleLimitMs);
    ++*Open_;
  }
  ~TNyDdeConnection() override { --*Open_; }

 private:
  void OnReadable() {
    char buf[8192];
    for (;;) {
      const long r = Peer_.Receive(buf, sizeof buf);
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
      if (r == LocalStream::kFailed) Finish(false);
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
    if (Answer && Peer_.IsOpen()) {
      Peer_.SetNonBlocking(false);
      Peer_.Send("1", 1);
    }
    Peer_.Close();
    deleteLater();
  }

  TNyDdeListener* Server_;
  std::shared_ptr<int> Open_ = Server_->Open;
  LocalStream Peer_;
  QSocketNotifier Notifier_;
  QTimer Idle_;
  std::string Command_;
};

void TNyDdeListener::incomingConnection(quintptr Descriptor) {
  LocalStream peer(static_cast<int>(Descriptor));
  std::uint32_t uid = 0;
  if (!peer.PeerUid(uid) || uid != FsUserId()) {
    nyTrace("DDE peer refused: another user");
    return;
  }
  if (*Open >= kMaxConnections) {
    nyTrace("DDE peer refused: too many connections");
    return;
  }
  peer.SetNonBlocking(true);
  new TNyDdeConnection(this, std::move(peer));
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
bool SocketAnswers(const std::string& Path) { return LocalStream().Connect(Path, false); }

}  // namespace

std::string DdeServerInit(const std::string& Service, const TNyDdeHandler& Handler) {
  ServerState& s = State();
  if (s.Listener || Service.empty()) return {};
  auto notStarted = [](const std::string& Why) {
    const std::string text = "DDE server not started: " + Why;
    nyTrace(text);
    return text;
  };
  std::string error;
  const std::string path = DdeSocketPath(Service, error);
  if (path.empty()) return notStarted(error);
  std::string native;
  NativePath(path, native);
  // The lock is held while the server lives: whoever holds it serves the
  // name, and a socket found without a holder was left by an instance that
  // died.
  const int lock = FsHoldLock(path + ".lock");
  if (lock < 0 || SocketAnswers(path)) {
    FsReleaseLock(lock);
    return notStarted("another instance serves " + Service);
  }
  FsRemoveFile(path);
  auto listener = std::make_unique<TNyDdeListener>(Service, Handler);
  listener->setSocketOptions(QLocalServer::UserAccessOption);
  if (!listener->listen(QString::fromUtf8(native.c_str()))) {
    FsReleaseLock(lock);
    return notStarted(listener->errorString().toStdString());
  }
  FsSetMode(path, 0600);
  s.Listener = std::move(listener);
  s.SocketPath = path;
  s.LockFd = lock;
  nyTrace("DDE server: " + Service);
  return {};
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
  FsRemoveFile(s.SocketPath);
  FsReleaseLock(s.LockFd);
  s.LockFd = -1;
  s.SocketPath.clear();
}

}  // namespace ny
