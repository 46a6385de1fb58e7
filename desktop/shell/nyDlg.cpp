/*
 * Registers the script unit TNyDlg. Its class info ties together the object factory, the
 * declaration routine and the list of required units. RegisterDeclarations publishes the dialog
 * button constants, the TDlgType enum and each dialog function, with the Pascal-style signature
 * scripts call it by. Scripts see the functions in the order they are registered, and
 * RegisterViewDialogs and RegisterTextDialogs insert their groups at fixed points in that
 * sequence. InitDlgs adds the class to the registry, and DoneDlgs does nothing.
 */
#include "desktop/shell/nyDlg.h"

#include "desktop/dialogs/nyDlgs.h"
#include "desktop/shell/nyFormDlgs.h"
#include "desktop/text/nyTextEdits.h"
#include "documents/nyDocuments.h"
#include "platform/core/StringLists.h"

namespace ny {

namespace {

// The five names take the values 0 to 4 in this order, which is the range passed to
// RegisterScriptEnum below.
const EnumTypeInfo kDlgTypes{"TDlgType", {"dtWarning", "dtError", "dtInformation", "dtConfirmation", "dtCustom"}};

// Adapts dlgLogin to the six-parameter script signature by always passing nullptr as its seventh
// argument.
bool ScriptLogin(const std::string& ACaption, std::string& UserName, std::string& Password, std::string& Server,
                 std::string& Pin, TStrings* Servers) {
  return dlgLogin(ACaption, UserName, Password, Server, Pin, Servers, nullptr);
}

}  // namespace

const TNyClassInfo& TNyDlg::StaticClassInfo() {
  // A function-local static, so it is built on the first call and every later caller gets the same
  // object; the parent is TNyObject's class info.
  static TNyClassInfo c("TNyDlg", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyDlg>,
                        &TNyDlg::RegisterDeclarations, &TNyDlg::RequiredUnits);
  return c;
}

// The comma-separated unit names this unit needs.
std::string TNyDlg::RequiredUnits() { return "NyScript,NyDocument,NyModule"; }

void TNyDlg::RegisterDeclarations(const TNyClassInfo& Class) {
  // The base class's declarations come first, so TNyObject's members are present before the dialog
  // ones are added.
  TNyObject::RegisterDeclarations(Class);
  static const struct {
    const char* Name;
    std::int32_t Value;
  } kConsts[] = {{"dbYes", dbYes},         {"dbNo", dbNo},           {"dbOK", dbOK},
                 {"dbCancel", dbCancel},   {"dbAbort", dbAbort},     {"dbRetry", dbRetry},
                 {"dbIgnore", dbIgnore},   {"dbAll", dbAll},         {"dbNoToAll", dbNoToAll},
                 {"dbYesToAll", dbYesToAll}, {"dbHelp", dbHelp},     {"nyefMaximized", nyefMaximized},
                 {"nyefWordWrap", nyefWordWrap}};
  // Each constant is registered under the name of the C++ constant it copies, so a script compares
  // a dialog's result against the same numbers the native dialogs return.
  for (const auto& c : kConsts) RegisterScriptIntConst(Class, c.Name, c.Value);
  // The bounds 0 and 4 cover dtWarning through dtCustom.
  RegisterScriptEnum(Class, "TDlgType", kDlgTypes, 0, 4);
  // The form, tree and text dialogs take their places in this order when
  // their units come (after dlgInputQuery, dlgSaveFile and nyChangePwdDlg).
  RegisterScriptFunction<&dlgYesNo>(Class, "dlgYesNo", "function dlgYesNo(const Prompt: String): Boolean;");
  RegisterScriptFunction<&dlgYesNoCancel>(Class, "dlgYesNoCancel",
                                          "function dlgYesNoCancel(const Prompt: String): Cardinal;");
  RegisterScriptFunction<&dlgMessage>(
      Class, "dlgMessage", "function dlgMessage(const Prompt: String; DlgType: TDlgType; Buttons: Cardinal): Cardinal;");
  RegisterScriptFunction<&dlgInputQuery>(Class, "dlgInputQuery",
                                         "function dlgInputQuery(const Prompt: String; var Value: String): Boolean;");
  RegisterViewDialogs(Class);
  RegisterScriptFunction<&dlgOpenFile>(Class, "dlgOpenFile",
                                       "function dlgOpenFile(const Title: String; Data: TNyDocument): Boolean;");
  RegisterScriptFunction<&dlgSaveFile>(Class, "dlgSaveFile",
                                       "function dlgSaveFile(const Title: String; Data: TNyDocument): Boolean;");
  RegisterScriptFunction<&dlgOk>(Class, "dlgOk", "procedure dlgOk(const Prompt: String);");
  RegisterScriptFunction<&dlgTimedOk>(Class, "dlgTimedOk",
                                      "function dlgTimedOk(const Prompt: String; Timeout: Cardinal): Boolean;");
  RegisterScriptFunction<&dlgDate>(Class, "dlgDate", "function dlgDate(const Prompt: String; var Date: Integer): Boolean;");
  RegisterScriptFunction<&dlgDateTime>(Class, "dlgDateTime",
                                       "function dlgDateTime(const Prompt: String; var DateTime: Double): Boolean;");
  RegisterScriptFunction<&dlgIcon>(Class, "dlgIcon", "function dlgIcon(const Prompt: String; var Icon: String): Boolean;");
  RegisterScriptFunction<&dlgDate>(Class, "dlgWizard",
                                   "function dlgWizard(const Prompt: String; var Date: Integer): Boolean;");
  RegisterScriptFunction<&nyChangePwdDlg>(
      Class, "nyChangePwdDlg",
      "function nyChangePwdDlg(const Caption: String; var OldPassword,NewPassword: String): Boolean;");
  RegisterTextDialogs(Class);
  RegisterScriptFunction<&dlgRadioSelect>(
      Class, "dlgRadioSelect", "function dlgRadioSelect(const Caption,Values: String; var Value: Integer): Boolean;");
  // dlgLogin names TStrings: declared here for a script that does not use Classes.
  RegisterScriptClass(Class, TStrings::StaticClassInfo());
  // The script name dlgLogin is bound to the ScriptLogin adapter, not to dlgLogin itself.
  RegisterScriptFunction<&ScriptLogin>(Class, "dlgLogin",
                                       "function dlgLogin(const ACaption: String; var UserName,Password,Server,Pin: "
                                       "String;Servers: TStrings): Boolean;");
  RegisterScriptFunction<&dlgColor>(Class, "dlgColor", "function dlgColor(var Value: Cardinal): Boolean;");
}

// Called at the unit's start-up; it hands the registry a list holding only TNyDlg's class info.
void InitDlgs() { RegisterNyClasses({&TNyDlg::StaticClassInfo()}); }

// Has no body; it is kept as the unit's end counterpart to InitDlgs.
void DoneDlgs() {}

}  // namespace ny
