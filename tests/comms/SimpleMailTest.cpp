#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "comms/nySimpleMails.h"
#include "common/nyCommonSystem.h"
#include "common/nyHooks.h"
#include "platform/net/SmtpClient.h"
#include "platform/text/Cp1250.h"
#include "../platform/net/TlsTestEnv.h"

namespace ny {
namespace {

std::string Hex(const std::string& S) {
  static const char* const h = "0123456789abcdef";
  std::string o;
  for (unsigned char c : S) o += {h[c >> 4], h[c & 15]};
  return o;
}

TEST(SimpleMailTextTest, ConvertsThroughBothCharacterSets) {
  // Bytes as Python's codec gives them, "?" where ISO-8859-2 has no such
  // character (quotes, dash, copyright sign).
  EXPECT_EQ(Hex(MailWin1250ToIso88592("Příliš Šš Ťť Žž Ľľ Ś ą „x“ – © é"_cp)),
            "50f8ed6c69b920a9b920abbb20aebe20a5b520a620b1203f783f203f203f20e9");
  EXPECT_EQ(MailWin1250ToIso88592("plain ASCII\r\n."), "plain ASCII\r\n.");
  EXPECT_EQ(MailStripAccents("Žluťoučký kůň"_cp), "Zlutoucky kun");
  EXPECT_EQ(MailStripAccents("ĽľĹĺŘŕ"_cp), std::string("LlLlR") + "\xE0");  // ŕ is not in the table
}

TEST(SimpleMailTextTest, BuildsTheHeadersAndRefusesLineBreaks) {
  SimpleMail m{"h", "", "a@x; B <b@y>", "t\xEC" "lo", "", "f@x"};
  m.Subject = std::string("Žluťoučký kůň"_cp);
  std::string msg = SimpleMailMessage(m, "Tue, 15 Dec 2026 03:00:00 +0000");
  EXPECT_EQ(msg,
            "From: f@x\r\nTo: a@x, b@y\r\nSubject: Zlutoucky kun\r\nDate: Tue, 15 Dec 2026 03:00:00 +0000\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=\"ISO-8859-2\"\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\nt\xEClo");
  // letters the table leaves go as an encoded word
  m.Subject = std::string("Święto = dzień"_cp);
  m.ContentType = "text/html";
  msg = SimpleMailMessage(m, "D");
  EXPECT_NE(msg.find("Subject: =?ISO-8859-2?Q?=A6wi=EAto_=3D_dzie=F1?=\r\n"), std::string::npos) << msg;
  EXPECT_NE(msg.find("Content-Type: text/html; charset=\"ISO-8859-2\"\r\n"), std::string::npos);
  for (auto bad : {&SimpleMail::Subject, &SimpleMail::Sender, &SimpleMail::Recipients, &SimpleMail::ContentType}) {
    SimpleMail b = m;
    b.*bad += "\r\nBcc: e@v";
    EXPECT_THROW(SimpleMailMessage(b, "D"), ESmtpError);
    // and nothing is sent: the host would refuse the connection otherwise
    try {
      b.Host = "127.0.0.1";
      SendSimpleMail(b, test::FreeLocalPort());
      ADD_FAILURE() << "sent";
    } catch (const ESmtpError& e) {
      EXPECT_NE(std::string(e.what()).find("Line break"), std::string::npos) << e.what();
    }
  }
}

// The mail goes to port 25, as the program sends it: the test runs in a
// network namespace of its own (unshare -rn), where its peer may listen on
// that port and no other mail server can be met.
class SimpleMailNsTest : public ::testing::Test {
 protected:
  // True when this process is the one inside the namespace; otherwise runs
  // the test again in a namespace and checks its outcome.
  bool Inside() {
    if (std::getenv("NY_MAIL_NS")) return true;
    if (std::system("unshare -rn ip link set lo up >/dev/null 2>&1") != 0) {
      skip_ = "no network namespace of our own here (unshare -rn ip link set lo up failed)";
      return false;
    }
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) throw std::runtime_error("readlink");
    self[n] = 0;
    const std::string run = "unshare -rn sh -c 'ip link set lo up && NY_MAIL_NS=1 exec \"" + std::string(self) +
                            "\" --gtest_filter=SimpleMailNsTest." + name + "'";
    status_ = std::system(run.c_str());
    return false;
  }
  std::string skip_;
  int status_ = -1;
};

TEST_F(SimpleMailNsTest, SendMailReachesThePeerOverStartTls) {
  if (!Inside()) {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    EXPECT_EQ(status_, 0) << "the test inside the namespace failed (its output is above)";
    return;
  }
  setenv("SSL_CERT_FILE", test::TlsFiles::Get().Path("ca.pem").c_str(), 1);
  test::ChildPeer peer({test::Python(), std::string(NY_SOURCE_DIR) + "/tests/platform/net/peers/smtp_peer.py",
                        test::TlsFiles::Get().Path("server.pem"), test::TlsFiles::Get().Path("server.key"),
                        "port=25"});
  ASSERT_EQ(peer.WaitLine("port "), "port 25");
  auto saved = Hooks().SendSimpleMailHook;
  InstallSimpleMailHook();
  EXPECT_TRUE(nySendMail("127.0.0.1", "s", "b", "f@x", "r@y", "text/html"));
  std::string mail = peer.WaitLine("mail ");
  EXPECT_NE(mail.find("\"from\": \"f@x\", \"to\": [\"r@y\"]"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Content-Type: text/html; charset=\\\"ISO-8859-2\\\""), std::string::npos) << mail;
  EXPECT_NE(mail.find("\\r\\n\\r\\nb\\r\\n\""), std::string::npos) << mail;
  EXPECT_NE(mail.find("\"tls\": true"), std::string::npos) << mail;
  // two recipients, a lone "." line and Czech text through the same road
  EXPECT_TRUE(nySendMail("127.0.0.1", std::string("Žluťoučký kůň"_cp), std::string("Šš Ťť\r\n.\r\nŽž Ľľ Ś"_cp), "f@x", "r@y, q@z", ""));
  mail = peer.WaitLine("mail ");
  EXPECT_NE(mail.find("\"to\": [\"r@y\", \"q@z\"]"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Subject: Zlutoucky kun\\r\\n"), std::string::npos) << mail;
  // the body's ISO-8859-2 bytes, shown by the peer as Latin-1 escapes
  EXPECT_NE(mail.find("\\u00a9\\u00b9 \\u00ab\\u00bb\\r\\n.\\r\\n\\u00ae\\u00be \\u00a5\\u00b5 \\u00a6\\r\\n\""),
            std::string::npos)
      << mail;
  Hooks().SendSimpleMailHook = saved;
}

}  // namespace
}  // namespace ny
