// nyDlgs: the script dialogs of the unit NyDlg (shell/nyDlg.h) and their models.
//
// Every dialog opens through Ui().Dialogs (platform/ui/UiServices.h): the
// function here builds a DialogRequest of the dialog's kind, the service
// shows it (a Qt view, the views of nyDlgViews.h, or a test's
// ScriptedDialogs) and the model reads the DialogAnswer back. The models
// (enabling rules, first-empty-field rule, result mapping) run on every
// answer, a scripted one as a real one, and the Qt views use the same rules.
//
// Fields of each kind (request → answer), Windows-1250 text; Text holds the
// prompt or caption of every kind, for tests to find the dialog by:
//   Message        Text: prompt, Caption, Buttons: the db* set, "type": TDlgType
//                  → Result: the db* answer
//   Input          Text: prompt, Value → Result mrOk, Value
//   TimedOk        Text: prompt, "timeout" (ms, at least 1) → Result mrOk
//   Date           Caption: prompt, "date" (day number) → "date"
//   DateTime       Caption: prompt, "date", "time" (ms after midnight) → "date", "time"
//   Color          "color" ($00BBGGRR, decimal) → "color"
//   Icon           Caption: prompt, "icon", "selected" (list position, -1 none)
//                  → "icon": the chosen name ('' or absent: none chosen)
//   RadioSelect    Caption, "lines" (one item a line), "index" → "index" (-1 none;
//                  absent: the selection the dialog started with)
//   ChangePassword Caption: "Změna hesla" → "old", "new", "new2"
//   Login          "heading", "hint", "alert" ("1": light-red heading),
//                  "servers" (the names, a line each), "server-index",
//                  "server" (box text), "server-enabled", "server-free",
//                  "user", "roles" (a line each), "role", "at-top"
//                  → "user", "password", "server", "role"
//   OpenFile/SaveFile  Caption: title, "filename", "initial-dir",
//                  "multiselect", "filter" ("legend (mask)" joined by ";;"),
//                  "default-suffix" → "count", "filename.0" ... (native paths)
//   Text           Caption, Text: the syntax ("xml"), Value: the text,
//                  Buttons: mbOK (| mbCancel when editable) → Result, Value
// An OK answer that the dialog could not have given (OK while its rule keeps
// it disabled) raises.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/nyObjects.h"
#include "platform/ui/UiServices.h"

namespace ny {

class TNyDocument;
class TStrings;

// Buttons and answers of dlgMessage: the bits of the button set.
enum : std::uint32_t {
  dbYes = 1,
  dbNo = 2,
  dbOK = 4,
  dbCancel = 8,
  dbAbort = 16,
  dbRetry = 32,
  dbIgnore = 64,
  dbAll = 128,
  dbNoToAll = 256,
  dbYesToAll = 512,
  dbHelp = 1024,
};
enum : std::uint32_t { nyefMaximized = 1, nyefWordWrap = 2 };

enum TDlgType : std::uint8_t { dtWarning, dtError, dtInformation, dtConfirmation, dtCustom };

// ---- models ---------------------------------------------------------------------

// The caption of a message box of that type: "Varování", "Chyba",
// "Informace", "Potvrzení"; the application title for dtCustom.
std::string MessageCaption(TDlgType Type);
struct MessageButton {
  std::uint32_t Answer;  // the db* value
  std::string Caption;   // Windows-1250, with its "&" accelerator
};
// The buttons of a set in the box's order (Yes … Help); an empty set gets OK.
std::vector<MessageButton> MessageButtons(std::uint32_t Buttons);
// The answer of a closed box: a single db* bit other than dbHelp, else
// (Cancel, the close box, Esc, anything else) dbCancel.
std::uint32_t MessageAnswer(int Result);

// The application title that captions the message boxes of dtCustom, the
// input box and the notice ("raZorure" until the desktop sets its own).
std::string nyApplicationTitle();
void nySetApplicationTitle(const std::string& Title);

// The notice's progress: (Now - Start) * 100 div Timeout, the elapsed ticks
// taken in unsigned 32-bit arithmetic (so a tick count that wrapped still
// counts forward); Timeout 0 counts as 1.
std::uint32_t TimedOkPercent(std::uint32_t Start, std::uint32_t Now, std::uint32_t Timeout);
// The 32-bit tick of the program's clock.
std::uint32_t TimedOkTick();

// Day numbers (days after 1899-12-30) and the civil date.
void DlgDayToDate(std::int64_t Day, int& Year, int& Month, int& DayOfMonth);
std::int64_t DlgDateToDay(int Year, int Month, int DayOfMonth);

// The list position the icon chooser starts at: the name whose image index is
// the image index of Icon, -1 when that index is negative or no name has it.
int IconPreselection(const std::vector<std::string>& Names, const std::vector<int>& ImageIndexes, int IconIndex);

// The radio choice's first selection: Value when -1 <= Value < Count, else -1.
int RadioPreselection(int Value, int Count);

// OK of the change-password dialog: both new passwords alike, the first not
// empty, and the old one not empty.
bool ChangePwdOkEnabled(const std::string& Old, const std::string& New1, const std::string& New2);

// The field OK and "Odeslat" move to: "user" when empty, else "password"
// when empty, else "role" when there are roles and its text is empty; ''
// when none (OK then ends the dialog).
std::string LoginFirstEmptyField(const std::string& User, const std::string& Password, int RoleCount,
                                 const std::string& Role);

// The file dialogs' filter from the "filters/filter" pairs: "legend (mask)"
// joined by ";;", "*.*" becoming "*"; DefaultSuffix the first mask's text
// after its last "." (without it), '' when there is none or it is "*".
struct FileFilter {
  std::string Legend, Mask;
};
std::string QtFilterOf(const std::vector<FileFilter>& Filters, std::string* DefaultSuffix = nullptr);

// ---- the dialogs (also called from C++) -------------------------------------------

std::uint32_t dlgMessage(const std::string& Prompt, TDlgType DlgType, std::uint32_t Buttons);
bool dlgYesNo(const std::string& Prompt);
std::uint32_t dlgYesNoCancel(const std::string& Prompt);
void dlgOk(const std::string& Prompt);
bool dlgInputQuery(const std::string& Prompt, std::string& Value);
bool dlgOpenFile(const std::string& Title, TNyDocument* Data);
bool dlgSaveFile(const std::string& Title, TNyDocument* Data);
bool dlgTimedOk(const std::string& Prompt, std::uint32_t Timeout);
bool dlgDate(const std::string& Prompt, std::int32_t& Date);
bool dlgDateTime(const std::string& Prompt, double& DateTime);
bool dlgIcon(const std::string& Prompt, std::string& Icon);
bool nyChangePwdDlg(const std::string& Caption, std::string& OldPassword, std::string& NewPassword);
bool dlgRadioSelect(const std::string& Caption, const std::string& Values, std::int32_t& Value);
// Servers: "name=server" lines or nullptr; Roles: the role box's items or
// nullptr (the script form has none).
bool dlgLogin(const std::string& ACaption, std::string& UserName, std::string& Password, std::string& Server,
              std::string& Pin, TStrings* Servers, TStrings* Roles = nullptr);
// Raises ERangeError above $7FFFFFFF.
bool dlgColor(std::uint32_t& Value);

// The text dialog of debug editing (the data-server client's jobs and
// replies, reached through Hooks().EditTextDialogHook), shown under the
// wait cursor. Editable: OK answers the edited text in Text and true;
// otherwise false and Text unchanged.
bool nyEditTextDialog(const std::string& Caption, std::string& Text, const std::string& Syntax, bool Editable);

}  // namespace ny
