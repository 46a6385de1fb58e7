// Actions made from a table: each row describes one action (its name,
// caption, hint, shortcut, image, category, start state, what it does and
// how its update sets it), and MakeActions makes them in row order into one
// action list. Every form, frame and window that has actions of its own
// makes them this way.
//
//   MakeActions({this, ActionList1}, {
//       {.Into = &OkAction, .Name = "OkAction", .Caption = "OK", .Hint = "Potvrdit a ukončit",
//        .Key = kVkReturn, .Execute = [this] { Done(); }, .Update = EnabledWhen([this] { return Ready(); })},
//       ...});
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "platform/ui/Actions.h"

namespace ny {

// An action's update: run by its OnUpdate with the action itself.
using TNyActionRule = std::function<void(TAction& A)>;

// The usual updates: the action is enabled, checked, or shown (visible and
// enabled) while When answers true.
TNyActionRule EnabledWhen(std::function<bool()> When);
TNyActionRule CheckedWhen(std::function<bool()> When);
TNyActionRule ShownWhen(std::function<bool()> When);

// A shortcut, written as a menu text ("Ctrl+Alt+X", "PgDn") or as a value
// (scCtrl | 'H'); none by default.
struct TNyActionKey {
  TNyActionKey() = default;
  TNyActionKey(const char* Text);
  TNyActionKey(int AValue) : Value(AValue) {}
  std::int32_t Value = 0;
};

// One row of an action table. Caption and hint are UTF-8 (the action gets
// them in the system's code page); '' leaves a text unset.
struct TNyActionDef {
  // Where the made action is kept (nullptr: only in the list).
  TAction** Into = nullptr;
  const char* Name = "";
  const char* Caption = "";
  const char* Hint = "";
  TNyActionKey Key = {};
  // A further shortcut, as a menu text.
  const char* Secondary = "";
  // The image server's name of its image.
  const char* Image = "";
  // '' : the table's category.
  const char* Category = "";
  // The start state.
  bool Enabled = true;
  bool Visible = true;
  std::function<void()> Execute = {};
  // Empty: the table's update.
  TNyActionRule Update = {};
};

// What every row of a table shares.
struct TNyActionTable {
  TComponent* Owner;   // owns the actions
  TActionList* List;   // they join it in row order
  const char* Category = "";
  // The update of every row that has none of its own.
  TNyActionRule Update = {};
};

// Makes the action of Row (owned by Table.Owner, last in Table.List) and
// keeps it in Row.Into.
TAction* MakeAction(const TNyActionTable& Table, const TNyActionDef& Row);
// Makes one action per row, in row order.
void MakeActions(const TNyActionTable& Table, std::initializer_list<TNyActionDef> Rows);

// A print command's execute: runs Print; a missing printer (EPrinter) is
// no fault of the program and is told to the user in a warning box rather
// than reported as an error.
void RunPrintCommand(const std::function<void()>& Print);

}  // namespace ny
