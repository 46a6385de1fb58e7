/*
 * Builds actions from table rows. MakeActions hands each row to MakeAction, which creates the
 * action under the table's owner, converts its UTF-8 texts to the code page and resolves its image
 * and category. MakeAction then wraps Execute and the update rule into the action's events and
 * appends the action to the table's list. EnabledWhen, CheckedWhen and ShownWhen make update rules
 * that ask their predicate on each update.
 */
#include "desktop/frames/nyActionTables.h"

#include <utility>

#include "common/nyCommonTrace.h"
#include "documents/nyImages.h"
#include "platform/core/Exceptions.h"
#include "platform/ui/UiServices.h"
#include "platform/text/Cp1250.h"

namespace ny {

TNyActionRule EnabledWhen(std::function<bool()> When) {
  return [When = std::move(When)](TAction& A) { A.SetEnabled(When()); };
}

TNyActionRule CheckedWhen(std::function<bool()> When) {
  return [When = std::move(When)](TAction& A) { A.SetChecked(When()); };
}

TNyActionRule ShownWhen(std::function<bool()> When) {
  return [When = std::move(When)](TAction& A) {
    // When is asked once, so visible and enabled always agree.
    const bool on = When();
    A.SetVisible(on);
    A.SetEnabled(on);
  };
}

// A null or empty text gives 0, which MakeAction treats as no shortcut.
TNyActionKey::TNyActionKey(const char* Text) : Value(Text && *Text ? TextToShortCut(Text) : 0) {}

TAction* MakeAction(const TNyActionTable& Table, const TNyActionDef& Row) {
  auto* a = new TAction(Table.Owner);
  if (*Row.Name) a->SetName(Row.Name);
  if (*Row.Caption) a->SetCaption(Utf8ToCp1250(Row.Caption));
  if (*Row.Hint) a->SetHint(Utf8ToCp1250(Row.Hint));
  if (Row.Key.Value) a->SetShortCut(Row.Key.Value);
  if (*Row.Secondary) a->SecondaryShortCuts().Add(Row.Secondary);
  if (*Row.Image) {
    TNyImageServer* images = ImageServer();
    // Without an image server the action gets index -1.
    a->SetImageIndex(images ? images->GetImageIndex(Row.Image) : -1);
  }
  // The row's category wins. For example, row "" with table "Edit" gives "Edit", and both empty
  // leave the category unset.
  if (const char* c = *Row.Category ? Row.Category : Table.Category; *c) a->SetCategory(c);
  a->SetEnabled(Row.Enabled);
  a->SetVisible(Row.Visible);
  if (Row.Execute) a->OnExecute = [Do = Row.Execute](TObject*) { Do(); };
  // The row's rule wins over the table's. It is copied into the handler because the
  // initializer_list rows are gone once MakeActions returns.
  if (const TNyActionRule& rule = Row.Update ? Row.Update : Table.Update)
    a->OnUpdate = [a, rule](TObject*) { rule(*a); };
  a->SetActionList(Table.List);
  if (Row.Into) *Row.Into = a;
  return a;
}

void MakeActions(const TNyActionTable& Table, std::initializer_list<TNyActionDef> Rows) {
  for (const TNyActionDef& row : Rows) MakeAction(Table, row);
}

void RunPrintCommand(const std::function<void()>& Print) {
  try {
    Print();
  } catch (const EPrinter& e) {
    nyTrace("Not printed: " + e.Message);
    DialogRequest r;
    r.Kind = DialogKind::Warning;
    r.Text = Utf8ToCp1250("Není k dispozici žádná tiskárna, na které by bylo možné tisknout.");
    Ui().Dialogs->show(r);
  }
}

}  // namespace ny
