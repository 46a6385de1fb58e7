/*
 * Tests the SMTP client in two layers: pure helpers that parse server replies, encode the message
 * body and check addresses, and whole sends to a Python peer process. The peer is started with a
 * certificate and key plus optional flags, prints its port, and after a session prints a "mail"
 * line describing what it received and a "cmds" line listing the commands it saw. Across these
 * tests SmtpSend returns true when the mail went over STARTTLS and false when it went in the
 * clear. Refusals and connection failures raise ESmtpError or ESmtpTlsError.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/SmtpClient.h"
#include "TlsTestEnv.h"

namespace ny {
namespace {

using test::ChildPeer;
using test::TlsFiles;

// SmtpTakeReply removes one complete reply from the front of the buffer and leaves the rest, as
// "354 go" shows. "250-" lines continue a reply and "250 " ends it, and each line is stored
// without its code.
TEST(SmtpReplyTest, TakesSingleAndMultiLineRepliesAndRefusesOthers) {
  std::string b = "250-peer\r\n250-8BITMIME\r\n250 STARTTLS\r\n354 go";
  SmtpReply r;
  ASSERT_TRUE(SmtpTakeReply(b, r));
  EXPECT_EQ(r.Code, 250);
  EXPECT_EQ(r.Lines, (std::vector<std::string>{"peer", "8BITMIME", "STARTTLS"}));
  EXPECT_EQ(b, "354 go");
  EXPECT_FALSE(SmtpTakeReply(b, r));  // no line end yet
  // A bare LF is enough to end a line.
  b += "\n";
  ASSERT_TRUE(SmtpTakeReply(b, r));
  EXPECT_EQ(r.Text(), "354 go");
  std::string partial = "250-a\r\n250 b";
  // A continuation line is complete, but the final line has no line end, so the whole reply is
  // still incomplete.
  EXPECT_FALSE(SmtpTakeReply(partial, r));
  std::string bare = "220\r\n";
  ASSERT_TRUE(SmtpTakeReply(bare, r));
  EXPECT_EQ(r.Code, 220);
  // These throw: no code, a two-digit code, a code not followed by space or dash, and a code that
  // changes partway through a reply.
  for (std::string bad : {"hello\r\n", "25 x\r\n", "250x\r\n", "250-a\r\n251 b\r\n"})
    EXPECT_THROW(SmtpTakeReply(bad, r), ESmtpError) << bad;
  // 70000 bytes with no line end throw instead of being kept as an incomplete reply.
  std::string endless(70000, '2');
  EXPECT_THROW(SmtpTakeReply(endless, r), ESmtpError);
}

// SmtpDataBlock treats LF, CRLF and a lone CR as line ends. It writes each line with CRLF, puts an
// extra dot before a leading dot, and appends the ".\r\n" terminator. For example, "a\r.\nb"
// becomes "a", "..", "b" and then ".".
TEST(SmtpDataTest, EndsLinesWithCrLfAndStuffsDots) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"a\nb", "a\r\nb\r\n.\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {"a\r.\nb", "a\r\n..\r\nb\r\n.\r\n"},
      {".x\n..\n", "..x\r\n...\r\n.\r\n"},
      {"", ".\r\n"},
      {"x.y", "x.y\r\n.\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(SmtpDataBlock(c.In), c.Out) << c.In;
}

// Commas and semicolons both separate addresses. A comma inside a quoted display name does not,
// angle brackets give the address, and empty entries are dropped.
TEST(SmtpAddressTest, ParsesListsAndRefusesLineBreaks) {
  EXPECT_EQ(SmtpParseAddresses("a@x, b@y;\"Doe, J\" <c@z>;; "),
            (std::vector<std::string>{"a@x", "b@y", "c@z"}));
  EXPECT_TRUE(SmtpParseAddresses(" ").empty());
  // A CR or LF in a recipient or sender would let it carry a second command such as RCPT TO, so
  // any line break throws.
  EXPECT_THROW(SmtpCheckLine("a@x\r\nRCPT TO:<b@y>", "recipient"), ESmtpError);
  EXPECT_THROW(SmtpCheckLine("a\n", "sender"), ESmtpError);
  EXPECT_NO_THROW(SmtpCheckLine("a@x", "sender"));
}

struct SmtpPeer {
  explicit SmtpPeer(std::vector<std::string> Extra = {}, const std::string& Cert = "server")
      : Peer([&] {
          std::vector<std::string> a = {test::Python(), std::string(NY_SOURCE_DIR) + "/tests/platform/net/peers/smtp_peer.py",
                                        TlsFiles::Get().Path(Cert + ".pem"), TlsFiles::Get().Path(Cert + ".key")};
          a.insert(a.end(), Extra.begin(), Extra.end());
          return a;
        }()) {
    // The peer's first line is "port N"; substr(5) drops the "port " prefix.
    Port = std::stoi(Peer.WaitLine("port ").substr(5));
  }
  ChildPeer Peer;
  int Port = 0;
};

// Only ca.pem is trusted. A peer using "server" verifies, and one using "other" does not.
SmtpOptions Options(int Port) {
  SmtpOptions o;
  o.Host = "127.0.0.1";
  o.Port = Port;
  o.TimeoutMs = 10000;
  TlsClientOptions t;
  t.RootPem = TlsFiles::Get().Text("ca.pem");
  o.Tls = TlsClientContext::Make(t);
  return o;
}

TEST(SmtpSendTest, SendsOverStartTlsToEveryRecipient) {
  SmtpPeer p;
  // The body has a line holding only "." and a line starting ".dot", which both need stuffing.
  SmtpEnvelope m{"f@x", {"r@y", "s@z"}, "Subject: t\n\nline 1\n.\n.dot\nend"};
  EXPECT_TRUE(SmtpSend(Options(p.Port), m));
  const std::string mail = p.Peer.WaitLine("mail ");
  EXPECT_NE(mail.find("\"from\": \"f@x\""), std::string::npos) << mail;
  EXPECT_NE(mail.find("\"to\": [\"r@y\", \"s@z\"]"), std::string::npos) << mail;
  EXPECT_NE(mail.find("\"tls\": true"), std::string::npos) << mail;
  // the server undoes the stuffing: the lone "." line arrived as it was
  EXPECT_NE(mail.find("line 1\\r\\n.\\r\\n.dot\\r\\nend\\r\\n"), std::string::npos) << mail;
  const std::string cmds = p.Peer.WaitLine("cmds ");
  EXPECT_NE(cmds.find("\"QUIT\""), std::string::npos) << cmds;
}

// With "notls" the peer offers no STARTTLS, and the mail is still delivered.
TEST(SmtpSendTest, PlainServerGetsTheMailInTheClear) {
  SmtpPeer p({"notls"});
  EXPECT_FALSE(SmtpSend(Options(p.Port), SmtpEnvelope{"f@x", {"r@y"}, "b"}));
  EXPECT_NE(p.Peer.WaitLine("mail ").find("\"tls\": false"), std::string::npos);
}

// The "other" certificate fails verification, and the error names the certificate.
TEST(SmtpSendTest, UntrustedCertificateIsRefusedUnlessAllowed) {
  SmtpPeer p({}, "other");
  SmtpOptions o = Options(p.Port);
  try {
    SmtpSend(o, SmtpEnvelope{"f@x", {"r@y"}, "b"});
    FAIL() << "sent";
  } catch (const ESmtpTlsError& e) {
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
  // With unverified TLS allowed, the peer still records tls false, so the mail went in the clear
  // and SmtpSend returns false.
  o.AllowUnverifiedTls = true;
  EXPECT_FALSE(SmtpSend(o, SmtpEnvelope{"f@x", {"r@y"}, "b"}));
  EXPECT_NE(p.Peer.WaitLine("mail ").find("\"tls\": false"), std::string::npos);
}

// The error text joins the command, the address and the server's full reply. QUIT is still sent,
// and DATA never is, because a refused recipient stops the send.
TEST(SmtpSendTest, RefusalRaisesTheReplyAndStillSaysQuit) {
  SmtpPeer p({"notls", "refuse-rcpt=bad@y"});
  try {
    SmtpSend(Options(p.Port), SmtpEnvelope{"f@x", {"r@y", "bad@y"}, "b"});
    FAIL() << "sent";
  } catch (const ESmtpError& e) {
    EXPECT_EQ(std::string(e.what()), "RCPT TO <bad@y> refused: 550 5.1.1 no such user");
  }
  const std::string cmds = p.Peer.WaitLine("cmds ");
  EXPECT_NE(cmds.find("\"QUIT\""), std::string::npos) << cmds;
  EXPECT_EQ(cmds.find("DATA"), std::string::npos) << cmds;
}

TEST(SmtpSendTest, ConnectionAndLineBreakFailures) {
  // FreeLocalPort gives a port with nothing listening on it.
  SmtpOptions o = Options(test::FreeLocalPort());
  try {
    SmtpSend(o, SmtpEnvelope{"f@x", {"r@y"}, "b"});
    FAIL();
  } catch (const ESmtpError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot connect to the mail server 127.0.0.1"), std::string::npos) << e.what();
  }
  // refused before any connection: the port would otherwise answer "Cannot connect"
  for (const SmtpEnvelope& m : {SmtpEnvelope{"f@x\r\nRCPT TO:<e@v>", {"r@y"}, "b"}, SmtpEnvelope{"f@x", {"r@y\n"}, "b"},
                                SmtpEnvelope{"f@x", {}, "b"}}) {
    try {
      SmtpSend(o, m);
      FAIL();
    } catch (const ESmtpError& e) {
      EXPECT_EQ(std::string(e.what()).find("Cannot connect"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace ny
