// The desktop window's built-in actions and what goes with them: the 50 ms
// desktop timer, the connection indicator and the progress panels of the
// status bar, the tray icon, the keyboard-wedge barcode reader, the login
// and password actions, the caption and the window operations.
//
// The rules live here as plain functions and small state objects (tested
// without a window); TNyDesktopActions (Qt) puts them on the main form.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "desktop/frames/nyDesktopPeers.h"
#include "platform/core/Classes.h"

class QPainter;
class QRect;
class QColor;
class QWidget;

namespace ny {

class TNyForm;
class TNyStatusPanelList;
class TActionList;
class TAction;
class TNyDocument;

// ---- rules --------------------------------------------------------------------

// The connection indicator: LinkState is the image shown (0 no login, 1 not
// connected, 2..5 traffic), LinkBlink the ticks of traffic still to show.
struct TNyLinkIndicator {
  int LinkState = 0;
  int LinkBlink = 0;
  std::uint64_t LastTrafficTotal = 0;
  // One tick of the timer over the default login's state (nullptr: none).
  void Step(const TNyAffinityState* State);
};

// A progress panel's percentage: its text as an integer (100 when it is
// none), limited to 0..100.
int ProgressPercent(const std::string& Text);
// The filled part's colour at Percent: red 255 - g, green g, blue 0 where
// g = Percent * 255 div 100 (as 0xRRGGBB).
std::uint32_t ProgressColor(int Percent);
// Draws the owner-drawn panel Index of Count panels into Rect: the panel
// Count - 2 is the connection indicator (image LinkState mod 6), every
// other one a progress bar of its Text. ButtonFace fills the rest.
void DrawStatusPanel(QPainter& P, const QRect& Rect, int Index, int Count, const std::string& Text, int LinkState,
                     const QColor& ButtonFace);
// The connection indicator's image I (0..5), 16 × 16.
void DrawLinkImage(QPainter& P, int X, int Y, int I);

// The desktop caption for Caption (cut at its first " - ") and the
// application title (Title: '' when it stays): with an authenticated login
// caption " - " FullName " (" LoginName "@" Server ")" and title
// LoginName ": " caption.
std::string DesktopCaptionFor(const std::string& Caption, const TNyAffinityState& State, std::string& Title);

// The rights box's text: a line break before each keyword, the comment and
// "/" before a keyword that has one, then name=value.
std::string RightsText(const TNyAffinityState& State);

// The tray icon's tip: the title cut to 62 characters.
std::string TrayTip(const std::string& Title);

// The keyboard-wedge reader's rule. Key: the character typed ('\r' for
// Enter, 0 for a key without one), Time: the event's time in ms. Answers
// true when a code is complete (Enter within 30 ms of the previous key).
struct TNyBarcodeReader {
  std::string Buffer;
  std::uint32_t LastKeyTime = 0;
  bool Key(char Ch, std::uint32_t Time);
};

// The file the data-server test request is kept in: in the user's private
// settings folder (made 0700), '' when that folder is refused.
std::string DebugRequestFile();
// The request used when that file cannot be read.
std::string DefaultDebugRequest();

// ---- the main form's part ---------------------------------------------------------

// What the actions need of the main form.
struct TNyDesktopActionsHost {
  // The switch F server list for a new login.
  std::function<std::string()> ServerList;
  // Clears the desktop (the desktop object's clear); empty: nothing.
  std::function<void()> ClearDesktop;
};

// The form dialog that shows the application information (definition,
// data); empty until the form dialog routine is there, and HelpInfoAction
// stays disabled meanwhile.
std::function<void(TNyDocument* Definition, TNyDocument* Data)>& DesktopFormDialogSeam();

struct TNyDesktopActionsQt;
class TNyWedgeFilter;

class TNyDesktopActions : public TComponent {
  NY_CLASS(TNyDesktopActions)
 public:
  // Makes the actions, the pop-up menu, the status panels and the tray on
  // Form (owned by it) and installs the barcode reader.
  TNyDesktopActions(TNyForm* Form, TNyDesktopActionsHost Host);
  // Removes the tray icon and the reader.
  ~TNyDesktopActions() override;

  TActionList* ActionList() const { return List_; }
  TAction* Find(const std::string& Name) const;

  // The desktop timer (every 50 ms).
  void Timer();
  // The idle pass's password change (the pending text, '' when none).
  void IdlePasswordChange();

  void UpdateDesktopCaption();
  void ShowAppInfo(bool Hard);
  void Maximize();
  void Minimize();
  bool Minimized() const;
  void Restore();
  void BringToFront();
  void Close();

  void Hide();         // WindowHideAction
  void RestoreTray();  // WindowRestoreAction
  void Relogin();      // FileLoginAction
  void ChangePassword(const std::string& Old);

  // The status bar's panels: one model, drawn by the bar (StatusPanels).
  // Without a bound list the actions show their own (just the indicator and
  // the status text); the desktop binds its document's list, and nullptr
  // goes back to the own one. Progress panels go in front of the two last
  // ones (the indicator and the status text).
  TNyStatusPanelList& StatusPanelList() const;
  void SetStatusPanelList(TNyStatusPanelList* List);
  int PanelCount() const;
  void InsertProgressPanel(int Index, int Width, const std::string& Text);
  void SetPanelText(int Index, const std::string& Text);
  QWidget* StatusPanels() const;

  const TNyLinkIndicator& Link() const { return Link_; }
  int TrayFrame() const { return TrayFrame_; }
  // The reader's state and the last key or mouse press (tick count).
  const TNyBarcodeReader& Reader() const { return Reader_; }
  std::uint32_t LastInputTick() const { return LastInputTick_; }
  // The reader's "barcode done": shows "BARCODE: " + Code (nothing for '').
  void BarcodeDone(const std::string& Code);

 private:
  friend struct TNyDesktopActionsQt;
  friend class TNyWedgeFilter;
  void MakeActions();
  void TrayStep();
  TNyAffinityState State() const;

  TNyForm* Form_;
  TNyDesktopActionsHost Host_;
  TActionList* List_ = nullptr;
  TNyLinkIndicator Link_;
  TNyBarcodeReader Reader_;
  std::uint32_t LastInputTick_ = 0;
  int TrayFrame_ = 0;
  int UpdateTicks_ = 0;
  bool Hidden_ = false;
  TNyDesktopActionsQt* Q_ = nullptr;
};

// The actions of the running main form, nullptr outside.
TNyDesktopActions* DesktopActions();

}  // namespace ny
