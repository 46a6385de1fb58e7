// Actions made from a table of rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/frames/nyActionTables.h"
#include "platform/text/Cp1250.h"

namespace ny {
namespace {

// Each test gets a fresh owner and action list; Ran records, in order, every handler and update
// rule that runs, and On is the flag that the rule lambdas read.
struct ActionTables : ::testing::Test {
  TComponent Owner;
  TActionList* List = new TActionList(&Owner);
  TAction* Kept = nullptr;
  std::vector<std::string> Ran;
  bool On = false;
};

TEST_F(ActionTables, RowsBecomeActionsInOrder) {
  // The table's Owner, List and Category apply to every row unless a row sets its own, as the
  // second row's "Window" does; Into receives the action made from its row, so Kept must point at
  // the first action.
  MakeActions({.Owner = &Owner, .List = List, .Category = "View"},
              {
                  {.Into = &Kept, .Name = "FirstAction", .Caption = "Zavřít", .Hint = "Zavřít okno",
                   .Key = "Ctrl+F4", .Secondary = "Shift+Ctrl+Alt+X"},
                  {.Name = "SecondAction", .Caption = "C&lose", .Key = scAlt | 0x73, .Category = "Window",
                   .Enabled = false, .Visible = false},
                  {.Name = "ThirdAction"},
              });
  // Three rows give three actions, kept in row order.
  ASSERT_EQ(List->ActionCount(), 3);
  auto* first = dynamic_cast<TAction*>(List->Actions(0));
  auto* second = dynamic_cast<TAction*>(List->Actions(1));
  auto* third = dynamic_cast<TAction*>(List->Actions(2));
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(Kept, first);
  EXPECT_EQ(first->Owner(), &Owner);
  EXPECT_EQ(first->Name(), "FirstAction");
  // The texts in the system's code page, byte for byte.
  EXPECT_EQ(first->GetCaption(), "Zav\xF8\xEDt");
  EXPECT_EQ(first->GetHint(), Utf8ToCp1250("Zavřít okno"));
  // The key text "Ctrl+F4" must give the same value as scCtrl combined with the numeric code the
  // second row passes directly.
  EXPECT_EQ(first->GetShortCut(), scCtrl | 0x73);
  // The main shortcut comes first, followed by the Secondary key text.
  EXPECT_EQ(first->AllShortCuts(), (std::vector<TShortCut>{scCtrl | 0x73, scShift | scCtrl | scAlt | 'X'}));
  EXPECT_EQ(first->GetCategory(), "View");
  EXPECT_TRUE(first->GetEnabled() && first->GetVisible());
  // A row with no image gets -1.
  EXPECT_EQ(first->GetImageIndex(), -1);

  EXPECT_EQ(second->GetCaption(), "C&lose");
  EXPECT_EQ(second->GetShortCut(), scAlt | 0x73);
  EXPECT_EQ(second->GetCategory(), "Window");
  EXPECT_FALSE(second->GetEnabled());
  EXPECT_FALSE(second->GetVisible());

  // A row with only a name gets an empty caption, shortcut 0 and no secondary shortcuts.
  EXPECT_EQ(third->GetCaption(), "");
  EXPECT_EQ(third->GetShortCut(), 0);
  EXPECT_TRUE(third->SecondaryShortCuts().GetCount() == 0);
  // Without a handler the action does nothing when run.
  EXPECT_FALSE(third->Execute());
}

TEST_F(ActionTables, HandlersAndUpdates) {
  // This table-wide rule records "table " and the action's name each time it runs, so Ran shows
  // which actions it was applied to.
  const TNyActionRule count = [this](TAction& A) { Ran.push_back("table " + A.Name()); };
  MakeActions({.Owner = &Owner, .List = List, .Update = count},
              {
                  {.Name = "Plain", .Execute = [this] { Ran.push_back("run"); }},
                  {.Name = "Enabled", .Update = EnabledWhen([this] { return On; })},
                  {.Name = "Checked", .Update = CheckedWhen([this] { return On; })},
                  {.Name = "Shown", .Update = ShownWhen([this] { return On; })},
              });
  auto at = [this](int I) { return dynamic_cast<TAction*>(List->Actions(I)); };

  // Execute returns true because a handler ran.
  EXPECT_TRUE(at(0)->Execute());
  List->UpdateActions();
  // The first row has no update of its own: the table's runs with it.
  EXPECT_EQ(Ran, (std::vector<std::string>{"table Plain", "run", "table Plain"}));
  // With On false, EnabledWhen clears Enabled, CheckedWhen clears Checked, and ShownWhen clears
  // both Visible and Enabled.
  EXPECT_FALSE(at(1)->GetEnabled());
  EXPECT_FALSE(at(2)->GetChecked());
  EXPECT_FALSE(at(3)->GetVisible());
  EXPECT_FALSE(at(3)->GetEnabled());

  // Flipping the flag has an effect only at the next UpdateActions, which runs the rules again.
  On = true;
  List->UpdateActions();
  EXPECT_TRUE(at(1)->GetEnabled());
  EXPECT_TRUE(at(2)->GetChecked());
  EXPECT_TRUE(at(3)->GetVisible());
  EXPECT_TRUE(at(3)->GetEnabled());
  // A checked rule leaves enabled and visible alone, an enabled rule leaves
  // the check.
  EXPECT_TRUE(at(2)->GetEnabled() && at(2)->GetVisible());
  EXPECT_FALSE(at(1)->GetChecked());
}

}  // namespace
}  // namespace ny
