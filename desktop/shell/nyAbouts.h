// nyAbouts: the application information of the desktop document, the about
// box (TAboutBox) and the start-up splash, which is the same box shown
// without modality while the desktop starts.
//
// Main thread only.
#pragma once

#include <string>

#include "desktop/frames/nyForms.h"

class QDialog;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace ny {

class TNyDocument;

// The seven texts of the desktop document's "info" element.
struct TNyAppInfo {
  std::string Project, Module, Description, Version, Copyright, Company, User;
  bool operator==(const TNyAppInfo&) const = default;
};

// The texts now (empty until LoadAppInfo).
const TNyAppInfo& AppInfo();
// Sets the texts as they are (LoadAppInfo's last step, before it refreshes
// an open splash).
void SetAppInfoTexts(const TNyAppInfo& Texts);

// Expands the macros of an information text: each "$(" name ")" becomes
// the name's value, without regard to case: "year" the current year (four
// digits), "user" nyUserName, "computer" nyComputerName; any other name
// gives ''. Without a closing ")", the rest of the text is the name.
std::string ExpandInfoMacros(const std::string& Text);

// With Doc's current node an "info" element, each text becomes the
// expanded value of its child element ("project", "module", "description",
// "version", "copyright", "company", "user"); a nil Doc clears all seven.
// An open splash shows the new texts.
void LoadAppInfo(TNyDocument* Doc);

// Caption "O aplikaci ...", a dialog of 317 × 208 on top of the others,
// centred on the screen: the application icon, then Label1 (module), a
// bevel, Label2 (description), Label3 (version), Label5 (company), Label7
// (copyright), Label8 (project), Label4 (user); at the bottom Button1 "OK"
// and Panel5 (the splash's status text) with ProgressBar1.
class TAboutBox : public TNyForm {
  NY_CLASS(TAboutBox)
 public:
  explicit TAboutBox(TComponent* AOwner);

  // Fills the labels from AppInfo(): Label7 "Copyright: " + copyright,
  // Label3 "Verze: " + version + " (" + nyVersion() + ")".
  void Fill();
  // The splash's progress: Panel5 shows Text, ProgressBar1 shows Percent
  // and is visible exactly when Percent is 1 or more.
  void Progress(const std::string& Text, int Percent);

  QDialog* Dialog() const;

  QLabel* Image1 = nullptr;
  QLabel* Label1 = nullptr;
  QFrame* Bevel1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* Label4 = nullptr;
  QPushButton* Button1 = nullptr;
  QLabel* Panel5 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
};

// The about box, modal (through ModalHost); raises "About box already
// active" while the splash is open.
void ShowAboutBox();

// The splash: the same error while one is open; otherwise the about box is
// shown without modality (its OK button disabled) and takes
// WindowProgressHook, and pending events are processed.
void nySplashStart();
// Gives WindowProgressHook back and frees the splash, when open.
void nySplashEnd();
// The open splash, nullptr when none.
TAboutBox* SplashWindow();

}  // namespace ny
