// The script unit NyDlg (TNyDlg): the dialogs of nyDlgs.h, and the form,
// tree and text dialogs of the rooms above them, in the order scripts see
// them. It stands in the shell because it gathers the dialogs of every room.
#pragma once

#include <string>

#include "common/nyObjects.h"

namespace ny {

class TNyDlg : public TNyObject {
  NY_OBJECT(TNyDlg)
 public:
  explicit TNyDlg(TComponent* AOwner) : TNyObject(AOwner) {}
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits();
};

// The unit's start-up (registers TNyDlg) and end.
void InitDlgs();
void DoneDlgs();

}  // namespace ny
