// The older text protocol over a Simple-mode connection against a Python
// peer on 127.0.0.1: the request's bytes, the record and line rules of the
// name=value form, and the results of a closed, a silent and an absent
// server.
#include <gtest/gtest.h>

#include <memory>

#include "comms/nySimpleTcps.h"
#include "platform/core/StringLists.h"
#include "platform/loop/HeadlessLoop.h"
#include "../platform/net/TlsTestEnv.h"

namespace ny {
namespace {

// Writes each byte as two lowercase hex digits, high half first, so "\r\n" becomes "0d0a". The
// reply is passed to the peer in this form, and the peer reports the bytes it received in the same
// form.
std::string Hex(const std::string& S) {
  static const char* const h = "0123456789abcdef";
  std::string o;
  for (unsigned char c : S) o += {h[c >> 4], h[c & 15]};
  return o;
}

// Starts the Python text peer with a mode and a hex-encoded reply, then blocks until the peer
// prints its "port " line.
struct TextPeer {
  TextPeer(const std::string& Mode, const std::string& Reply = "")
      : Peer({test::Python(), std::string(NY_SOURCE_DIR) + "/tests/comms/peers/text_peer.py", Mode, Hex(Reply)}) {
    // Removes the five characters of "port ", so "port 40123" leaves "40123".
    Port = Peer.WaitLine("port ").substr(5);
  }
  test::ChildPeer Peer;
  std::string Port;
};

class SimpleTcpTest : public ::testing::Test {
 protected:
  // Each test gets its own headless loop as the main event loop.
  void SetUp() override {
    Loop = std::make_unique<HeadlessLoop>();
    SetMainEventLoop(Loop.get());
  }
  // The main-loop pointer is cleared before the loop it points to is destroyed.
  void TearDown() override {
    SetMainEventLoop(nullptr);
    Loop.reset();
  }
  std::unique_ptr<HeadlessLoop> Loop;
};

// The request is "service=<name>", then the value lines, then "#EOF", each ended by CRLF. An empty
// result means success, and the whole reply, line breaks included, replaces v.
TEST_F(SimpleTcpTest, OldRequestSendsTheFramedServiceAndReturnsTheReply) {
  TextPeer p("reply", "whatever\r\nthe server says");
  std::string v = "id=7";
  EXPECT_EQ(nyKurimoOldRequestStr("C", "127.0.0.1", p.Port, "patients", 5000, v), "");
  EXPECT_EQ(p.Peer.WaitLine("got "), "got " + Hex("service=patients\r\nid=7\r\n#EOF\r\n"));
  EXPECT_EQ(v, "whatever\r\nthe server says");
}

TEST_F(SimpleTcpTest, StringsFormKeepsTheFirstRecordsPairs) {
  // The "#x" line and the blank line are dropped without ending the record, since b=2 still
  // arrives. The "." line ends the record, so c=3 is not returned.
  TextPeer p("reply", "a=1\r\n#x\r\n\r\nb=2\r\n.\r\nc=3\r\n");
  TStringList list;
  list.Add("q=v");
  TStrings* values = &list;
  EXPECT_EQ(nyKurimoOldRequestStrings("C", "127.0.0.1", p.Port, "s", 5000, values), "");
  EXPECT_EQ(list.GetTextStr(), "a=1\r\nb=2\r\n");
  // The Strings form adds encoding=Cp1250 and an empty line before "#EOF".
  EXPECT_EQ(p.Peer.WaitLine("got "), "got " + Hex("service=s\r\nq=v\r\nencoding=Cp1250\r\n\r\n#EOF\r\n"));
}

TEST_F(SimpleTcpTest, ClosedSilentAndAbsentServers) {
  {
    TextPeer p("close");
    std::string v = "x\r\n#EOF\r\n";
    // The peer closes without replying. That is no error, and the value comes back empty.
    EXPECT_EQ(nyTcpRequestStr("C", "127.0.0.1", p.Port, 5000, v), "");
    EXPECT_EQ(v, "");
  }
  {
    TextPeer p("silent");
    std::string v = "x\r\n#EOF\r\n";
    // The peer stays silent, so after 300 ms the timeout text is the result.
    EXPECT_EQ(nyTcpRequestStr("C", "127.0.0.1", p.Port, 300, v), "Timeout on kurimo request");
  }
  // A closed port: the error names the host, the port and the cause.
  const std::string port = std::to_string(test::FreeLocalPort());
  std::string v = "x";
  EXPECT_EQ(nyTcpRequestStr("C", "127.0.0.1", port, 1000, v),
            "Connection error\r\nError connecting 127.0.0.1:" + port + ":\r\nConnection refused");
  v = "id=7";
  EXPECT_EQ(nyKurimoOldRequestStr("C", "127.0.0.1", port, "patients", 1000, v),
            "Connection error\r\nError connecting 127.0.0.1:" + port + ":\r\nConnection refused");
}

TEST_F(SimpleTcpTest, StringsFormNeedsServerAndService) {
  TStringList list;
  list.Add("a=1");
  TStrings* values = &list;
  // Both cases throw before any traffic, and the message names the missing part.
  for (auto [server, service, text] : {std::tuple{"", "s", "Server not specified"},
                                       std::tuple{"h", "", "Service not specified"}}) {
    try {
      nyKurimoOldRequestStrings("C", server, "1", service, 100, values);
      ADD_FAILURE();
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
    // The list is left empty after the throw.
    EXPECT_EQ(list.GetCount(), 0);
  }
}

}  // namespace
}  // namespace ny
