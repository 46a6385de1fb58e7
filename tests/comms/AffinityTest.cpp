// Data-server logins against the scripted peer: the salted and the unsalted
// proof, the second factor, rights, expiry questions, silent re-logins, the
// password change, logs, and the affinity road of the jobs.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "KurimoPeer.h"
#include "comms/nyAffinities.h"
#include "comms/nyKurimoRequests.h"
#include "comms/nyKurimos.h"
#include "common/md5unit.h"
#include "common/nyCommonConvert.h"
#include "common/nyCommonErrors.h"
#include "common/nyCommonSystem.h"
#include "common/nyHooks.h"
#include "documents/nyDocuments.h"
#include "documents/nyInternalWs.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/UiFakes.h"

namespace ny {
namespace {

using test::KurimoPeer;
using test::ToHex;

// The one password the scripted account accepts: Account hands it to the peer in hex, and Make
// gives it to every affinity unless another is passed, so passing any other text is how a test
// makes a proof fail.
const std::string kPw = "s3cret-pw";

// Each test gets a fresh headless main loop, a scripted peer, scripted dialogs installed through
// ScopedUiServices, and a list of handles of what it made; TearDown frees those objects, then
// fails the test if the scripted dialogs report any problem.
class AffinityTest : public ::testing::Test {
 protected:
  // Runs once for the suite; the directory name carries the process id, so two runs at the same
  // time keep separate settings, and XDG_CONFIG_HOME is set before InitAffinities is called.
  static void SetUpTestSuite() {
    // The login keeps the last login name and server in the settings file.
    static std::string dir = std::filesystem::temp_directory_path() / ("ny-aff-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    InitAffinities();
  }
  // The loop is made the main loop first, and ui.Dialogs is filled before ScopedUiServices takes
  // ui, so dialogs shown by a login go to the scripted ones.
  void SetUp() override {
    Loop = std::make_unique<HeadlessLoop>();
    SetMainEventLoop(Loop.get());
    ui.Dialogs = &dialogs;
    scoped = std::make_unique<ScopedUiServices>(ui);
  }
  void TearDown() override {
    // Objects are freed newest first; a handle that no longer resolves belongs to an object
    // already gone and is skipped, so a test may free an object itself.
    for (auto it = Made_.rbegin(); it != Made_.rend(); ++it)
      if (auto* o = TObject::FromHandle(*it)) TObject::Free(o);
    EXPECT_EQ(dialogs.problems(), "");
    // The UI services go before the main loop is unset, the reverse of SetUp.
    scoped.reset();
    SetMainEventLoop(nullptr);
    Loop.reset();
  }
  // Sets the peer's account: login jan, the password in hex, and whatever fields a test adds, such
  // as salt, authcode, expired or userinfo, which steer the logins that follow.
  void Account(const std::string& Extra) {
    Peer.Command("account login=jan pw=" + ToHex(kPw) + " " + Extra);
  }
  // An affinity with no owner, aimed at the peer on the loopback address; its handle goes into
  // Made_ so TearDown frees it.
  TNyAffinity* Make(const std::string& Name, const std::string& Password = kPw) {
    auto* a = new TNyAffinity(NyUnownedOwner);
    Made_.push_back(a->GetHandle());
    a->SetName(Name);
    a->SetAuthority("127.0.0.1:" + std::to_string(Peer.Port()));
    a->SetLoginName("jan");
    a->SetPassword(Password);
    return a;
  }
  TNyDocument* Doc(const std::string& Xml) {
    auto* d = new TNyDocument(NyUnownedOwner);
    Made_.push_back(d->GetHandle());
    d->SetXmlString(Xml);
    return d;
  }
  std::unique_ptr<HeadlessLoop> Loop;
  KurimoPeer Peer;
  ScriptedDialogs dialogs;
  UiServices ui;
  std::unique_ptr<ScopedUiServices> scoped;
  // Handles rather than pointers, so TearDown can tell when an object is already freed.
  std::vector<Handle> Made_;
};

// The encoded text holds two uppercase hex digits per input byte, so the five bytes of "karel"
// give ten characters, and decoding with the same seed gives the input back.
TEST(AffinityUnit, ObfuscateRoundTripAndSeedRepeats) {
  const std::string seed = Md5Raw("challenge");
  const std::string o = nyObfuscate("karel", seed);
  ASSERT_EQ(o.size(), 10u);
  for (char c : o) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << o;
  EXPECT_EQ(nyUnObfuscate(o, seed), "karel");
  // A seed shorter than the text repeats from its first byte.
  EXPECT_EQ(nyObfuscate("abab", std::string("\x01\x02", 2)), "60606060");
  // Decoding with the same two-byte seed gives "abab" back.
  EXPECT_EQ(nyUnObfuscate("60606060", std::string("\x01\x02", 2)), "abab");
  // An empty seed, and a text that is not hex, are both refused with NyException.
  EXPECT_THROW(nyObfuscate("x", ""), NyException);
  EXPECT_THROW(nyUnObfuscate("zz", "k"), NyException);
}

TEST(AffinityUnit, AuthorityParsing) {
  // This test has no fixture, so it sets its own main loop for the life of the affinity and unsets
  // it at the end.
  HeadlessLoop loop;
  SetMainEventLoop(&loop);
  auto* a = new TNyAffinity(NyUnownedOwner);
  // Each row holds the authority text, the service, server and port it splits into, and what
  // Authority() gives back: the service defaults to "login", a missing port becomes "4321", a
  // negative port is kept as written, and the service never appears in Authority().
  struct Case {
    const char* Text;
    const char* Service;
    const char* Server;
    const char* Port;
    const char* Back;
  } cases[] = {
      {"svc@host:1234", "svc", "host", "1234", "host:1234"},
      {"host", "login", "host", "4321", "host:4321"},
      {"@host:", "login", "host", "4321", "host:4321"},
      {"host:-4330", "login", "host", "-4330", "host:-4330"},
      // A server list comes back as written.
      {"main=h1:1;test=h2:2", "login", "main=h1", "1;test=h2:2", "main=h1:1;test=h2:2"},
  };
  // One affinity serves every row, so each SetAuthority must replace all parts; the "host" row
  // after "svc@host:1234" shows the service going back to "login".
  for (const auto& c : cases) {
    a->SetAuthority(c.Text);
    EXPECT_EQ(a->Service(), c.Service) << c.Text;
    EXPECT_EQ(a->Server(), c.Server) << c.Text;
    EXPECT_EQ(a->Port(), c.Port) << c.Text;
    EXPECT_EQ(a->Authority(), c.Back) << c.Text;
  }
  // Freeing the only affinity leaves AffinityList empty, so the list holds live affinities only.
  TObject::Free(a);
  EXPECT_TRUE(AffinityList().empty());
  SetMainEventLoop(nullptr);
}

TEST(AffinityUnit, DotServerIsTheMountServerOfTheStartFile) {
  // Lines in the form of /proc/mounts: a share "//server/..." or an export "server:/..." names a
  // server, a local device names none.
  const std::string mounts =
      "/dev/vda / ext4 rw 0 0\n"
      "//fs1/apps /mnt/apps cifs rw 0 0\n"
      "fs2:/export/x /mnt/apps/x nfs rw 0 0\n"
      "//fs3/other /mnt/appsother cifs rw 0 0\n";
  EXPECT_EQ(MountServerOf("/mnt/apps/run/app.ny", mounts), "fs1");
  // The path lies under both /mnt/apps and /mnt/apps/x, and the deeper mount point wins, giving
  // fs2.
  EXPECT_EQ(MountServerOf("/mnt/apps/x/app.ny", mounts), "fs2");
  // Only the root mount matches, and its device /dev/vda names no server, so the answer is empty.
  EXPECT_EQ(MountServerOf("/home/u/app.ny", mounts), "");
  // A path equal to a mount point counts as inside it.
  EXPECT_EQ(MountServerOf("/mnt/apps", mounts), "fs1");
}

TEST_F(AffinityTest, SaltedAndUnsaltedLoginsNeedTheRightPassword) {
  // The same account and checks run once with a salt and once without; the first letter of the
  // salt text goes into the names, so the two passes make distinct affinities.
  for (const std::string salt : {"salt=Ab12Cd34", ""}) {
    Account(salt + " userinfo=" +
            ToHex("<properties><property name=\"fullname\">Jan Novák</property></properties>"
                  "<ranges><range name=\"r1\" comment=\"c1\"><value>a</value><value>b</value></range>"
                  "<range name=\"r2\"/></ranges>"_cp) +
            " appinfo=" + ToHex("<app>x</app>"));
    TNyAffinity* good = Make("good" + salt.substr(0, 1));
    EXPECT_TRUE(AffinityLogin(good, "1.0", "", "", "")) << good->LastError();
    // Each attempt leaves two login entries at the peer: the greeting, then the result.
    EXPECT_EQ(Peer.Wait("login").F.at("kind"), "hello");
    EXPECT_EQ(Peer.Wait("login").F.at("result"), "ok");
    EXPECT_FALSE(good->Token().empty());
    EXPECT_EQ(good->FullName(), std::string("Jan Novák"_cp));
    // The values of a range are joined with ';', and a range with no value reads "true".
    EXPECT_EQ(good->KeywordValue("r1"), "a;b");
    EXPECT_EQ(good->KeywordValue("r2"), "true");
    EXPECT_EQ(good->KeywordValue("LoginName"), "");  // the login replaced the working list
    ASSERT_NE(good->AppInfo(), nullptr);
    EXPECT_NE(good->AppInfo()->XmlString().find("<app>x</app>"), std::string::npos);
    EXPECT_FALSE(good->Expirating());

    // Same account, wrong password: the greeting is skipped, the result must be a failure, and the
    // affinity is left with no token.
    TNyAffinity* bad = Make("bad" + salt.substr(0, 1), "wrong");
    EXPECT_FALSE(AffinityLogin(bad, "1.0", "", "", ""));
    Peer.Wait("login");
    EXPECT_EQ(Peer.Wait("login").F.at("result"), "fail");
    EXPECT_NE(bad->LastError().find("Bad login"), std::string::npos) << bad->LastError();
    EXPECT_TRUE(bad->Token().empty());
  }
}

TEST_F(AffinityTest, SecondFactorIsSentOnTheRepeatAndCancelFails) {
  Account("salt=q1w2e3r4 authcode=4711");
  // The expectation is queued before the login, because the Input dialog is shown from inside
  // AffinityLogin.
  dialogs.expect(DialogKind::Input, "SMS", {mrOk, "4711"});
  TNyAffinity* a = Make("sms");
  EXPECT_TRUE(AffinityLogin(a, "1", "", "", "")) << a->LastError();
  dialogs.expect(DialogKind::Input, "SMS", {mrCancel, ""});
  TNyAffinity* b = Make("sms2");
  EXPECT_FALSE(AffinityLogin(b, "1", "", "", ""));
  // Cancelling the input fails the login with a fixed message.
  EXPECT_EQ(b->LastError(), std::string("Toto připojení vyžaduje SMS autorizaci!"_cp));
}

// A password that expires in 3 days, or expired 2 days ago, brings a question with the day count;
// 7 days brings none.
TEST_F(AffinityTest, ExpiryQuestions) {
  struct Case {
    const char* Expired;
    std::string Text;
  } cases[] = {
      {"3", std::string("Vaše heslo exspiruje za 3 dní."_cp) + "\r\n" +
                std::string("Heslo si můžete změnit příkazem v menu funkcí Změna hesla..."_cp) + "\r\n" +
                "Chcete si je změnit právě teď?"},
      {"-2", std::string("Vaše heslo exspirovalo před 2 dny."_cp) + "\r\n" +
                 std::string("Heslo si můžete změnit příkazem v menu funkcí Změna hesla..."_cp) + "\r\n" +
                 "Chcete si je změnit právě teď?"},
      {"7", ""},
  };
  // Numbers the affinities so that each case logs in under its own name.
  int n = 0;
  for (const auto& c : cases) {
    Account(std::string("salt=zz expired=") + c.Expired);
    // Only the cases that expect a text queue the confirmation, answered Yes.
    if (!c.Text.empty()) dialogs.expect(DialogKind::Confirmation, "", {mrYes, ""});
    TNyAffinity* a = Make("exp" + std::to_string(n++));
    // Counting from here keeps the dialogs of earlier cases out of this case's checks.
    const std::size_t before = dialogs.shown().size();
    EXPECT_TRUE(AffinityLogin(a, "1", "", "", ""));
    if (c.Text.empty()) {
      EXPECT_EQ(dialogs.shown().size(), before);
      EXPECT_FALSE(a->Expirating());
    } else {
      ASSERT_EQ(dialogs.shown().size(), before + 1);
      EXPECT_EQ(dialogs.shown().back().Text, c.Text);
      // Answering Yes marks the affinity as expiring and keeps the current password in
      // WantChangePassword; AffinityPasswordForChange hands it out once and empties it.
      EXPECT_TRUE(a->Expirating());
      EXPECT_EQ(a->WantChangePassword(), kPw);
      EXPECT_EQ(AffinityPasswordForChange(a), kPw);
      EXPECT_EQ(a->WantChangePassword(), "");
    }
  }
}

TEST_F(AffinityTest, JobsThroughAnAffinityReloginSilentlyThreeTimes) {
  Account("salt=abcdefgh");
  TNyAffinity* a = Make("lab");
  // The credentials are already known, so SetAuthenticated(true) logs in without a dialog.
  a->SetAuthenticated(true);  // known credentials: a login without a dialog
  ASSERT_TRUE(a->Authenticated()) << a->LastError();
  a->SetAuthenticated(true);  // already logged in: nothing happens
  // Three forgotten logins: three re-logins, each logged, then success.
  Peer.Command("forget 3");
  Peer.Command("reply data=" + ToHex("<job><ok>1</ok></job>"));
  TNyDocument* data = Doc("<dummy/>");
  EXPECT_EQ(nyKurimoRequest2("lab", "Cap", Doc("<r><job _select=\"svc\"/></r>"), data, 3000), "");
  EXPECT_NE(data->XmlString().find("<ok>1</ok>"), std::string::npos);
  int relogins = 0;
  // Drains the log entries already there; each re-login entry carries the job's _select value
  // "svc" as tag1.
  while (Peer.Has("log")) {
    auto l = Peer.Wait("log");
    if (l.F["event"] == "client_autorelogin") {
      ++relogins;
      EXPECT_EQ(l.F["tag1"], "svc");
    }
  }
  // The log jobs are sent without waiting: give the peer a moment.
  for (int i = relogins; i < 3; ++i) {
    auto l = Peer.Wait("log");
    if (l.F["event"] == "client_autorelogin") ++relogins;
  }
  EXPECT_EQ(relogins, 3);
  // A fourth forgotten login is returned.
  Peer.Command("forget 4");
  const std::string r = nyKurimoRequest2("lab", "Cap", Doc("<r><job _select=\"svc\"/></r>"), Doc("<dummy/>"), 3000);
  EXPECT_NE(r.find("issing login"), std::string::npos) << r;
  EXPECT_TRUE(a->Authenticated());
}

// One retry policy for every kind of job: an XML job logs in again three
// times, a binary job four times; one forgotten login more is returned.
TEST_F(AffinityTest, EveryKindOfJobFollowsTheOneReloginPolicy) {
  Account("salt=abcdefgh");
  TNyAffinity* a = Make("lab");
  a->SetAuthenticated(true);
  ASSERT_TRUE(a->Authenticated()) << a->LastError();
  // Each kind of job, with the number of silent re-logins the policy allows it.
  struct Case {
    const char* Name;
    KurimoJobKind Kind;
    int Relogins;
  };
  for (const Case& c : {Case{"xml", KurimoJobKind::Xml, 3}, Case{"binary", KurimoJobKind::Binary, 4}}) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(KurimoJobRelogins(c.Kind), c.Relogins);
    // Each kind is tried once with exactly as many forgotten logins as the policy covers, which
    // must succeed, and once with one more, which must fail.
    for (int forgotten : {c.Relogins, c.Relogins + 1}) {
      SCOPED_TRACE(forgotten);
      Peer.Command("forget " + std::to_string(forgotten));
      std::string r;
      if (c.Kind == KurimoJobKind::Xml) {
        // The reply is queued before the job, so the peer has it ready when the job gets through.
        Peer.Command("reply data=" + ToHex("<job><ok>1</ok></job>"));
        r = nyKurimoRequest2("lab", "Cap", Doc("<r><job _select=\"svc\"/></r>"), Doc("<dummy/>"), 3000);
      } else {
        // One chunk of 10 bytes, queued the same way.
        Peer.Command("binary chunks=1 size=10");
        std::string bytes;
        r = nyKurimoRequestBinary("lab", "Cap", Doc("<r><job _select=\"svc\" _binary=\"1\"/></r>"), 3000, bytes);
        // The bytes of the last attempt: none when it failed.
        EXPECT_EQ(bytes.size(), forgotten == c.Relogins ? 10u : 0u);
      }
      // Every re-login is logged (the log jobs go without waiting).
      for (int i = 0; i < c.Relogins; ++i) {
        // Other log entries may come first, so each wait skips ahead to the next re-login entry.
        auto l = Peer.Wait("log");
        while (l.F["event"] != "client_autorelogin") l = Peer.Wait("log");
        EXPECT_EQ(l.F["tag1"], "svc");
      }
      if (forgotten == c.Relogins) {
        EXPECT_EQ(r, "");
      } else {
        EXPECT_NE(r.find("issing login"), std::string::npos) << r;
        // The queued answer was never asked for: the next job takes it.
        std::string rest;
        if (c.Kind == KurimoJobKind::Xml)
          rest = nyKurimoRequest2("lab", "Cap", Doc("<r><job _select=\"svc\"/></r>"), Doc("<dummy/>"), 3000);
        else
          rest = nyKurimoRequestBinary("lab", "Cap", Doc("<r><job _select=\"svc\" _binary=\"1\"/></r>"), 3000, r);
        EXPECT_EQ(rest, "");
      }
      // No further re-login than the policy's.
      while (Peer.Has("log")) EXPECT_NE(Peer.Wait("log").F["event"], "client_autorelogin");
    }
  }
}

TEST_F(AffinityTest, RightsAndUnknownAffinities) {
  Account("salt=abcdefgh");
  TNyAffinity* a = Make("lab");
  a->SetAuthenticated(true);
  ASSERT_TRUE(a->Authenticated()) << a->LastError();
  // A reply whose error denies a right becomes a message naming that right, followed by a blank
  // line, and an error entry goes to the log.
  Peer.Command("reply data=" + ToHex("<job><error>Denied (grant=)reports</error></job>"));
  const std::string r = nyKurimoRequest2("lab", "Cap", Doc("<r><job _select=\"svc\"/></r>"), Doc("<dummy/>"), 3000);
  EXPECT_EQ(r.rfind(std::string("K této funkci je třeba právo \"reports\"\r\n\r\n"_cp), 0), 0u) << r;
  auto l = Peer.Wait("log");
  EXPECT_EQ(l.F.at("type"), "error");
  EXPECT_EQ(l.F.at("data"), "1");
  // The two request functions word an unknown affinity differently, so each message is checked as
  // it stands.
  EXPECT_EQ(nyKurimoRequest2("nope", "Cap", Doc("<r><job _select=\"svc\"/></r>"), Doc("<dummy/>"), 3000),
            "Unknown kurimo affinity \"nope\"");
  std::string bytes;
  EXPECT_EQ(nyKurimoRequestBinary("nope", "Cap", Doc("<r><job _select=\"f\"/></r>"), 3000, bytes),
            "Cannot find affinity nope");
  EXPECT_EQ(nyAffinityKeyword("lab", "missing"), "");
  // Lookup ignores case: "LAB" finds "lab"; creating "Lab" while "lab" exists throws.
  EXPECT_EQ(nyFindAffinity("LAB", true), a);
  EXPECT_THROW(nyCreateAffinity("Lab", "x", false), NyException);
}

TEST_F(AffinityTest, DataServerHookReadsBinaryThroughTheAffinity) {
  Account("salt=abcdefgh");
  TNyAffinity* a = Make("lab");
  ASSERT_TRUE(AffinityLogin(a, "1", "", "", ""));
  Peer.Command("binary chunks=2 size=10");
  std::string reply;
  // The hook must be set before it is called; ASSERT stops the test otherwise.
  ASSERT_TRUE(Hooks().DataServerJobHook);
  EXPECT_EQ(Hooks().DataServerJobHook("lab", "Reading file /x.bin",
                                      "<job _binary=\"1\" _select=\"file\"><path>/x.bin</path></job>", true, 5000,
                                      reply),
            "");
  // The two 10-byte chunks arrive as one 20-byte reply.
  EXPECT_EQ(reply.size(), 20u);
  EXPECT_EQ(Hooks().DataServerJobHook("lab2", "R", "<job _select=\"file\"/>", true, 5000, reply),
            "Cannot find affinity lab2");
}

TEST_F(AffinityTest, TunnelStreamServesWhatThePeerAnswered) {
  Account("salt=abcdefgh");
  // ServeTunnel serves through the affinity named "default", so this one takes that name.
  TNyAffinity* a = Make("default");
  a->SetAuthenticated(true);
  ASSERT_TRUE(a->Authenticated());
  Peer.Command("binary chunks=1 size=7");
  auto stream = std::make_shared<TTunnelStream>("/d/a&b.txt",
                                                "<job _binary=\"1\" _select=\"file\"><path>$(PATH)</path></job>", "c");
  ServeTunnel(stream);
  EXPECT_EQ(stream->WaitData(1000).size(), 7u);
  stream.reset();  // one tunnel stream at a time
  // The stream fails with the job's error when no login "default" exists.
  a->SetName("other");
  auto lost = std::make_shared<TTunnelStream>("/x", "<job _binary=\"1\" _select=\"file\"/>", "c");
  ServeTunnel(lost);
  // The stream is Ready even though its job failed, and WaitData then throws the job's error.
  EXPECT_TRUE(lost->Ready());
  EXPECT_THROW(lost->WaitData(100), std::exception);
}

TEST_F(AffinityTest, PasswordChangeStoresTheNewCryptText) {
  Account("salt=abcdefgh");
  TNyAffinity* a = Make("pw");
  ASSERT_TRUE(AffinityLogin(a, "1", "", "", ""));
  // The wrong old password makes the change raise with a fixed message.
  DialogAnswer wrong{mrOk, ""};
  wrong.Fields = {{"old", "nope"}, {"new", "n3w"}, {"new2", "n3w"}};
  dialogs.expect(DialogKind::ChangePassword, "", wrong);
  try {
    AffinityChangePassword(a, "");
    ADD_FAILURE() << "no raise";
  } catch (const NyException& e) {
    EXPECT_EQ(std::string(e.what()), std::string("Chybně zadané staré heslo"_cp));
  }
  DialogAnswer right{mrOk, ""};
  right.Fields = {{"old", kPw}, {"new", "n3w-pass"}, {"new2", "n3w-pass"}};
  while (Peer.Has("login")) Peer.Wait("login");
  // The dialog title names the login and the server, without the port.
  dialogs.expect(DialogKind::ChangePassword, std::string("Změna hesla pro účet jan@127.0.0.1"_cp), right);
  EXPECT_TRUE(AffinityChangePassword(a, kPw));
  EXPECT_EQ(Peer.Wait("login").F.at("result"), "ok");
  // The new salt is eight lowercase hex characters.
  ASSERT_EQ(a->Salt().size(), 8u);
  EXPECT_EQ(a->Salt().find_first_not_of("0123456789abcdef"), std::string::npos);
  // The affinity now holds the new password and logs in again; a fresh affinity with the old
  // password fails.
  EXPECT_TRUE(AffinityLogin(a, "1", "", "", "")) << a->LastError();
  TNyAffinity* old = Make("pwold");
  EXPECT_FALSE(AffinityLogin(old, "1", "", "", ""));
}

TEST_F(AffinityTest, ListEntryWithCredentialsLogsInWithoutDialog) {
  Account("salt=abcdefgh");
  // No password of its own: the credentials come from the list entry, after the address and
  // separated by '/', so no dialog is needed.
  auto* a = Make("auto", "");
  a->SetAuthority("main=127.0.0.1:" + std::to_string(Peer.Port()) + "/jan/" + kPw);
  AffinityLoginDialog(a, "");
  EXPECT_TRUE(a->Authenticated()) << a->LastError();
  EXPECT_TRUE(dialogs.shown().empty());
  std::string cn;
  // The last server kept in the settings is address and port, without the list name or the
  // credentials.
  nyReadLruCN(cn);
  EXPECT_EQ(cn, "127.0.0.1:" + std::to_string(Peer.Port()));
}

TEST_F(AffinityTest, DefaultLoginFromAServerListThenLogout) {
  Account("salt=abcdefgh");
  // No default affinity exists yet, so the link state is false.
  EXPECT_FALSE(nyDefaultAffinityLinkState());
  ASSERT_TRUE(nyDefaultAffinityLogin("main=127.0.0.1:" + std::to_string(Peer.Port()) + "/jan/" + kPw));
  TNyAffinity* a = nyFindAffinity("default", true);
  ASSERT_NE(a, nullptr);
  // Found rather than made here, so its handle is added for TearDown.
  Made_.push_back(a->GetHandle());
  EXPECT_TRUE(dialogs.shown().empty());
  EXPECT_TRUE(nyDefaultAffinityLinkState());
  // The login name and server come from the list entry.
  EXPECT_EQ(nyAffinityLoginName(), "jan");
  EXPECT_EQ(nyAffinityServer(), "127.0.0.1");
  EXPECT_TRUE(nyDefaultAffinityLogin("ignored"));  // exists: no second login
  nyDefaultAffinityLogout();
  // Waits until the logout entry arrives; the loop body is empty.
  while (Peer.Wait("login").F["kind"] != "logout") {
  }
}

TEST_F(AffinityTest, LogSendsUnixMillisecondsAndCutTags) {
  Account("salt=abcdefgh");
  TNyAffinity* a = Make("lg");
  a->SetAuthenticated(true);
  ASSERT_TRUE(a->Authenticated());
  const double t0 = 46000.5, t1 = 46000.75;
  // tag1 is 80 characters, tag2 and tag4 are empty.
  a->Log("info", "some event", t0, t1, std::string(80, 'x'), "", "t3", "", Doc("<d><v>1</v></d>"));
  auto l = Peer.Wait("log");
  // Before the first clock sample the times go as they are.
  EXPECT_EQ(l.F["start"], "U" + std::to_string(nyDateTimeToUnixMs(t0)));
  EXPECT_EQ(l.F["end"], "U" + std::to_string(nyDateTimeToUnixMs(t1)));
  // The space in the event name becomes '_', tag1 is cut to 64 characters, and an empty tag is
  // left out of the entry.
  EXPECT_EQ(l.F["event"], "some_event");
  EXPECT_EQ(l.F["tag1"], std::string(64, 'x'));
  EXPECT_EQ(l.F["tag3"], "t3");
  EXPECT_EQ(l.F.count("tag2"), 0u);
  EXPECT_EQ(l.F["data"], "1");
}

TEST_F(AffinityTest, FailingListEntryRetriesOnExpiryAndAsksAfterOk) {
  Account("salt=abcdefgh");
  auto* a = Make("retry", "");
  a->SetAuthority("main=127.0.0.1:" + std::to_string(Peer.Port()) + "/jan/wrong");
  // The first timed box expires (mrNone) and the entry is tried again; OK on the second stops
  // retrying and opens the login dialog, shown with "Bad login" and cancelled.
  dialogs.expect(DialogKind::TimedOk, std::string("Spojení se nezdařilo"_cp), {mrNone, ""});  // expired: again
  dialogs.expect(DialogKind::TimedOk, std::string("Spojení se nezdařilo"_cp), {mrOk, ""});    // OK: the dialog asks
  dialogs.expect(DialogKind::Login, "Bad login", {mrCancel, ""});
  AffinityLoginDialog(a, "");
  EXPECT_FALSE(a->Authenticated());
  int fails = 0;
  // Keeps waiting until two failures are seen, even if the peer has not recorded them yet, and
  // drains whatever else is there.
  while (Peer.Has("login") || fails < 2)
    if (Peer.Wait("login").F["result"] == "fail") ++fails;
  EXPECT_EQ(fails, 2);
  // The timed box names the failure but never the entry's password.
  for (const auto& r : dialogs.shown()) EXPECT_EQ(r.Text.find("wrong"), std::string::npos) << r.Text;
}

TEST_F(AffinityTest, DialogLoginToAPlainServerThenAFailureCaption) {
  Account("salt=abcdefgh");
  // No password, so the dialog is the only source of credentials.
  TNyAffinity* a = Make("dlg", "");
  const std::string server = "127.0.0.1:" + std::to_string(Peer.Port());
  DialogAnswer wrong{mrOk, ""};
  wrong.Fields = {{"user", "jan"}, {"password", "bad"}, {"server", server}};
  DialogAnswer right{mrOk, ""};
  right.Fields = {{"user", "jan"}, {"password", kPw}, {"server", server}};
  dialogs.expect(DialogKind::Login, "", wrong);
  // The second dialog shows "Bad login" and is answered with the right password.
  dialogs.expect(DialogKind::Login, "Bad login", right);
  AffinityLoginDialog(a, "");
  EXPECT_TRUE(a->Authenticated()) << a->LastError();
  // The authority becomes the server typed in the dialog.
  EXPECT_EQ(a->Authority(), server);
  ASSERT_EQ(dialogs.shown().size(), 2u);
  // The first dialog is filled with the server but has no password field.
  EXPECT_EQ(dialogs.shown()[0].Fields.at("server"), server);
  EXPECT_EQ(dialogs.shown()[0].Fields.count("password"), 0u);
}

// A wrong password brings the dialog back with the whole server list and the
// user's choice selected; until the first login has ended the desktop has no
// login, so its indicator shows none while the connection is already up.
TEST_F(AffinityTest, WrongPasswordKeepsTheListAndTheDesktopSeesNoLoginYet) {
  Account("salt=abcdefgh");
  const std::string at = "127.0.0.1:" + std::to_string(Peer.Port());
  // Wraps the scripted dialogs and notes, each time one is shown, whether the desktop has an
  // affinity and whether "default" is connected, then passes the request on.
  struct Watching final : IDialogs {
    IDialogs* Inner = nullptr;
    std::vector<bool> DesktopHadLogin, Connected;
    DialogAnswer show(const DialogRequest& R) override {
      DesktopHadLogin.push_back(nyDesktopAffinity() != nullptr);
      TNyAffinity* a = nyFindAffinity("default", false);
      Connected.push_back(a && a->Connected());
      return Inner->show(R);
    }
  } watching;
  watching.Inner = &dialogs;
  // The services are dropped and installed again so that the wrapper receives the dialogs.
  scoped.reset();
  ui.Dialogs = &watching;
  scoped = std::make_unique<ScopedUiServices>(ui);
  DialogAnswer wrong{mrOk, ""};
  wrong.Fields = {{"user", "jan"}, {"password", "bad"}, {"server", "backup"}};
  DialogAnswer right{mrOk, ""};
  right.Fields = {{"user", "jan"}, {"password", kPw}, {"server", "backup"}};
  dialogs.expect(DialogKind::Login, "", wrong);
  dialogs.expect(DialogKind::Login, "Bad login", right);
  // The list has two entries; both answers choose "backup", the entry on the peer.
  TNyAffinity* a = nyCreateAffinity("default", "main=127.0.0.1:1;backup=" + at, true);
  ASSERT_NE(a, nullptr);
  Made_.push_back(a->GetHandle());
  EXPECT_TRUE(a->Authenticated()) << a->LastError();
  ASSERT_EQ(dialogs.shown().size(), 2u);
  const DialogRequest& again = dialogs.shown()[1];
  // The entry names are joined with newlines, and the chosen entry is index 1, counting from 0.
  EXPECT_EQ(again.Fields.at("servers"), "main\nbackup");
  EXPECT_EQ(again.Fields.at("server-index"), "1");
  EXPECT_EQ(again.Fields.at("server"), "backup");
  // At the first dialog nothing is connected; at the second the failed proof has already connected
  // to backup, yet the desktop sees no login until the first login has ended.
  EXPECT_EQ(watching.Connected, (std::vector<bool>{false, true}));
  EXPECT_EQ(watching.DesktopHadLogin, (std::vector<bool>{false, false}));
  EXPECT_EQ(nyDesktopAffinity(), a);
  EXPECT_TRUE(nyDefaultAffinityLinkState());
}

TEST_F(AffinityTest, CancelledDialogLeavesNoAffinity) {
  dialogs.expect(DialogKind::Login, "", {mrCancel, ""});
  // A cancelled dialog creates nothing and leaves nothing to find.
  EXPECT_EQ(nyCreateAffinity("x", "127.0.0.1:1", true), nullptr);
  EXPECT_EQ(nyFindAffinity("x", false), nullptr);
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].Fields.at("heading"), std::string("Přihlášení k serveru"_cp));
}

}  // namespace
}  // namespace ny
