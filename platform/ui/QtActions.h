// The toolkit's peer of the class library's actions: one QAction per action
// (made on first use, deleted with the action, which takes it off every menu
// and tool bar that shows it), kept in step with the action's caption, hint,
// enabled, visible and checked state and shortcuts; triggering it executes
// the action.
//
// An action list is attached to its host widget: every action of the list,
// now and later, is added to the host, so its shortcuts work without a menu
// item. A view's list acts only while the focus is inside its host (three
// docked views with Ctrl+F4 each: the focused one closes); the main window's
// list acts window-wide. When a view's shortcut and a window-wide one clash,
// the view's wins.
//
// The idle update (UpdateActionsIdle) looks at the actions only while a
// window that hosts a list is shown, or a popup menu is open.
//
// Main thread only.
#pragma once

#include <QKeySequence>

#include "platform/ui/Actions.h"

class QAction;
class QWidget;

namespace ny {

// The key sequence of a shortcut value; an empty sequence for 0 or a key the
// toolkit has no name for.
QKeySequence ShortCutToKeySequence(TShortCut S);

// The QAction of A, made on first use.
QAction* QtActionOf(TBasicAction* A);

// Adds the QAction of every action of List (and of each one that joins
// later) to Host; an action that leaves the list leaves the host. WindowWide:
// the shortcuts act in Host's whole window, else only with the focus inside
// Host. Attaching the list again moves it to the new host.
void AttachActionList(TActionList* List, QWidget* Host, bool WindowWide);
// Takes the list's actions off its host.
void DetachActionList(TActionList* List);

}  // namespace ny
