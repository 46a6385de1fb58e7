// The data-server connection over TLS (a negative Port): the certificate
// texts read through the document reader in the process, the client's
// certificate shown to a peer that requires it, the verified server, the
// settings that relax a check, the failure texts, and the reader loop over
// TLS. Peers: the scripted Python peer in its TLS mode and openssl s_server,
// with certificates made for the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "KurimoPeer.h"
#include "comms/nyKurimoPacket.h"
#include "comms/nyKurimoRequests.h"
#include "comms/nyKurimos.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonTrace.h"
#include "common/nyHooks.h"
#include "documents/nyDocuments.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/sys/SysSettings.h"
#include "tests/platform/net/TlsTestEnv.h"
#include "tests/support/TestFiles.h"

namespace ny {
namespace {

using test::FromHex;
using test::KurimoPeer;
using test::TlsFiles;
using test::ToHex;

namespace fs = std::filesystem;

// Collects every path under Dir, recursively, and sorts them so that two listings taken at
// different times compare equal. An error while opening or advancing ends the walk with what was
// gathered so far, so a missing Dir gives an empty list.
std::vector<std::string> Listing(const std::string& Dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(Dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names.push_back(it->path().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets its own configuration folder through XDG_CONFIG_HOME, so Setting writes go to a
// settings file that is thrown away afterwards. The fixture also sets up a headless loop whose
// idle hook processes all kurimos. Traces, status events and document reads are recorded under
// Lock_, and the document reader answers only the texts that Serve registered.
class KurimoTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template must be a writable array. A
    // null result means the folder could not be made, and the test stops.
    char tmpl[] = "/tmp/ny-kurimo-tls-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ConfigDir_ = tmpl;
    // The previous value is kept, or nullopt when the variable was unset, so TearDown can restore
    // it or unset it exactly.
    const char* old = getenv("XDG_CONFIG_HOME");
    SavedConfig_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_CONFIG_HOME", ConfigDir_.c_str(), 1);

    Loop = std::make_unique<HeadlessLoop>();
    SetMainEventLoop(Loop.get());
    Loop->setIdleHook([] { ProcessAllKurimos(); });
    SetTraceOutputHook([this](const std::string& Text, int) {
      std::lock_guard g(Lock_);
      Traces_.push_back(Text);
    });
    // The document reader, recording every URL; it answers the certificate
    // texts the test put under their URLs.
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([this](const std::string& URL, bool FromCache) {
              std::lock_guard g(Lock_);
              Reads_.push_back({URL, FromCache});
              // An unknown URL throws "Document not found: " + URL. The missing-certificate test
              // expects this exact text at the end of the progress line.
              auto it = Texts_.find(URL);
              if (it == Texts_.end()) throw Exception("Document not found: " + URL);
              return it->second;
            }));
  }
  void TearDown() override {
    // The kurimos made through Make are freed by handle first, while the loop and hooks they ran
    // with are still installed.
    for (Handle h : Made_) TObject::Free(TObject::FromHandle(h));
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL());
    SetTraceOutputHook({});
    SetMainEventLoop(nullptr);
    Loop.reset();
    if (SavedConfig_) setenv("XDG_CONFIG_HOME", SavedConfig_->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    fs::remove_all(ConfigDir_, ec);
  }

  // The test client's root, certificate and key under Base + the suffixes.
  void Serve(const std::string& Base, const std::string& Root = "ca.pem") {
    // Serve("/srv/x.d/client") registers "/srv/x.d/client.root.pem", ".cert.pem" and ".key.pem".
    // Root picks which file of the test set stands as the trusted root.
    const auto& f = TlsFiles::Get();
    std::lock_guard g(Lock_);
    Texts_[Base + ".root.pem"] = f.Text(Root);
    Texts_[Base + ".cert.pem"] = f.Text("client.pem");
    Texts_[Base + ".key.pem"] = f.Text("client.key");
  }
  void Setting(const std::string& Name, const std::string& Value) {
    // Writes the value into the "Tls" section of the program settings file. The failure test
    // clears a value again by writing "".
    IniSettings(nyProgramSettingsFile()).Write("Tls", Name, Value);
  }

  // A negative port selects TLS, so port 4433 is set as "-4433". The certificate path
  // "/srv/x.d/client.pem" is the one whose extension is cut to give the "/srv/x.d/client" base
  // that Serve uses. Each handle is kept so TearDown can free the object.
  TNyKurimo* Make(const std::string& Address, int Port) {
    auto* k = new TNyKurimo(NyUnownedOwner);
    Made_.push_back(k->GetHandle());
    k->SetAddress(Address);
    k->SetPort("-" + std::to_string(Port));
    k->SetCertPath("/srv/x.d/client.pem");
    k->OnPacket = [this](TObject*, int Id, bool, bool, const std::string& R, const std::string&) {
      Got.emplace_back(Id, R);
    };
    k->OnEvent = [this](TObject* Sender) {
      auto* kk = static_cast<TNyKurimo*>(Sender);
      std::lock_guard g(Lock_);
      Events_.emplace_back(kk->Status(), kk->StatusText());
    };
    return k;
  }
  // A connection to Peer with the test's client certificate.
  TNyKurimo* ConnectTls(KurimoPeer& Peer) {
    // The certificate texts must be registered before SetActive, because connecting reads them.
    // Waiting for the peer's "connect" line means the connection is up before the test sends
    // anything.
    Serve("/srv/x.d/client");
    TNyKurimo* k = Make("127.0.0.1", Peer.Port());
    k->SetCertPassword(test::kTestKeyPhrase);
    k->SetActive(true);
    Peer.Wait("connect");
    return k;
  }
  // Runs pending loop work and then one kurimo pass explicitly, so each call makes progress on
  // both, whether or not the loop goes idle.
  void Pump() {
    Loop->processPending();
    ProcessAllKurimos();
  }
  bool WaitFor(const std::function<bool()>& Pred) {
    // Gives up after 10 s of real time and returns false, so callers can ASSERT instead of
    // hanging. Between looks it pumps and sleeps 1 ms.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  bool Traced(const std::string& Part) {
    std::lock_guard g(Lock_);
    for (auto& t : Traces_)
      if (t.find(Part) != std::string::npos) return true;
    return false;
  }
  std::string StatusTextOf(TNyKurimoStatus S) {
    std::lock_guard g(Lock_);
    // Returns the text of the first event that has status S, or "" when there is none. An empty
    // result therefore also means that no such event came.
    for (auto& e : Events_)
      if (e.first == S) return e.second;
    return {};
  }
  std::vector<std::pair<std::string, bool>> Reads() {
    std::lock_guard g(Lock_);
    return Reads_;
  }
  // The text of the connect failure: the exception and the progress line.
  std::pair<std::string, std::string> ConnectFailure(TNyKurimo* K) {
    try {
      K->SetActive(true);
    } catch (const std::exception& e) {
      std::lock_guard g(Lock_);
      for (auto it = Traces_.rbegin(); it != Traces_.rend(); ++it)
        if (it->rfind("Error connecting ", 0) == 0) return {e.what(), *it};
      return {e.what(), ""};
    }
    return {};
  }

  std::unique_ptr<HeadlessLoop> Loop;
  std::vector<std::pair<int, std::string>> Got;

 private:
  std::string ConfigDir_;
  std::optional<std::string> SavedConfig_;
  std::vector<Handle> Made_;
  std::mutex Lock_;
  std::vector<std::string> Traces_;
  std::vector<std::pair<TNyKurimoStatus, std::string>> Events_;
  std::vector<std::pair<std::string, bool>> Reads_;
  std::map<std::string, std::string> Texts_;
};

std::vector<std::string> TlsPeerArgs() {
  const auto& f = TlsFiles::Get();
  // Starts the peer's TLS mode with the server certificate and key, and with the CA it checks the
  // client certificate against.
  return {"--tls", f.Path("server.pem"), f.Path("server.key"), f.Path("ca.pem")};
}

TEST_F(KurimoTlsTest, AJobGoesBothWaysWithTheClientCertificateAndTheProtocolIsReported) {
  KurimoPeer peer(TlsPeerArgs());
  Serve("/srv/x.d/client");
  TNyKurimo* k = Make("localhost", peer.Port());
  k->SetCertPassword(test::kTestKeyPhrase);
  k->SetActive(true);
  test::PeerLine tls = peer.Wait("tls");
  EXPECT_EQ(tls.F.at("subject"), "CN=kurimo-client");
  peer.Wait("connect");
  EXPECT_TRUE(k->Connected());
  // The extension is cut after the last "/" ("x.d" stays), and only the key
  // bypasses the document cache.
  const std::vector<std::pair<std::string, bool>> reads = {
      {"/srv/x.d/client.root.pem", true}, {"/srv/x.d/client.cert.pem", true}, {"/srv/x.d/client.key.pem", false}};
  EXPECT_EQ(Reads(), reads);

  peer.Command("echo 1");
  const std::string job = "<job _select=\"ping\"/>";
  k->SendPacket(7, 1, job, pfLast);
  // The packet reaches the peer only as the connection is processed, so the wait pumps between
  // looks.
  auto p = peer.Wait("packet", [this] { Pump(); });
  EXPECT_EQ(FromHex(p.F.at("data")), job);
  ASSERT_TRUE(WaitFor([&] { return !Got.empty(); }));
  EXPECT_EQ(Got[0], std::make_pair(7, job));

  ASSERT_TRUE(WaitFor([&] { return !StatusTextOf(TNyKurimoStatus::nyeStatusText).empty(); }));
  const std::string status = StatusTextOf(TNyKurimoStatus::nyeStatusText);
  // The status text must start with "TLS connection: " followed by the same protocol version that
  // the peer reported on its "tls" line.
  EXPECT_EQ(status.rfind("TLS connection: " + tls.F.at("version") + ", ", 0), 0u) << status;
}

TEST_F(KurimoTlsTest, APlainConnectionReadsNoCertificatesAndReportsNoStatusText) {
  KurimoPeer peer;
  TNyKurimo* k = Make("127.0.0.1", peer.Port());
  // Setting the plain port number replaces the "-port" that Make set, so this connection runs over
  // plain TCP: it reads no certificates and gives no status text.
  k->SetPort(std::to_string(peer.Port()));
  k->SetActive(true);
  peer.Wait("connect");
  peer.Command("echo 1");
  k->SendPacket(3, 0, "<x/>", pfLast);
  ASSERT_TRUE(WaitFor([&] { return !Got.empty(); }));
  EXPECT_TRUE(StatusTextOf(TNyKurimoStatus::nyeStatusText).empty());
  EXPECT_TRUE(Reads().empty());
}

TEST_F(KurimoTlsTest, TwoPacketsInOneRecordAreBothDispatched) {
  KurimoPeer peer(TlsPeerArgs());
  TNyKurimo* k = ConnectTls(peer);
  std::string both;
  for (int id : {11, 12}) {
    PacketHeader h;
    h.Flags = pfLast;
    h.Id = static_cast<std::uint64_t>(id);
    const std::string data = "<r" + std::to_string(id) + "/>";
    // Both lengths equal the data size, for example 6 for "<r11/>".
    h.DataLength = h.PayloadLength = static_cast<std::int64_t>(data.size());
    both += EncodePacketHeader(h) + data;
  }
  // One write of the peer: one record.
  peer.Command("raw " + ToHex(both));
  ASSERT_TRUE(WaitFor([&] { return Got.size() >= 2; }));
  EXPECT_EQ(Got[0], std::make_pair(11, std::string("<r11/>")));
  EXPECT_EQ(Got[1], std::make_pair(12, std::string("<r12/>")));
  // Two records back to back, most likely read by one socket read: the
  // second is decrypted without the socket signalling anything more.
  const std::size_t half = both.size() / 2 + 3;
  peer.Command("raw " + ToHex(both.substr(0, half)) + "\nraw " + ToHex(both.substr(half)));
  // "done" confirms that the peer has written both records before the test waits for the packets.
  peer.Wait("done");
  ASSERT_TRUE(WaitFor([&] { return Got.size() >= 4; }));
  EXPECT_EQ(Got[2], std::make_pair(11, std::string("<r11/>")));
  EXPECT_EQ(Got[3], std::make_pair(12, std::string("<r12/>")));
}

TEST_F(KurimoTlsTest, ALargeBinaryAnswerArrivesWholeAndInOrder) {
  // Many records per chunk, and records cut across reads.
  KurimoPeer peer(TlsPeerArgs());
  TNyKurimo* k = ConnectTls(peer);
  // 10 chunks of 1 MiB give 10485760 bytes. The request tells the server this size through
  // expected-size.
  constexpr int kChunk = 1 << 20, kChunks = 10;
  peer.Command("binary chunks=" + std::to_string(kChunks) + " size=" + std::to_string(kChunk));
  auto* job = new TNyDocument(NyUnownedOwner);
  job->SetXmlString("<r><job _select=\"file\" _binary=\"1\"><expected-size>" + std::to_string(kChunks * kChunk) +
                    "</expected-size></job></r>");
  job->DocAccessPath("job");
  std::string data;
  const std::string r = KurimoRequestBinary(k, "B", "", job, 5000, data);
  TObject::Free(job);
  // An empty result means the request reported no error.
  EXPECT_EQ(r, "");
  ASSERT_EQ(data.size(), std::size_t{kChunks} * kChunk);
  EXPECT_TRUE(data == test::ChunkBytes(kChunks, kChunk));
}

TEST_F(KurimoTlsTest, ThePassPhraseComesFromTheSettingWhenNoneIsGiven) {
  KurimoPeer peer(TlsPeerArgs());
  Serve("/srv/x.d/client");
  Setting("KeyPassPhrase", test::kTestKeyPhrase);
  TNyKurimo* k = Make("localhost", peer.Port());
  k->SetActive(true);
  peer.Wait("connect");
  EXPECT_TRUE(k->Connected());
  // Disconnecting drops the TLS state; the next connect makes a new one.
  k->SetActive(false);
  // The close must be seen before reconnecting. The new "tls" line then shows that a second
  // handshake took place.
  peer.Wait("close", [this] { Pump(); });
  k->SetActive(true);
  peer.Wait("tls");
  peer.Wait("connect");
  EXPECT_TRUE(k->Connected());
}

TEST_F(KurimoTlsTest, WithoutCertPathThePackageCertificatesAreReadInTheProcess) {
  KurimoPeer peer(TlsPeerArgs());
  // No pass phrase is given to the object, so the KeyPassPhrase setting has to supply it.
  Serve("file:self.exe!/certificates/certificate");
  Setting("KeyPassPhrase", test::kTestKeyPhrase);
  // A temporary folder of this test's own: other runs on the machine write
  // into the user's shared one.
  test::TempFolder own("ny-kurimo-tls-tmp");  // made 0700
  // The old values are saved so that Restore can put them back on every exit, including an ASSERT
  // that returns early. It also calls nyTemporaryReset so the next lookup uses the restored
  // environment.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* tmpdir = std::getenv("TMPDIR");
  const std::optional<std::string> savedRuntime = runtime ? std::optional<std::string>(runtime) : std::nullopt;
  const std::optional<std::string> savedTmpdir = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
  struct Restore {
    const std::optional<std::string>&Runtime, &Tmpdir;
    ~Restore() {
      if (Runtime) ::setenv("XDG_RUNTIME_DIR", Runtime->c_str(), 1);
      if (Tmpdir) ::setenv("TMPDIR", Tmpdir->c_str(), 1);
      else ::unsetenv("TMPDIR");
      nyTemporaryReset();
    }
  } restore{savedRuntime, savedTmpdir};
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", own.Path.c_str(), 1);
  // Resetting makes nyTemporary look again, and it now resolves under own.Path, as the next check
  // requires.
  nyTemporaryReset();
  const std::string temp = nyTemporary();
  ASSERT_EQ(temp.rfind(own.Path + "/", 0), 0u) << temp;
  // A listing taken before connecting that equals the one taken after shows the certificate texts
  // were read without writing anything into the temporary folder.
  const auto before = Listing(temp);
  TNyKurimo* k = Make("localhost", peer.Port());
  // An empty certificate path makes the three reads (root, certificate and key) come from the
  // "file:self.exe!/certificates/certificate." URLs.
  k->SetCertPath("");
  k->SetActive(true);
  peer.Wait("connect");
  for (auto& [url, fromCache] : Reads()) EXPECT_EQ(url.rfind("file:self.exe!/certificates/certificate.", 0), 0u) << url;
  EXPECT_EQ(Reads().size(), 3u);
  EXPECT_EQ(Listing(temp), before);
}

// Each row fails with "SSL connection error" and the reason in the progress
// text, and connects once the setting that relaxes that one check is set.
TEST_F(KurimoTlsTest, APeerThatFailsACheckIsRefusedWithTheReason) {
  const auto& f = TlsFiles::Get();
  struct Row {
    const char* Name;
    const char* Cert;  // s_server's certificate; "" for a listener that never answers
    std::vector<std::string> Extra;
    const char* Phrase;
    std::string Reason;
    const char* Setting;  // "" when nothing relaxes it
    const char* Value;
  };
  // The reason is matched as a substring of the progress text, so "protocol" and the trailing
  // "Cannot read the private key: " match whatever detail follows them.
  const Row rows[] = {
      {"another CA", "other", {}, test::kTestKeyPhrase,
       "certificate verify failed: unable to get local issuer certificate", "", ""},
      {"another host", "wrongname", {}, test::kTestKeyPhrase, "certificate verify failed: hostname mismatch",
       "CheckHostName", "0"},
      {"wrong pass phrase", "server", {}, "not-the-phrase", "Cannot read the private key: ", "", ""},
      {"TLS 1.0 only", "server", {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, test::kTestKeyPhrase, "protocol",
       "AllowTls10", "1"},
      {"never answers", "", {}, test::kTestKeyPhrase, "TLS handshake timed out", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    Serve("/srv/x.d/client");
    for (bool relaxed : {false, true}) {
      // A row whose Setting is "" has no relaxed pass; only its failing pass runs.
      if (relaxed && !*r.Setting) break;
      if (relaxed) Setting(r.Setting, r.Value);
      std::unique_ptr<test::SServer> server;
      std::unique_ptr<test::SilentListener> silent;
      int port;
      if (*r.Cert) {
        server = std::make_unique<test::SServer>(f.Path(std::string(r.Cert) + ".pem"),
                                                 f.Path(std::string(r.Cert) + ".key"), r.Extra);
        port = server->Port();
      } else {
        silent = std::make_unique<test::SilentListener>();
        port = silent->Port();
      }
      TNyKurimo* k = Make("localhost", port);
      // A short time-out for the listener that never answers; a server's
      // handshake has time for a loaded machine.
      k->SetTimeout(*r.Cert ? 10000 : 400);
      k->SetCertPassword(r.Phrase);
      if (relaxed) {
        EXPECT_NO_THROW(k->SetActive(true));
        EXPECT_TRUE(k->Connected());
        k->SetActive(false);
        // Clearing the setting makes the next row start strict again.
        Setting(r.Setting, "");
        continue;
      }
      auto started = std::chrono::steady_clock::now();
      auto [message, progress] = ConnectFailure(k);
      EXPECT_EQ(message, "SSL connection error");
      EXPECT_EQ(progress.rfind("Error connecting localhost:\r\n", 0), 0u) << progress;
      EXPECT_NE(progress.find(r.Reason), std::string::npos) << progress;
      // The pass phrase must never appear in the progress text, including in the wrong-phrase row.
      EXPECT_EQ(progress.find(r.Phrase), std::string::npos);
      EXPECT_FALSE(k->Connected());
      // With a 400 ms time-out, the failure must not come before 350 ms have passed.
      if (!*r.Cert) EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(350));
    }
  }
}

// Nothing is registered through Serve, so the first read, the root certificate, fails. The
// progress line is then exactly the "Error connecting localhost:\r\n" prefix plus the reader's
// exception text. No nyeConnecting event is recorded.
TEST_F(KurimoTlsTest, MissingCertificatesFailBeforeAnySocketIsOpened) {
  test::SilentListener silent;
  TNyKurimo* k = Make("localhost", silent.Port());
  auto [message, progress] = ConnectFailure(k);
  EXPECT_EQ(message, "SSL connection error");
  EXPECT_EQ(progress, "Error connecting localhost:\r\nDocument not found: /srv/x.d/client.root.pem");
  EXPECT_TRUE(StatusTextOf(TNyKurimoStatus::nyeConnecting).empty());
}

}  // namespace
}  // namespace ny
