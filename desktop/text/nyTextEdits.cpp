/*
 * Builds a TextEdit dialog request from the caller's text and hands it to whatever view
 * Ui().Dialogs holds for that kind. It copies the answer's text back only after OK in an editable
 * dialog. The two script entries are thin wrappers registered for scripts.
 */
#include "desktop/text/nyTextEdits.h"

#include "common/nyObjects.h"
#include "desktop/dialogs/nyDlgs.h"

namespace ny {

bool nyTextDialog(const std::string& Caption, std::string& S, const std::string& Ext, std::uint32_t Flags,
                  bool ReadOnly) {
  DialogRequest r;
  r.Kind = DialogKind::TextEdit;
  r.Caption = r.Text = Caption;
  r.Fields["text"] = S;
  r.Fields["extension"] = Ext;
  r.Fields["flags"] = std::to_string(Flags);
  r.Fields["read-only"] = ReadOnly ? "1" : "0";
  const DialogAnswer a = Ui().Dialogs->show(r);
  // Any result but mrOk, including mrCancel, reports false and leaves S as it was.
  if (a.Result != mrOk) return false;
  if (!ReadOnly) {
    auto it = a.Fields.find("text");
    if (it != a.Fields.end()) S = it->second;
  }
  return true;
}

bool dlgViewString(const std::string& Caption, const std::string& S, const std::string& Ext, std::uint32_t Flags) {
  // The local copy lets a const string pass through nyTextDialog's reference parameter; with
  // ReadOnly true it is never written.
  std::string copy = S;
  return nyTextDialog(Caption, copy, Ext, Flags, true);
}

bool dlgEditString(const std::string& Caption, std::string& S, const std::string& Ext, std::uint32_t Flags) {
  return nyTextDialog(Caption, S, Ext, Flags, false);
}

void RegisterTextDialogs(const TNyClassInfo& Class) {
  RegisterScriptFunction<&dlgViewString>(
      Class, "dlgViewString",
      "function dlgViewString(const Caption: String; const S: String; const Ext: String; Flags: Cardinal): Boolean;");
  RegisterScriptFunction<&dlgEditString>(
      Class, "dlgEditString",
      "function dlgEditString(const Caption: String; var S: String; const Ext: String; Flags: Cardinal): Boolean;");
}

}  // namespace ny
