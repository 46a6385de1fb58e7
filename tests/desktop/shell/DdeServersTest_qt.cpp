// The command server and the client call, against peers written with
// Python's standard library and against a second program of our own.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/nyCommonFiles.h"
#include "common/nyCommonTrace.h"
#include "common/nyHooks.h"
#include "desktop/shell/nyDdeServers.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileSystem.h"
#include "platform/loop/EventLoop.h"
#include "platform/sys/SysProcesses.h"
#include "platform/ui/QtLoop.h"

namespace ny {
namespace {

std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Connects to the socket, sends a command (the text "OPEN 123\r\n", or Size
// bytes of "x"), shuts its write side and records what came back.
const char* const kPeer = R"(
import socket, sys
path, out, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = b"OPEN 123\r\n" if size == 0 else b"x" * size
try:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    try:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    answer = b""
    while True:
        try:
            b = s.recv(16)
        except OSError:
            break
        if not b:
            break
        answer += b
    result = "ANSWER:" + answer.decode("latin-1")
except OSError as e:
    result = "ERROR:" + str(e.errno)
open(out, "w").write(result)
)";

std::string ReadFile(const std::string& Path) {
  std::ifstream f(Path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct DdeTest : ::testing::Test {
  DdeTest() {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) SavedRuntime = old;
    Runtime = FsMakeUniqueDir("/tmp/ny-dde-test-");
    setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
    SetMainEventLoop(&Loop);
    Service = "test-" + std::to_string(::getpid()) + "." + std::to_string(++Counter);
    SetTraceOutputHook([this](const std::string& Text, int) { Traces.push_back(Text); });
  }
  ~DdeTest() override {
    DdeServerDone();
    SetTraceOutputHook(nullptr);
    SetMainEventLoop(nullptr);
    if (SavedRuntime.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", SavedRuntime.c_str(), 1);
    std::vector<std::string> rm = {"rm", "-rf", Runtime};
    int e = 0;
    ProcessTable::Instance().Wait(ProcessTable::Instance().Start("/bin/rm", rm, false, "", e));
  }

  std::string SocketPath() const { return Runtime + "/razorure/" + Service; }

  // Runs Args as a child while the loop serves; its exit code.
  int RunChild(const std::vector<std::string>& Args) {
    int error = 0;
    ProcessTable& t = ProcessTable::Instance();
    const ProcessTable::Handle h = t.Start(Args[0], Args, false, "", error);
    EXPECT_NE(h, 0u) << Args[0] << " " << error;
    if (!h) return -1;
    const pid_t pid = t.PidOf(h);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int code = -1;
    while (t.Poll(pid, code) != ProcessTable::State::Finished) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "child did not end";
        break;
      }
      Loop.processPending();
      ::usleep(2000);
    }
    return code;
  }

  // What the Python peer saw, sending Size bytes (0: "OPEN 123\r\n"); with
  // Prefix (e.g. setpriv) in front of the interpreter.
  std::string Peer(int Size, std::vector<std::string> Prefix = {}) {
    // The result goes to a folder that a peer of another user may write.
    const std::string scratch = FsMakeUniqueDir("/tmp/ny-dde-peer-");
    ::chmod(scratch.c_str(), 0777);
    const std::string out = scratch + "/peer.out";
    std::vector<std::string> args = std::move(Prefix);
    for (const std::string& a : {Python(), std::string("-c"), std::string(kPeer), SocketPath(), out, std::to_string(Size)})
      args.push_back(a);
    RunChild(args);
    std::string r = ReadFile(out);
    ::unlink(out.c_str());
    ::rmdir(scratch.c_str());
    return r;
  }

  bool Traced(const std::string& Part) const {
    for (const auto& t : Traces)
      if (t.find(Part) != std::string::npos) return true;
    return false;
  }

  static inline int Counter = 0;
  QtLoop Loop;
  std::string SavedRuntime;
  std::string Runtime;
  std::string Service;
  std::vector<std::string> Traces;
  std::vector<std::string> Got;
  TNyDdeHandler Handler = [this](const std::string& C) { Got.push_back(C); };
};

TEST_F(DdeTest, ServesACommandOnAPrivateSocket) {
  DdeServerInit(Service, Handler);
  ASSERT_EQ(DdeServerService(), Service);
  struct stat st {};
  ASSERT_EQ(::stat(SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((Runtime + "/razorure").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(Peer(0), "ANSWER:1");
  EXPECT_EQ(Got, std::vector<std::string>{"OPEN 123"});
}

TEST_F(DdeTest, BoundsTheCommandSize) {
  DdeServerInit(Service, Handler);
  EXPECT_EQ(Peer(64 * 1024), "ANSWER:1");
  ASSERT_EQ(Got.size(), 1u);
  EXPECT_EQ(Got[0].size(), 64u * 1024);
  Got.clear();
  EXPECT_EQ(Peer(70 * 1024), "ANSWER:");
  EXPECT_TRUE(Got.empty());
  EXPECT_TRUE(Traced("DDE command refused"));
  // the server goes on serving
  EXPECT_EQ(Peer(0), "ANSWER:1");
  EXPECT_EQ(Got, std::vector<std::string>{"OPEN 123"});
}

TEST_F(DdeTest, RefusesAPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  DdeServerInit(Service, Handler);
  // The peer may pass the folder's and the socket's modes (it keeps the
  // right to override them), so only the credential check stands between
  // it and the handler.
  const std::string r = Peer(0, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 "--inh-caps=+dac_override", "--ambient-caps=+dac_override"});
  EXPECT_EQ(r, "ANSWER:");
  EXPECT_TRUE(Got.empty());
  EXPECT_TRUE(Traced("DDE peer refused"));
  // without the override the folder already keeps it out
  EXPECT_EQ(Peer(0, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}), "ERROR:13");
  EXPECT_TRUE(Got.empty());
}

TEST_F(DdeTest, TheFirstUsableNameWins) {
  DdeServerInit("", Handler);
  EXPECT_EQ(DdeServerService(), "");
  for (const std::string& bad : std::vector<std::string>{"a/b", "..", ".", "x y", "../etc", "\x9e" "luty", std::string(65, 'a')}) {
    Traces.clear();
    DdeServerInit(bad, Handler);
    EXPECT_EQ(DdeServerService(), "") << bad;
    EXPECT_TRUE(Traced("service name refused")) << bad;
  }
  DdeServerInit(Service, Handler);
  DdeServerInit(Service + "-other", Handler);
  EXPECT_EQ(DdeServerService(), Service);
  struct stat st {};
  EXPECT_NE(::stat((SocketPath() + "-other").c_str(), &st), 0);
}

TEST_F(DdeTest, OneServerPerNameAcrossInstances) {
  DdeServerInit(Service, Handler);
  const std::string out = Runtime + "/second.out";
  EXPECT_EQ(RunChild({NY_DDE_TEST_SERVER, Service, out}), 3);
  // the first one's socket still answers
  EXPECT_EQ(Peer(0), "ANSWER:1");
  EXPECT_EQ(Got, std::vector<std::string>{"OPEN 123"});
}

TEST_F(DdeTest, ReplacesAStaleSocketAndRemovesItsOwnAtTheEnd) {
  // A socket left by an instance that died: bound, never listened on.
  std::string err;
  ASSERT_FALSE(DdeSocketPath(Service, err).empty()) << err;
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  SocketPath().copy(a.sun_path, sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);

  DdeServerInit(Service, Handler);
  ASSERT_EQ(DdeServerService(), Service);
  EXPECT_EQ(Peer(0), "ANSWER:1");
  DdeServerDone();
  EXPECT_EQ(DdeServerService(), "");
  struct stat st {};
  EXPECT_NE(::stat(SocketPath().c_str(), &st), 0) << "socket left behind";
}

TEST_F(DdeTest, ClientCallReachesAServerOfThisProcess) {
  DdeServerInit(Service, Handler);
  EXPECT_TRUE(nyDdeClientCall(Service, "", "", "GOTO 7", true));
  EXPECT_EQ(Got, std::vector<std::string>{"GOTO 7"});
  EXPECT_FALSE(nyDdeClientCall(Service, "", "", std::string(70 * 1024, 'y'), true));
  EXPECT_EQ(Got.size(), 1u);
  // a bad name never becomes a path
  EXPECT_FALSE(nyDdeClientCall("../" + Service, "", "", "GOTO 8", true));
}

TEST_F(DdeTest, ClientCallStartsTheServerProgramWithoutAShell) {
  const std::string out = Runtime + "/started out.txt";
  const std::string pwned = Runtime + "/pwned";
  const std::string params = Service + " \"" + out + "\" \"$(touch " + pwned + ")\" ;touch " + pwned;
  ASSERT_TRUE(nyDdeClientCall(Service, NY_DDE_TEST_SERVER, params, "HELLO \x9e", true));
  EXPECT_TRUE(nyDdeClientCall(Service, NY_DDE_TEST_SERVER, params, "QUIT", false));
  // wait for it to note the QUIT
  for (int i = 0; i < 500 && ReadFile(out).find("QUIT") == std::string::npos; ++i) ::usleep(10000);
  EXPECT_EQ(ReadFile(out), "ARGS:$(touch " + pwned + ")|;touch|" + pwned + "\nHELLO \x9e\nQUIT\n");
  struct stat st {};
  EXPECT_NE(::stat(pwned.c_str(), &st), 0);
}

TEST_F(DdeTest, ClientCallWithNothingToStartFailsInTime) {
  // The program's clock stands still: the start limit can never end a wait,
  // so each call returns only because of what happened (nothing to start,
  // a program that cannot start, one that ended without its socket).
  ManualClock still(1000);
  ScopedClock scope(still);
  EXPECT_FALSE(nyDdeClientCall(Service, "", "", "X", true));
  EXPECT_FALSE(nyDdeClientCall(Service, Runtime + "/no-such-program", "a b", "X", true));
  EXPECT_TRUE(Traced("DDE client: cannot start " + Runtime + "/no-such-program"));
  EXPECT_FALSE(nyDdeClientCall(Service, "/bin/true", "", "X", true));  // ends without a socket
}

TEST_F(DdeTest, AnswersOnlyOnceTheHandlerHasTheCommand) {
  DdeServerInit(Service, [this](const std::string& C) {
    if (C == "FAIL") throw Exception("handler failed");
    Got.push_back(C);
  });
  EXPECT_FALSE(nyDdeClientCall(Service, "", "", "FAIL", true));
  EXPECT_TRUE(Traced("DDE command failed: handler failed"));
  // without Wait the call is done once the command is sent
  EXPECT_TRUE(nyDdeClientCall(Service, "", "", "LATER", false));
  for (int i = 0; i < 100 && Got.empty(); ++i) {
    Loop.processPending();
    ::usleep(2000);
  }
  EXPECT_EQ(Got, std::vector<std::string>{"LATER"});
  // an empty command delivers nothing and gets no answer
  EXPECT_FALSE(nyDdeClientCall(Service, "", "", "\r\n", true));
  EXPECT_EQ(Got.size(), 1u);
}

TEST_F(DdeTest, BoundsTheExchangesServedAtOnce) {
  DdeServerInit(Service, Handler);
  // peers that connect and send nothing hold their places
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    SocketPath().copy(a.sun_path, sizeof a.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    idle.push_back(fd);
    Loop.processPending();  // accepted before the listen queue fills
  }
  for (int i = 0; i < 20; ++i) Loop.processPending();
  EXPECT_EQ(Peer(0), "ANSWER:");
  EXPECT_TRUE(Traced("too many connections"));
  EXPECT_TRUE(Got.empty());
  for (int fd : idle) ::close(fd);
  for (int i = 0; i < 20; ++i) {
    Loop.processPending();
    ::usleep(1000);
  }
  EXPECT_EQ(Peer(0), "ANSWER:1");
  EXPECT_EQ(Got, std::vector<std::string>{"OPEN 123"});
}

TEST_F(DdeTest, WithoutARuntimeFolderTheSocketsLiveInThePrivateTemporaryFolder) {
  setenv("XDG_RUNTIME_DIR", (Runtime + "/never-made").c_str(), 1);
  std::string err;
  const std::string path = DdeSocketPath(Service, err);
  ASSERT_FALSE(path.empty()) << err;
  EXPECT_EQ(path, nyTemporary() + "razorure-dde/" + Service);
  struct stat st {};
  ASSERT_EQ(::stat((nyTemporary() + "razorure-dde").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // a socket folder open to others is refused, and no server starts there
  ::chmod((nyTemporary() + "razorure-dde").c_str(), 0755);
  EXPECT_EQ(DdeSocketPath(Service, err), "");
  EXPECT_NE(err.find("open to other users"), std::string::npos) << err;
  DdeServerInit(Service, Handler);
  EXPECT_EQ(DdeServerService(), "");
  ::chmod((nyTemporary() + "razorure-dde").c_str(), 0700);
}

}  // namespace
}  // namespace ny
