// GET requests from scripts against Python's http.server and its TLS twin
// on 127.0.0.1: the synchronous body, completions in order, the errors of a
// refused connection in both forms, and the refusal outside a module.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "comms/nyHttpRequests.h"
#include "common/nyCommonWait.h"
#include "common/nyObjects.h"
#include "documents/nyDocuments.h"
#include "platform/loop/HeadlessLoop.h"
#include "scripting/nyModules.h"
#include "scripting/nyScripts.h"
#include "scripting/nySeScripts.h"
#include "../platform/net/TlsTestEnv.h"

namespace ny {
namespace {

// This list is global because Log is a static script procedure with no instance. SetUp clears it,
// and each OnDone call appends one line.
std::vector<std::string> gHttpDelivered;

// A script-visible class whose only addition is Log. It lets a module script report its
// completions into gHttpDelivered through the unit NyHttpTestHost.
class TNyHttpTestHost : public TNyObject {
  NY_OBJECT(TNyHttpTestHost)
 public:
  explicit TNyHttpTestHost(TComponent* AOwner) : TNyObject(AOwner) {}
  static void Log(const std::string& S) { gHttpDelivered.push_back(S); }
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&Log>(Class, "Log", "procedure Log(const S: String);");
  }
};

}  // namespace

const TNyClassInfo& TNyHttpTestHost::StaticClassInfo() {
  // The class info is built once, on first use. It has TNyObject as its parent, a factory, and the
  // declaration hook that adds Log.
  static TNyClassInfo c("TNyHttpTestHost", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyHttpTestHost>,
                        &TNyHttpTestHost::RegisterDeclarations);
  return c;
}

namespace {

class HttpRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Loop = std::make_unique<HeadlessLoop>();
    // The loop is the main event loop before the script, module and wait parts are started.
    SetMainEventLoop(Loop.get());
    gHttpDelivered.clear();
    RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyHttpTestHost::StaticClassInfo()});
    InitSeScripts();
    InitModules();
    InitCommonWait();
    Root = test::TlsFiles::Get().Dir() + "/www";
    std::filesystem::create_directories(Root);
    std::ofstream(Root + "/page.txt", std::ios::binary) << "hello from the server";
  }
  void TearDown() override {
    // The current script is cleared before its module is freed. The module is freed only if its
    // handle still resolves, since one test never enters a module.
    nySetCurrentScript(nullptr);
    if (auto* m = ObjectFromHandle<TNyModule>(ModuleHandle)) TObject::Free(m);
    SetMainEventLoop(nullptr);
    Loop.reset();
    DoneModules();
    DoneCommonWait();
    DoneSeScripts();
  }
  // A module whose OnDone logs "Id=Result/Error/Context"; its script is the
  // running one.
  void EnterModule() {
    auto* m = new TNyModule(NyUnownedOwner);
    ModuleHandle = m->GetHandle();
    m->SetScriptSource("program " + m->Name() + ";\nuses NyModule, NyHttpTestHost;\n"
                       "procedure OnDone(Id: String; Binary: Boolean; Context: TNyContext; Completion: TNyCompletion); "
                       "export;\nbegin Log(Id + '=' + Completion.ResultValue + '/' + Completion.ErrorValue + '/' + "
                       "Completion.ContextString); end;\nbegin end.");
    // The module's script has to run before it becomes the current script. HTTP requests take
    // their owner from that current script.
    m->RunScript(true);
    nySetCurrentScript(m->Script());
  }
  bool PumpUntil(const std::function<bool()>& Pred) {
    // This is a real-time limit of 10 s, so a missing completion fails the assertion instead of
    // hanging the test.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      Loop->processPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  std::unique_ptr<HeadlessLoop> Loop;
  std::string Root;
  Handle ModuleHandle = kNilHandle;
};

struct HttpPeer {
  explicit HttpPeer(const std::string& Root)
      : Peer({test::Python(), "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", Root}, true) {
    const std::string line = Peer.WaitLine(" port ");
    // The +6 skips the text " port " that comes before the number.
    Port = std::stoi(line.substr(line.find(" port ") + 6));
  }
  test::ChildPeer Peer;
  int Port = 0;
};

TEST_F(HttpRequestTest, SynchronousAndAsynchronousGets) {
  EnterModule();
  HttpPeer p(Root);
  const std::string url = "http://127.0.0.1:" + std::to_string(p.Port) + "/page.txt";
  EXPECT_EQ(nyHttpRequest(url, nullptr, 5000), "hello from the server");
  // This is the id the next asynchronous request will get. Each request takes the next number, as
  // "Http-<n>".
  const int first = HttpCounter();
  // The call returns "ERROR" at once. The body reaches OnDone later.
  EXPECT_EQ(nyHttpRequestC(url, nullptr, 5000, "OnDone", "c1"), "ERROR");
  ASSERT_TRUE(PumpUntil([] { return gHttpDelivered.size() == 1; }));
  EXPECT_EQ(nyHttpRequestC(url, nullptr, 5000, "OnDone", "c2"), "ERROR");
  ASSERT_TRUE(PumpUntil([] { return gHttpDelivered.size() == 2; }));
  // An empty error leaves the two slashes side by side.
  EXPECT_EQ(gHttpDelivered[0], "Http-" + std::to_string(first) + "=hello from the server//c1");
  EXPECT_EQ(gHttpDelivered[1], "Http-" + std::to_string(first + 1) + "=hello from the server//c2");
}

TEST_F(HttpRequestTest, HttpsIsVerifiedAgainstTheTrustedRoots) {
  EnterModule();
  test::ChildPeer peer({test::Python(), std::string(NY_SOURCE_DIR) + "/tests/platform/net/peers/https_peer.py",
                        test::TlsFiles::Get().Path("server.pem"), test::TlsFiles::Get().Path("server.key"), Root},
                       true);
  // The TLS peer prints "port N", and substr(5) skips "port ".
  const int port = std::stoi(peer.WaitLine("port ").substr(5));
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/page.txt";
  // Without the test root the server is not trusted.
  try {
    nyHttpRequest(url, nullptr, 5000);
    ADD_FAILURE() << "trusted";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Http error:\r\nERROR: ", 0), 0u) << e.what();
  }
  // Pointing SSL_CERT_FILE at the test CA lets verification succeed. It is unset again so later
  // requests do not trust the test root.
  setenv("SSL_CERT_FILE", test::TlsFiles::Get().Path("ca.pem").c_str(), 1);
  std::string body;
  EXPECT_NO_THROW(body = nyHttpRequest(url, nullptr, 5000));
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(body, "hello from the server");
}

TEST_F(HttpRequestTest, FailuresRaiseOrCloseTheCompletionWithTheError) {
  EnterModule();
  // No one listens on this port, so the connection is refused.
  const std::string url = "http://127.0.0.1:" + std::to_string(test::FreeLocalPort()) + "/";
  std::string raised;
  try {
    nyHttpRequest(url, nullptr, 3000);
  } catch (const std::exception& e) {
    raised = e.what();
  }
  EXPECT_EQ(raised.rfind("Http error:\r\nERROR: ", 0), 0u) << raised;
  const int id = HttpCounter();
  EXPECT_EQ(nyHttpRequestC(url, nullptr, 3000, "OnDone", "x"), "ERROR");
  ASSERT_TRUE(PumpUntil([] { return !gHttpDelivered.empty(); }));
  // The 13 characters of "Http error:\r\n" are dropped, so the completion carries an empty result
  // and the raised message as its error.
  EXPECT_EQ(gHttpDelivered[0], "Http-" + std::to_string(id) + "=/" + raised.substr(13) + "/x");
}

TEST_F(HttpRequestTest, OutsideAModuleIsRefused) {
  try {
    // No module was entered, so there is no current script to own the request.
    nyHttpRequest("http://127.0.0.1:1/", nullptr, 100);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "nyHttpRequest(C) without owner");
  }
}

}  // namespace
}  // namespace ny
