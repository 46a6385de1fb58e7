// The TLS layer and the https part of the HTTP client against independent
// peers on 127.0.0.1 (openssl s_server, Python's ssl module), with
// certificates made for the run: what is trusted, host checks, protocol
// floors, time limits, keys read from memory, and the failure reasons.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "TlsTestEnv.h"
#include "platform/net/HttpClient.h"
#include "platform/net/SocketsTls.h"

namespace ny {
namespace {

using test::ChildPeer;
using test::SServer;
using test::SilentListener;
using test::TlsFiles;

struct Trust {
  std::string Root = "ca.pem";
  bool CheckHostName = true;
  bool AllowTls10 = false;
};

std::shared_ptr<TlsClientContext> Context(const Trust& T) {
  TlsClientOptions o;
  o.RootPem = TlsFiles::Get().Text(T.Root);
  o.CheckHostName = T.CheckHostName;
  o.AllowTls10 = T.AllowTls10;
  return TlsClientContext::Make(o);
}

// Writes Line to the stream and reads until a newline comes back.
std::string RoundTrip(TlsStream& S, const std::string& Line) {
  std::string error;
  std::string_view rest = Line;
  while (!rest.empty()) {
    auto n = S.WriteSome(rest, error);
    if (n < 0) return "write failed: " + error;
    rest.remove_prefix(static_cast<std::size_t>(n));
    if (n == 0) S.Wait(true, 100);
  }
  std::string got;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    if (S.Wait(false, 100) & TcpStream::wrReadable) {
      if (!S.ReadAvailable(got, error)) break;
    }
  }
  return got;
}

TEST(TlsStreamTest, TalksToAServerItTrustsByNameAndByAddress) {
  for (const char* host : {"localhost", "127.0.0.1"}) {
    const auto& f = TlsFiles::Get();
    SServer server(f.Path("server.pem"), f.Path("server.key"), {"-rev"});
    TlsStream s(Context({}));
    std::string error;
    ASSERT_TRUE(s.Connect(host, server.Port(), 5000, error)) << host << ": " << error;
    EXPECT_TRUE(s.IsOpen());
    EXPECT_EQ(s.Description().rfind("TLSv1.3, ", 0), 0u) << s.Description();
    EXPECT_EQ(RoundTrip(s, "hello\n"), "olleh\n") << host;
  }
}

TEST(TlsStreamTest, WaitReportsDecryptedBytesThatAReadLeftBehind) {
  const auto& f = TlsFiles::Get();
  SServer server(f.Path("server.pem"), f.Path("server.key"), {"-rev"});
  TlsStream s(Context({}));
  std::string error;
  ASSERT_TRUE(s.Connect("localhost", server.Port(), 5000, error)) << error;
  std::string line = "abcdefghijklmnopqrstuvwxyz\n";
  ASSERT_EQ(s.WriteSome(line, error), static_cast<std::ptrdiff_t>(line.size()));
  std::string got;
  while (got.empty()) {
    ASSERT_TRUE(s.Wait(false, 5000) & TcpStream::wrReadable);
    ASSERT_TRUE(s.ReadAvailable(got, error, 5)) << error;
  }
  // The rest of the record is decrypted already: the socket has nothing
  // more to say, yet the stream is readable at once (a wait of no time).
  while (got.size() < line.size()) {
    ASSERT_TRUE(s.Wait(false, 0) & TcpStream::wrReadable) << got.size() << " of " << line.size();
    ASSERT_TRUE(s.ReadAvailable(got, error, 5)) << error;
  }
  EXPECT_EQ(got, "zyxwvutsrqponmlkjihgfedcba\n");
}

// Each peer is refused with the library's reason, and accepted once the
// setting that relaxes exactly that check is given.
TEST(TlsStreamTest, RefusesWhatItCannotVerifyUnlessTheMatchingSettingRelaxesIt) {
  const auto& f = TlsFiles::Get();
  struct Row {
    const char* Cert;
    std::vector<std::string> Extra;
    const char* Reason;
    Trust Relaxed;  // accepted with this; Root empty: never
  };
  const Row rows[] = {
      {"other", {}, "certificate verify failed: unable to get local issuer certificate", {"", true, false}},
      {"self", {}, "certificate verify failed: self-signed certificate", {"", true, false}},
      {"wrongname", {}, "certificate verify failed: hostname mismatch", {"ca.pem", false, false}},
      {"server", {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, "", {"ca.pem", true, true}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Cert);
    {
      SServer server(f.Path(std::string(r.Cert) + ".pem"), f.Path(std::string(r.Cert) + ".key"), r.Extra);
      TlsStream s(Context({}));
      std::string error;
      EXPECT_FALSE(s.Connect("localhost", server.Port(), 5000, error));
      EXPECT_FALSE(s.IsOpen());
      if (*r.Reason) EXPECT_EQ(error, r.Reason);
      else EXPECT_NE(error.find("protocol"), std::string::npos) << error;
    }
    if (!r.Relaxed.Root.empty()) {
      SServer server(f.Path(std::string(r.Cert) + ".pem"), f.Path(std::string(r.Cert) + ".key"), r.Extra);
      TlsStream s(Context(r.Relaxed));
      std::string error;
      EXPECT_TRUE(s.Connect("localhost", server.Port(), 5000, error)) << error;
      EXPECT_TRUE(s.IsOpen());
      if (r.Relaxed.AllowTls10) EXPECT_EQ(s.Description().rfind("TLSv1, ", 0), 0u) << s.Description();
    }
  }
}

TEST(TlsStreamTest, AHandshakeThatNeverAnswersEndsAtTheTimeLimit) {
  SilentListener silent;
  TlsStream s(Context({}));
  std::string error;
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.Connect("127.0.0.1", silent.Port(), 300, error));
  auto took = std::chrono::steady_clock::now() - started;
  // The time limit ended it (not a refusal or a close).
  EXPECT_EQ(error, "TLS handshake timed out");
  EXPECT_GE(took, std::chrono::milliseconds(250));
}

TEST(TlsStreamTest, AClosedPortFailsLikeTcp) {
  TlsStream s(Context({}));
  std::string error;
  EXPECT_FALSE(s.Connect("127.0.0.1", test::FreeLocalPort(), 2000, error));
  EXPECT_EQ(error, "Connection refused");
}

TEST(TlsContextTest, KeysAreReadFromMemoryAndPassPhrasesStayOutOfErrors) {
  const auto& f = TlsFiles::Get();
  auto make = [&](const std::string& Phrase, const std::string& Root) {
    TlsClientOptions o;
    o.RootPem = Root;
    o.CertPem = f.Text("client.pem");
    o.KeyPem = f.Text("client.key");
    o.KeyPassword = Phrase;
    return TlsClientContext::Make(o);
  };
  EXPECT_NE(make(test::kTestKeyPhrase, f.Text("ca.pem")), nullptr);
  // A wrong phrase mostly fails the decryption ("bad decrypt"); now and
  // then the garbage it yields passes the padding check and fails as a
  // malformed key instead: only the first part of the text is fixed.
  struct Row {
    std::string Phrase, Root, Message;
  };
  const Row rows[] = {
      {"wrong-phrase-123", f.Text("ca.pem"), "Cannot read the private key: "},
      {"", f.Text("ca.pem"), "Cannot read the private key: "},
      {test::kTestKeyPhrase, "", "Cannot read the root certificate: no certificate found"},
      {test::kTestKeyPhrase, "not a certificate", "Cannot read the root certificate: no certificate found"},
  };
  for (const Row& r : rows) {
    try {
      make(r.Phrase, r.Root);
      ADD_FAILURE() << r.Message;
    } catch (const ETlsError& e) {
      EXPECT_EQ(e.Message.substr(0, r.Message.size()), r.Message);
      EXPECT_GT(e.Message.size(), std::string("Cannot read the private key: ").size());
      if (!r.Phrase.empty()) EXPECT_EQ(e.Message.find(r.Phrase), std::string::npos);
    }
  }
  // A key that belongs to another certificate.
  TlsClientOptions o;
  o.RootPem = f.Text("ca.pem");
  o.CertPem = f.Text("client.pem");
  o.KeyPem = f.Text("server.key");
  EXPECT_THROW(TlsClientContext::Make(o), ETlsError);
}

TEST(TlsContextTest, OptionsWipeTheKeyAndPhrase) {
  std::string s = "secret";
  TlsWipe(s);
  EXPECT_TRUE(s.empty());
  auto* o = new TlsClientOptions;
  o->KeyPem = "-----BEGIN PRIVATE KEY-----";
  o->KeyPassword = "phrase";
  delete o;  // wiped in the destructor (the sanitizers watch the memory)
}

// Bytes that are not TLS, given as the server's answer, fail the handshake
// cleanly.
TEST(TlsSessionTest, GarbageFromTheServerFailsTheHandshake) {
  for (std::string garbage : {std::string("HTTP/1.1 200 OK\r\n\r\n"), std::string(5, '\x16') + std::string(64, '\xff'),
                              std::string("\x15\x03\x03\x00\x02\x02\x28", 7)}) {
    TlsSession s(Context({}), "localhost");
    std::string error;
    EXPECT_EQ(s.Handshake(error), TlsSession::Progress::WantInput);
    EXPECT_FALSE(s.Output().empty());  // the client hello
    s.ConsumeOutput(s.Output().size());
    s.PutInput(garbage);
    s.InputEnd();
    EXPECT_EQ(s.Handshake(error), TlsSession::Progress::Failed);
    EXPECT_FALSE(error.empty());
  }
}

// ---- https --------------------------------------------------------------------

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& f = TlsFiles::Get();
    Www_ = f.Dir() + "/www";
    std::filesystem::create_directories(Www_);
    std::ofstream(Www_ + "/x.xml") << "<x>https body</x>";
    const char* old = std::getenv("SSL_CERT_FILE");
    Saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("SSL_CERT_FILE", f.Path("ca.pem").c_str(), 1);
  }
  void TearDown() override {
    if (Saved_) setenv("SSL_CERT_FILE", Saved_->c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
  }
  // A Python https server with Name.pem; returns its port.
  int Start(const std::string& Name, bool Tls10 = false) {
    const auto& f = TlsFiles::Get();
    std::vector<std::string> argv = {test::Python(), "-I",
                                     std::string(NY_SOURCE_DIR) + "/tests/platform/net/peers/https_peer.py",
                                     f.Path(Name + ".pem"), f.Path(Name + ".key"), Www_};
    if (Tls10) argv.push_back("tls10");
    Peer_ = std::make_unique<ChildPeer>(argv);
    std::string line = Peer_->WaitLine("port ");
    return std::stoi(line.substr(5));
  }
  std::string Www_;
  std::optional<std::string> Saved_;
  std::unique_ptr<ChildPeer> Peer_;
};

TEST_F(HttpsTest, GetsTheBodyFromAServerTheSystemStoreTrusts) {
  const int port = Start("server");
  EXPECT_EQ(HttpGet("https://localhost:" + std::to_string(port) + "/x.xml"), "<x>https body</x>");
  EXPECT_EQ(HttpGet("HTTPS://127.0.0.1:" + std::to_string(port) + "/x.xml"), "<x>https body</x>");
  try {
    HttpGet("https://localhost:" + std::to_string(port) + "/missing.xml");
    ADD_FAILURE();
  } catch (const EHttpError& e) {
    EXPECT_EQ(e.Status, 404);
  }
}

TEST_F(HttpsTest, AServerThatFailsTheCheckRaisesWithTheReason) {
  struct Row {
    const char* Cert;
    bool Tls10;
    const char* Reason;
  };
  const Row rows[] = {
      {"self", false, "certificate verify failed: self-signed certificate"},
      {"other", false, "certificate verify failed: unable to get local issuer certificate"},
      {"wrongname", false, "certificate verify failed: hostname mismatch"},
      {"server", true, "protocol"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Cert);
    const int port = Start(r.Cert, r.Tls10);
    const std::string where = "localhost:" + std::to_string(port);
    try {
      HttpGet("https://" + where + "/x.xml");
      ADD_FAILURE() << "no error";
    } catch (const EHttpError& e) {
      EXPECT_EQ(e.Message.rfind("TLS connection to " + where + " failed: ", 0), 0u) << e.Message;
      EXPECT_NE(e.Message.find(r.Reason), std::string::npos) << e.Message;
    }
  }
}

}  // namespace
}  // namespace ny
