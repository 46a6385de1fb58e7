// The database login window against a private Firebird server: the window
// appears only when the server refuses a connection without a password.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "common/nyCommonSystem.h"
#include "common/nyHooks.h"
#include "comms/nyDbs.h"
#include "comms/nyLoginDialogs.h"
#include "platform/text/Cp1250.h"
#include "tests/comms/FbServer.h"
#include "tests/platform/db/FbTestEnv.h"

NY_FB_LEAK_SUPPRESSIONS

namespace ny {
namespace {

class DbLoginTest : public ::testing::Test {
 protected:
  // The server is started once for every test in the suite; if the start fails, Server is left
  // null and Why keeps the reason, so each test's SetUp can report it instead of the suite failing
  // here.
  static void SetUpTestSuite() {
    test::FbTestDir();  // the client's own private folders
    Server = new test::FbServer;
    if (!Server->Start(Why)) {
      delete Server;
      Server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }

  void SetUp() override {
    // Without a running server every test stops at this point, with the reason that Start gave.
    ASSERT_NE(Server, nullptr) << Why;
    InitLoginDialogs();
    // The real window, counted.
    Hooks().DbLoginPrompt = [this](TNyDbConnection* C, TStrings& P) {
      ++Shown;
      return nyDbLoginPrompt(C, P);
    };
  }
  void TearDown() override { DoneLoginDialogs(); }

  // The next login window gets Act once it is on the screen.
  static void WhenWindowShows(std::function<void(TNyLoginDialog&)> Act) {
    // The window only appears inside the modal loop that TryConnect runs, so this timer, polling
    // every 20 ms from that loop, is what reaches it; it stops and deletes itself at the first
    // login dialog, so Act runs once.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, Act] {
      if (auto* d = dynamic_cast<TNyLoginDialog*>(QApplication::activeModalWidget())) {
        poll->stop();
        poll->deleteLater();
        Act(*d);
      }
    });
    poll->start(20);
  }

  static void Press(TNyLoginDialog& D, const char* Text) {
    // Buttons are matched by their exact text; the first match is clicked and ends the search, and
    // no match records a failure but lets the test go on.
    for (QPushButton* b : D.findChildren<QPushButton*>())
      if (b->text() == Text) return b->click();
    ADD_FAILURE() << "no button " << Text;
  }

  TNyDbConnection* Connection(const std::string& User, const std::string& Password) {
    // The last argument is what the window's heading names, as the first test checks with
    // "Databázové spojení Server".
    return Engine.FindOrCreateConnection("", "Firebird", Password, "", User, Server->Database(), "Server");
  }

  static test::FbServer* Server;
  static std::string Why;
  TNyDbEngine Engine;
  int Shown = 0;
};

test::FbServer* DbLoginTest::Server = nullptr;
std::string DbLoginTest::Why;

TEST_F(DbLoginTest, WithoutAPasswordTheWindowAsksAndOkConnects) {
  // An empty password is what makes the server refuse and the window appear.
  TNyDbConnection* c = Connection(test::FbServer::kUser, "");
  WhenWindowShows([](TNyLoginDialog& d) {
    EXPECT_EQ(FromQt(d.windowTitle()), std::string("Přihlášení"_cp));
    EXPECT_EQ(FromQt(d.Heading->text()), std::string("Databázové spojení Server"_cp));
    EXPECT_EQ(FromQt(d.UserEdit->text()), test::FbServer::kUser);
    EXPECT_EQ(d.PasswordEdit->echoMode(), QLineEdit::Password);
    d.PasswordEdit->setText(test::FbServer::kPassword);
    Press(d, "OK");
  });
  // An empty result means connected; the password typed in the window is what the server accepted.
  EXPECT_EQ(c->TryConnect(), "");
  EXPECT_TRUE(c->GetConnected());
  EXPECT_EQ(Shown, 1);
  // What was typed stays out of the connection's own settings.
  EXPECT_EQ(c->Password(), "");
  EXPECT_EQ(c->Execute("insert into t (id) values (1)"), 1);
}

TEST_F(DbLoginTest, StornoLeavesTheServersLoginError) {
  TNyDbConnection* c = Connection("", "");
  WhenWindowShows([](TNyLoginDialog& d) {
    EXPECT_EQ(FromQt(d.UserEdit->text()), nyUserName()) << "the system user stands in for an empty one";
    d.PasswordEdit->setText("typed but cancelled");
    Press(d, "Storno");
  });
  // Storno gives back the server's own refusal, and what was typed does not appear in it.
  const std::string error = c->TryConnect();
  EXPECT_EQ(Shown, 1);
  EXPECT_FALSE(c->GetConnected());
  EXPECT_NE(error.find("Your user name and password are not defined"), std::string::npos) << error;
  EXPECT_EQ(error.find("typed but cancelled"), std::string::npos);
}

TEST_F(DbLoginTest, WithAPasswordNoWindowAppears) {
  // Neither a right nor a wrong password shows the window; the wrong one fails with the server's
  // error alone.
  EXPECT_EQ(Connection(test::FbServer::kUser, test::FbServer::kPassword)->TryConnect(), "");
  const std::string wrong = Connection(test::FbServer::kUser, "wrong-one")->TryConnect();
  EXPECT_NE(wrong.find("Your user name and password are not defined"), std::string::npos) << wrong;
  EXPECT_EQ(wrong.find("wrong-one"), std::string::npos);
  EXPECT_EQ(Shown, 0);
}

}  // namespace
}  // namespace ny
