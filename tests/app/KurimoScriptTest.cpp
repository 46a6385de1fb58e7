// The program's unit table gives nyscript the unit NyKurimo: a script sends a
// job to a data server (the scripted peer on 127.0.0.1, which echoes it) and
// writes the reply.
#include <gtest/gtest.h>

#include "app/nyUnits.h"
#include "common/nyCommonSwitches.h"
#include "platform/loop/HeadlessLoop.h"
#include "tests/comms/KurimoPeer.h"
#include "tools/nyscript_lib.h"

namespace ny {
namespace {

TEST(ProgramUnits, ScriptsSendDataServerJobs) {
  test::KurimoPeer peer;
  peer.Command("echo 1");
  nyKeepStartingFolder();
  HeadlessLoop loop;
  SetMainEventLoop(&loop);
  InitUnits();
  const std::string source =
      "program P;\r\nuses NyKurimo;\r\nvar O: TComponent; Q, D: TNyDocument; E: String; B: String;\r\n"
      "begin\r\n"
      "  O := TComponent.Create(nil);\r\n"
      "  Q := TNyDocument.Create(O); D := TNyDocument.Create(O);\r\n"
      "  Q.XmlString := '<request><server>127.0.0.1</server><port>" + std::to_string(peer.Port()) +
      "</port><timeout>5000</timeout><job _select=\"echo\"><text>Dobr\xFD den</text></job></request>';\r\n"
      "  E := nyKurimoRequest(Q, D);\r\n"
      "  WriteLn('[' + E + '] ' + D.XXmlString);\r\n"
      "  E := nyKurimoRequest2('nobody', 'C', Q, D, 0);\r\n"
      "  WriteLn(E);\r\n"
      "  E := nyKurimoRequestBinary('nobody', 'C', Q, 0, B);\r\n"
      "  WriteLn(E + '|' + B + '|' + IntToStr(DefaultKurimoTimeout));\r\n"
      "  O.Free;\r\n"
      "end.";
  TNyScriptRun run;
  run.Source = source;
  run.ModuleName = "job";
  const TNyScriptResult r = NyRunScript(run);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out,
            "[] <job _select=\"echo\"><text>Dobr\xFD den</text></job>\n"
            "Unknown kurimo affinity \"nobody\"\n"
            "Cannot find affinity nobody||20000\n");
  DoneUnits();
  SetMainEventLoop(nullptr);
}

}  // namespace
}  // namespace ny
