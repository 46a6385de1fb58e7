/*
 * Keeps one replaceable, process-wide runner for the tree dialog, and wraps it so a selection runs
 * with the wait-cursor level pushed and copies the chosen value out only when the runner answers
 * 1.
 */
#include "desktop/tree/nyTreeMenuDlgs.h"

#include "common/nyCommonWait.h"
#include "platform/core/Exceptions.h"

namespace ny {

TNyTreeMenuRunner& TreeMenuRunner() {
  static TNyTreeMenuRunner r;
  return r;
}

bool dlgTreeSelect(const std::string& Caption, TNyDocument* Definition, std::string& Value) {
  if (!TreeMenuRunner()) throw Exception("Tree dialogs are not available");
  struct Bracket {
    Bracket() { nyWaitCursorPush(); }
    ~Bracket() { nyWaitCursorPop(); }
  } bracket;
  std::string chosen;
  if (TreeMenuRunner()(Caption, Definition, chosen) != 1) return false;
  Value = chosen;
  return true;
}

}  // namespace ny
