// Documents and scripts by https through the program's document reader: the
// server's certificate is checked against the system's roots (SSL_CERT_FILE
// names the run's test root), so a script from a server that fails the
// check never runs. The servers are Python's http.server behind its ssl
// module on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "common/nyCommonFiles.h"
#include "common/nyHooks.h"
#include "documents/nyDocCache.h"
#include "documents/nyDocuments.h"
#include "platform/net/HttpClient.h"
#include "scripting/nySeScripts.h"
#include "scripting/nyScripts.h"
#include "tests/platform/net/TlsTestEnv.h"

namespace ny {
namespace {

using test::ChildPeer;
using test::TlsFiles;

// Fixture serving files over https. It registers `TNyDocument` and routes the reader through
// `ReadDocumentCached`. It writes `x.xml` and `ok.pas` into a folder beside the TLS files and
// points `SSL_CERT_FILE` at the test CA for the test's length.
class HttpsScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNyClasses({&TNyDocument::StaticClassInfo()});
    InitSeScripts();
    SetHook(&NyHooks::DocLoadFromURL,
            TNyDocLoadFromURL([](const std::string& URL, bool FromCache) {
              return ReadDocumentCached(URL, FromCache);
            }));
    const auto& f = TlsFiles::Get();
    Www_ = f.Dir() + "/www-scripts";
    std::filesystem::create_directories(Www_);
    std::ofstream(Www_ + "/x.xml") << "<x>over https</x>";
    std::ofstream(Www_ + "/ok.pas") << "begin WriteLn('secure'); end.";
    // The previous value, or its absence, is kept so `TearDown` can put it back exactly.
    const char* old = std::getenv("SSL_CERT_FILE");
    Saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("SSL_CERT_FILE", f.Path("ca.pem").c_str(), 1);
  }
  // Servers stop first, then `CacheClear` drops what `ReadDocumentCached` kept, so no test is
  // served another's copy.
  void TearDown() override {
    Peers_.clear();
    CacheClear();
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL());
    DoneSeScripts();
    if (Saved_) setenv("SSL_CERT_FILE", Saved_->c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
  }
  // "https://localhost:P" of a new server with the certificate Name.pem.
  std::string Start(const std::string& Name) {
    const auto& f = TlsFiles::Get();
    Peers_.push_back(std::make_unique<ChildPeer>(std::vector<std::string>{
        test::Python(), "-I", std::string(NY_SOURCE_DIR) + "/tests/platform/net/peers/https_peer.py",
        f.Path(Name + ".pem"), f.Path(Name + ".key"), Www_}));
    return "https://localhost:" + Peers_.back()->WaitLine("port ").substr(5);
  }
  std::string Www_;
  std::optional<std::string> Saved_;
  std::vector<std::unique_ptr<ChildPeer>> Peers_;
};

TEST_F(HttpsScripts, ATrustedServerServesDocumentsAndScripts) {
  const std::string base = Start("server");
  EXPECT_EQ(nyLoadDocument(base + "/x.xml", false), "<x>over https</x>");
  EXPECT_EQ(CallScript(base + "/ok.pas", nullptr, nullptr), "secure\r\n");
}

TEST_F(HttpsScripts, AServerThatFailsTheCheckServesNothing) {
  // Each of these certificates must fail the check. Both the document read and the script call are
  // expected to raise.
  for (const char* name : {"self", "wrongname"}) {
    SCOPED_TRACE(name);
    const std::string base = Start(name);
    try {
      nyLoadDocument(base + "/x.xml", false);
      ADD_FAILURE() << "read";
    } catch (const EHttpError& e) {
      EXPECT_NE(e.Message.find("certificate verify failed: "), std::string::npos) << e.Message;
    }
    try {
      CallScript(base + "/ok.pas", nullptr, nullptr);
      ADD_FAILURE() << "the script ran";
    } catch (const Exception& e) {
      // The message must begin with "Error running <URL>:" followed by a TLS connection line. This
      // shows the script was never fetched.
      EXPECT_EQ(e.Message.rfind("Error running " + base + "/ok.pas:\r\nTLS connection to ", 0), 0u) << e.Message;
      EXPECT_NE(e.Message.find("certificate verify failed: "), std::string::npos) << e.Message;
    }
  }
}

}  // namespace
}  // namespace ny
