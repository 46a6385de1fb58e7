// The error dialog TNyErrorForm and the error report it produces.
//
// ShowErrorForm shows an error that reached the application: a drop-down
// of the exception's levels, the selected level's message, "OK", "Ukončit"
// (ends the program) and "Report" (the error report of nyExeMaps, shown in
// the report viewer). While a report is being produced no second dialog
// opens.
//
// The Qt half of the diagnostics: it builds on the desktop's base form,
// while the desktop reaches it only through DesktopPeers() and the hooks.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "desktop/frames/nyForms.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace ny {

struct TErrorReportInfo;

// Dialog results of the error dialog.
inline constexpr int kErrorFormOk = 1;
inline constexpr int kErrorFormTerminate = 3;

class TNyErrorForm : public TNyForm {
  NY_CLASS(TNyErrorForm)
 public:
  // A 740 × 220 dialog captioned Title for the exception E raised at Time
  // (nyNow), its levels listed and the first one selected.
  TNyErrorForm(TComponent* AOwner, std::exception_ptr E, double Time, const std::string& Title);
  ~TNyErrorForm() override;

  // "(LevelCount - i) - " + the level's class name, outermost first; one
  // entry (the class name) for an exception of another kind.
  const std::vector<std::string>& LevelTexts() const { return Levels_; }
  // The message of level Index ('' outside the levels).
  std::string LevelMessage(int Index) const;
  // Every level's message joined by CR LF, trimmed.
  std::string Messages() const;
  // Selects a level: its message goes into the label, followed by the
  // levels it wraps: the deepest cause in full, those between it and the
  // level one line each (a level that repeats the one before is left out).
  void SelectLevel(int Index);
  // The label's text for level Index: lines end with LF.
  std::string LabelText(int Index) const;
  // The label's text (Windows-1250).
  std::string MessageText() const;

  // The "Report" button: builds the report and shows it in the viewer.
  void Report();

  double Time() const { return Time_; }
  const std::exception_ptr& Error() const { return E_; }

  QComboBox* LevelBox() const { return Box_; }
  QLabel* MessageLabel() const { return Label_; }
  QPushButton* OkButton() const { return Ok_; }
  QPushButton* TerminateButton() const { return Terminate_; }
  QPushButton* ReportButton() const { return Report_; }
  QTimer* FrontTimer() const { return Timer_; }

 private:
  std::exception_ptr E_;
  double Time_ = 0;
  std::string Title_;
  std::vector<std::string> Levels_;
  std::vector<std::string> LevelMessages_;
  QComboBox* Box_ = nullptr;
  QLabel* Label_ = nullptr;
  QPushButton* Ok_ = nullptr;
  QPushButton* Terminate_ = nullptr;
  QPushButton* Report_ = nullptr;
  QTimer* Timer_ = nullptr;
};

// Shows the error dialog for E modally (through ModalHost); "Ukončit" then
// tells the application to terminate (nyAppTerminate). Nothing while a
// report is being produced or for an empty E. Never raises.
void ShowErrorForm(std::exception_ptr E);
// The dialog open now (for its own handlers and tests), else nullptr.
TNyErrorForm* CurrentErrorForm();

// True while an error report is being produced.
bool ErrorReportActive();

// Builds the report of an error raised at Address (0: unknown) with the
// busy cursor on, then shows it in the viewer captioned "Informace o chybě
// [" + the application title + "]". ErrorReportActive is set meanwhile and
// cleared also when building or showing raises.
void WriteErrorReport(std::uint64_t Address, int MaxFrame, const std::string& Messages, double Time);

// Where a report is shown: (Caption, Text). Empty: the built-in read-only
// viewer, maximised. The program may set the desktop's text dialog; tests
// set their own.
using TNyReportViewer = std::function<void(const std::string& Caption, const std::string& Text)>;
void SetErrorReportViewer(TNyReportViewer Viewer);
// The built-in viewer: a modal, maximised, read-only monospaced text.
void ViewReportText(const std::string& Caption, const std::string& Text);

// The application title: the display name the desktop gave the application,
// else "raZorure".
std::string ApplicationTitle();

// Unit start-up after the Qt start (resets the state) and exit (closes an
// open dialog's report state and drops the viewer).
void InitErrorForms();
void DoneErrorForms();

}  // namespace ny
