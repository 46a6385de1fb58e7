// The form, tree and tree-menu dialogs as the unit NyDlg offers them: the
// script declarations with their var arguments and the context, the
// wait-cursor bracket (also when the dialog raises), dlgForm's answer, and
// the error without widgets. The window itself is faked here (the widget
// tests show the real one).
#include <gtest/gtest.h>

#include "common/nyCommonWait.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/shell/nyDlg.h"
#include "desktop/shell/nyFormDlgs.h"
#include "desktop/tree/nyTreeDlgs.h"
#include "desktop/tree/nyTreeMenuDlgs.h"
#include "documents/nyDocuments.h"
#include "platform/core/Exceptions.h"
#include "scripting/nyModules.h"
#include "scripting/nyScripts.h"
#include "scripting/nySeScripts.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;

// Every test starts with InitCommonWait, and the destructor resets the three runners to nullptr
// before DoneCommonWait. A runner installed by one test captures that test's locals by reference,
// so the reset keeps it from being called after those locals are gone.
struct ViewDlgEntries : ::testing::Test {
  ViewDlgEntries() { InitCommonWait(); }
  ~ViewDlgEntries() override {
    TreeDialogRunner() = nullptr;
    FormDialogRunner() = nullptr;
    TreeMenuRunner() = nullptr;
    DoneCommonWait();
  }
};

TEST_F(ViewDlgEntries, WithoutWidgetsTheyRaiseAndTheCursorStays) {
  const int depth = nyWaitCursorDepth();
  std::string p, v;
  // No runner is installed, so each entry raises its own message. The depth check after these
  // calls shows that an entry which raises does not leave the wait cursor raised.
  EXPECT_EQ(ErrorOf([&] { dlgModalTree(nullptr, nullptr, p, v); }), "Tree dialogs are not available");
  EXPECT_EQ(ErrorOf([&] { dlgModalForm(nullptr, nullptr); }), "Form dialogs are not available");
  EXPECT_EQ(ErrorOf([&] { dlgTreeSelect("x", nullptr, v); }), "Tree dialogs are not available");
  EXPECT_EQ(nyWaitCursorDepth(), depth);
}

TEST_F(ViewDlgEntries, BracketHoldsWhileTheDialogIsUpAndAfterAnError) {
  const int depth = nyWaitCursorDepth();
  int inside = -1;
  // This runner records the cursor depth it sees and then throws. The test expects depth + 1
  // inside the runner and depth afterwards, so dlgModalTreeWithin raises the cursor around the
  // runner and lowers it again on the error path too.
  TreeDialogRunner() = [&](TNyDocument*, TNyDocument*, std::string&, std::string&, TNyModule*) -> int {
    inside = nyWaitCursorDepth();
    throw Exception("Missing nonterminal-caption");
  };
  std::string p, v;
  EXPECT_EQ(ErrorOf([&] { dlgModalTreeWithin(nullptr, nullptr, p, v, nullptr); }), "Missing nonterminal-caption");
  EXPECT_EQ(inside, depth + 1);
  EXPECT_EQ(nyWaitCursorDepth(), depth);
  // The routine without the bracket (the desktop's information form).
  FormDialogRunner() = [&](TNyDocument*, TNyDocument*, TNyModule*) {
    inside = nyWaitCursorDepth();
    return 1;
  };
  // The runner's 1 comes back unchanged, and the depth seen inside equals the outer depth, so this
  // routine adds no level.
  EXPECT_EQ(nyFormDialog(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(inside, depth);
}

TEST_F(ViewDlgEntries, ScriptsReachTheDialogsWithVarArgumentsAndContext) {
  // The document class is registered and the script, module and dialog units are set up before the
  // script source is compiled. Only the modules and scripts are torn down at the end.
  RegisterNyClasses({&TNyDocument::StaticClassInfo()});
  InitSeScripts();
  InitModules();
  InitDlgs();
  std::vector<std::string> calls;
  // This runner writes Path and Value back. Because the script passes p and v as var arguments,
  // the second call already sees '/cat/item' and 'A1', as the second entry of the expected calls
  // shows.
  TreeDialogRunner() = [&](TNyDocument* P, TNyDocument* D, std::string& Path, std::string& Value, TNyModule* C) {
    calls.push_back("tree " + Path + " " + Value + " " + (C ? C->Name() : "nil") + " " + (P && D ? "docs" : "-"));
    Path = "/cat/item";
    Value = "A1";
    return 4;
  };
  // The runner gives 2 with a context and 1 without one. The expected "form 1 2" means that
  // dlgForm and dlgModalForm both pass nil, that dlgModalFormWithin passes Caller, and that
  // dlgForm turns a 1 into True.
  FormDialogRunner() = [&](TNyDocument*, TNyDocument*, TNyModule* C) {
    calls.push_back(std::string("form ") + (C ? C->Name() : "nil"));
    return C ? 2 : 1;
  };
  TreeMenuRunner() = [&](const std::string& Caption, TNyDocument*, std::string& Value) {
    calls.push_back("menu " + Caption);
    Value = "b";
    return 1;
  };
  auto* owner = new TNyModule(NyUnownedOwner);
  owner->SetName("Caller");
  auto* s = static_cast<TNySeScript*>(nyNewScript(owner));
  s->SetSource(
      "program P;\nuses NyModule, NyDocument, NyDlg;\n"
      "var Doc1: TNyDocument; Caller: TNyModule;\n"
      "function Run: String; export;\n"
      "var d: TNyDocument; p, v, m: String; r1, r2: Integer; c: TNyModule;\n"
      "begin\n"
      "  d := Doc1;\n"
      "  c := Caller;\n"
      "  p := 'item'; v := 'X';\n"
      "  r1 := dlgModalTree(d, d, p, v);\n"
      "  r2 := dlgModalTreeWithin(d, d, p, v, c);\n"
      "  Result := IntToStr(r1) + ' ' + IntToStr(r2) + ' ' + p + ' ' + v;\n"
      "  if dlgForm(d, d) then Result := Result + ' form';\n"
      "  Result := Result + ' ' + IntToStr(dlgModalForm(d, d)) + ' ' + IntToStr(dlgModalFormWithin(d, d, c));\n"
      "  m := 'a';\n"
      "  if dlgTreeSelect('Volba', d, m) then Result := Result + ' ' + m;\n"
      "end;\n"
      "begin end.");
  // The program's main block runs first. Doc1 and Caller are then bound to the local document and
  // the owner module before Run is called.
  s->RunToEnd();
  TNyDocument doc(NyUnownedOwner);
  s->SetGlobal("Doc1", &doc);
  s->SetGlobal("Caller", owner);
  TNyVariant out = TNyVariant::OfString("");
  s->CallFunction("Run", out, {});
  // Trace: r1 = r2 = 4 from the tree runner, and p and v are the values it wrote back. " form"
  // follows because dlgForm got 1, then come 1 and 2 from the two form calls, and " b" because the
  // menu runner returned 1 and set m to "b".
  EXPECT_EQ(out.Str, "4 4 /cat/item A1 form 1 2 b");
  EXPECT_EQ(calls, (std::vector<std::string>{"tree item X nil docs", "tree /cat/item A1 Caller docs", "form nil",
                                             "form nil", "form Caller", "menu Volba"}));
  TObject::Free(owner);
  DoneModules();
  DoneSeScripts();
}

}  // namespace
}  // namespace ny
