// Small helpers shared by the script dialogs' Qt views (nyDlgViews.h).
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <string>

#include "platform/text/Cp1250.h"
#include "platform/ui/UiServices.h"

namespace ny::dlgview {

// "OK" (default) and "Storno" (Esc) in a button box; OK accepts unless
// OkAccepts is false (the caller connects it then).
inline QDialogButtonBox* OkCancel(QDialog* D, bool OkAccepts = true) {
  auto* box = new QDialogButtonBox(D);
  QPushButton* ok = box->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("OkButton");
  QPushButton* cancel = box->addButton("Storno", QDialogButtonBox::RejectRole);
  cancel->setObjectName("CancelButton");
  ok->setDefault(true);
  if (OkAccepts) QObject::connect(box, &QDialogButtonBox::accepted, D, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, D, &QDialog::reject);
  return box;
}

inline QPushButton* OkButton(QDialogButtonBox* Box) { return Box->findChild<QPushButton*>("OkButton"); }

inline long long IntField(const DialogRequest& R, const char* Name, long long Default = 0) {
  const std::string s = FieldOf(R.Fields, Name);
  if (s.empty()) return Default;
  return std::stoll(s);
}

}  // namespace ny::dlgview
