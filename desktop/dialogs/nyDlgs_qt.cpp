/*
 * Builds the Qt views for three kinds of dialog request: the message box, the colour picker and
 * the file chooser. Each view reads the request's string fields, runs its dialog through
 * ExecDialog, and returns a DialogAnswer with a result code and string fields. kViews pairs each
 * DialogKind with its view function. InstallDlgViews registers every pair and the edit-text hook,
 * and RemoveDlgViews sets each of them back to null.
 */
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common/nyCommonText.h"
#include "common/nyHooks.h"
#include "desktop/dialogs/nyDlgViews.h"
#include "desktop/dialogs/nyDlgs.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtUiServices.h"

namespace ny {

// Every view here runs its dialog through ModalHost::run, and the value it returns is whatever run
// hands back from the lambda, which is exec's result or the argument given to done().
int ExecDialog(QDialog& Dialog) {
  return ModalHost::run([&] { return Dialog.exec(); });
}

namespace {

// Types without their own case, including any unknown number, get the question icon.
QStyle::StandardPixmap IconOf(int Type) {
  switch (Type) {
    case dtWarning: return QStyle::SP_MessageBoxWarning;
    case dtError: return QStyle::SP_MessageBoxCritical;
    case dtInformation: return QStyle::SP_MessageBoxInformation;
    default: return QStyle::SP_MessageBoxQuestion;
  }
}

}  // namespace

// The message box: our own buttons, each ending the box with its db* value;
// Esc and the close box end it with 0 (dbCancel for the model); Help ends
// nothing (there is no help to show).
DialogAnswer ShowMessageView(const DialogRequest& R) {
  QDialog box(QApplication::activeWindow());
  box.setWindowTitle(ToQt(R.Caption));
  auto* outer = new QVBoxLayout(&box);
  auto* top = new QHBoxLayout;
  // A missing or non-numeric "type" field parses as 0 because strtol is used without error
  // checking.
  const int type = static_cast<int>(std::strtol(FieldOf(R.Fields, "type").c_str(), nullptr, 10));
  // A dtCustom box shows only the text, with no icon column.
  if (type != dtCustom) {
    auto* icon = new QLabel(&box);
    icon->setObjectName("Icon");
    // The icon's size comes from the current style's message-box metric, so it follows the theme.
    const int side = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    icon->setPixmap(box.style()->standardIcon(IconOf(type), nullptr, &box).pixmap(side, side));
    icon->setAlignment(Qt::AlignTop);
    top->addWidget(icon);
  }
  auto* text = new QLabel(ToQt(R.Text), &box);
  text->setObjectName("Prompt");
  // Plain text, so any markup in the message is shown as written and not rendered.
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(text, 1);
  outer->addLayout(top);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  const auto buttons = MessageButtons(R.Buttons);
  QPushButton* def = nullptr;
  for (const auto& b : buttons) {
    auto* p = new QPushButton(ToQt(b.Caption), &box);
    // Object names follow the answer value ("Button" plus the number), so each button can be found
    // by its answer.
    p->setObjectName(QString("Button%1").arg(b.Answer));
    // Auto-default is off so that Enter triggers only the one button made default below, not
    // whichever button has focus.
    p->setAutoDefault(false);
    row->addWidget(p);
    // Help gets no handler, so clicking it leaves the box open.
    if (b.Answer != dbHelp) {
      const int answer = static_cast<int>(b.Answer);
      // The answer is captured by value; the box is captured by reference, which holds because the
      // lambda can only fire while exec runs.
      QObject::connect(p, &QPushButton::clicked, &box, [&box, answer] { box.done(answer); });
    }
    // The first OK or Yes button becomes the default.
    if (!def && (b.Answer == dbOK || b.Answer == dbYes)) def = p;
  }
  // With no OK or Yes button, the first push button findChild returns becomes the default instead,
  // and that may be any of the buttons, Help included.
  if (!def) def = box.findChild<QPushButton*>();
  if (def) {
    def->setDefault(true);
    def->setFocus();
  }
  outer->addLayout(row);
  DialogAnswer a;
  a.Result = ExecDialog(box);
  if (a.Result == QDialog::Rejected) a.Result = static_cast<int>(dbCancel);
  return a;
}

// Qt's colour dialog, with the colour as $00BBGGRR.
DialogAnswer ShowColorView(const DialogRequest& R) {
  // The field is decimal and holds the colour as red in the low byte, then green, then blue; the
  // top byte is ignored. For example, 16711680 (0xFF0000) opens the dialog on pure blue.
  const auto v = static_cast<unsigned>(std::strtoul(FieldOf(R.Fields, "color").c_str(), nullptr, 10));
  QColorDialog dlg(QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF), QApplication::activeWindow());
  // Forces Qt's own widget dialog instead of the platform's.
  dlg.setOption(QColorDialog::DontUseNativeDialog);
  DialogAnswer a;
  a.Result = ExecDialog(dlg) == QDialog::Accepted ? mrOk : mrCancel;
  if (a.Result == mrOk) {
    const QColor c = dlg.currentColor();
    // Packed back in the same layout: red 255, green 128, blue 0 gives 255 | 32768 = 33023.
    a.Fields["color"] = std::to_string(static_cast<unsigned>(c.red()) | (static_cast<unsigned>(c.green()) << 8) |
                                       (static_cast<unsigned>(c.blue()) << 16));
  }
  return a;
}

// Qt's own file dialog; paths stay native.
DialogAnswer ShowFileView(const DialogRequest& R) {
  QFileDialog dlg(QApplication::activeWindow(), ToQt(R.Caption));
  dlg.setOption(QFileDialog::DontUseNativeDialog);
  // Open and Save both come here, and R.Kind picks the mode.
  const bool save = R.Kind == DialogKind::SaveFile;
  dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (save) dlg.setFileMode(QFileDialog::AnyFile);
  else dlg.setFileMode(FieldOf(R.Fields, "multiselect") == "1" ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  const std::string filter = FieldOf(R.Fields, "filter");
  // The filter text goes unchanged to Qt's name-filter syntax.
  if (!filter.empty()) dlg.setNameFilter(ToQt(filter));
  const std::string suffix = FieldOf(R.Fields, "default-suffix");
  // The default suffix applies only when saving.
  if (save && !suffix.empty()) dlg.setDefaultSuffix(ToQt(suffix));
  const std::string dir = FieldOf(R.Fields, "initial-dir");
  if (!dir.empty()) dlg.setDirectory(ToQt(dir));
  const std::string name = FieldOf(R.Fields, "filename");
  if (!name.empty()) dlg.selectFile(ToQt(name));
  DialogAnswer a;
  a.Result = ExecDialog(dlg) == QDialog::Accepted ? mrOk : mrCancel;
  if (a.Result == mrOk) {
    const QStringList files = dlg.selectedFiles();
    // The answer is "count" plus "filename.0" through "filename.N-1"; for two files that is count
    // "2", filename.0 and filename.1.
    a.Fields["count"] = std::to_string(files.size());
    for (qsizetype i = 0; i < files.size(); ++i) a.Fields["filename." + std::to_string(i)] = FromQt(files[i]);
  }
  return a;
}

namespace {
// Each view function is paired with the kind it serves; ShowFileView appears twice because it
// reads the kind itself.
const struct {
  DialogKind Kind;
  DialogAnswer (*View)(const DialogRequest&);
} kViews[] = {{DialogKind::Message, ShowMessageView},         {DialogKind::TimedOk, ShowTimedOkView},
              {DialogKind::Date, ShowDateView},               {DialogKind::DateTime, ShowDateTimeView},
              {DialogKind::Color, ShowColorView},             {DialogKind::Icon, ShowIconView},
              {DialogKind::RadioSelect, ShowRadioSelectView}, {DialogKind::ChangePassword, ShowChangePwdView},
              {DialogKind::Login, ShowLoginView},             {DialogKind::OpenFile, ShowFileView},
              {DialogKind::SaveFile, ShowFileView}};
}  // namespace

void InstallDlgViews() {
  // Registers every pair in kViews, then sets the edit-text dialog hook.
  for (const auto& v : kViews) SetDialogView(v.Kind, v.View);
  Hooks().EditTextDialogHook = &nyEditTextDialog;
}

void RemoveDlgViews() {
  // Clears the same kinds that InstallDlgViews set, so the two stay symmetric.
  for (const auto& v : kViews) SetDialogView(v.Kind, nullptr);
  Hooks().EditTextDialogHook = nullptr;
}

}  // namespace ny
