// The user-interface services the core asks of the desktop: the screen, the
// keyboard and mouse state, the tray icon and the dialogs. Each is an
// interface here, with a Qt implementation (installed by the Qt start,
// QtApplication.h) and a fake (UiFakes.h) for tests. Without a display the
// defaults answer plainly: a screen of 0 x 0, no key held, no tray, a clipboard that
// stays empty, and a dialog raises an error.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace ny {

struct ScreenRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const ScreenRect&) const = default;
};

class IScreen {
 public:
  virtual ~IScreen() = default;
  // The primary screen, in pixels.
  virtual ScreenRect bounds() const = 0;
  // Its work area: the screen less the panels and task bars.
  virtual ScreenRect workArea() const = 0;
};

enum class InputKey { Shift, Control, Alt, Escape, LeftButton, RightButton, MiddleButton };

class IInputState {
 public:
  virtual ~IInputState() = default;
  // True while the key or mouse button is held at the moment of the call.
  virtual bool isDown(InputKey K) const = 0;
};

// The program's icon in the panel's notification area.
class ITrayIcon {
 public:
  virtual ~ITrayIcon() = default;
  // Whether the desktop has a notification area at all.
  virtual bool available() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  // An image in a format the toolkit reads (PNG, ICO, BMP, XPM); false when
  // the bytes are no image.
  virtual bool setIcon(std::string_view ImageBytes) = 0;
  virtual void setToolTip(const std::string& Text) = 0;
  virtual std::string toolTip() const = 0;

  // A double click on the icon.
  std::function<void()> OnDoubleClick;
  // A request for the icon's context menu, at screen position X, Y.
  std::function<void(int X, int Y)> OnContextMenu;
};

// Dialog results, numbered as the scripts know them.
enum DialogResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };
// Buttons of a message dialog (combined with |).
enum DialogButtons : unsigned { mbOK = 1, mbCancel = 2, mbYes = 4, mbNo = 8 };

// The first five are the core's own message and input boxes. The others are
// the script dialogs (desktop/dialogs/nyDlgs.h says what each carries in Fields and
// how its answer is read): Message is the script message box with any set of
// its eleven buttons and five types.
enum class DialogKind {
  Information,
  Warning,
  Error,
  Confirmation,
  Input,
  Message,
  TimedOk,
  Date,
  DateTime,
  Color,
  Icon,
  RadioSelect,
  ChangePassword,
  Login,
  OpenFile,
  SaveFile,
  // A text editor window (maximized) holding Value, in the syntax named by
  // Text ("xml", "pas" ...); with mbCancel among the Buttons the text can be
  // edited and OK answers it in the answer's Value, else it is only shown.
  Text,
  // The script's text dialog (dlgViewString, dlgEditString; desktop/text/nyTextEdits.h).
  TextEdit,
};

// The name of a dialog kind ("Information", "Input" ...), for messages.
const char* DialogKindName(DialogKind K);

// Named values of a request or an answer (Windows-1250 text).
using DialogFields = std::map<std::string, std::string>;

struct DialogRequest {
  DialogKind Kind = DialogKind::Information;
  std::string Caption;  // Windows-1250
  std::string Text;     // the message, or the input prompt
  std::string Value;    // Input: the text offered
  unsigned Buttons = mbOK;
  DialogFields Fields;  // the script dialogs' settings, by kind
};

struct DialogAnswer {
  int Result = mrNone;
  std::string Value;    // Input: the text entered
  DialogFields Fields;  // the script dialogs' results, by kind
  bool operator==(const DialogAnswer&) const = default;
};

// The field of a request or answer, '' when absent.
std::string FieldOf(const DialogFields& F, const std::string& Name);

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // Shows the dialog modally (through ModalHost) and returns the answer.
  virtual DialogAnswer show(const DialogRequest& R) = 0;
};

// Shows one kind of dialog for the Qt dialogs: the desktop's Qt start fills
// the table with a view for each script dialog kind (SetDialogView in
// QtUiServices.h). A view shows its window through ModalHost.
using DialogView = std::function<DialogAnswer(const DialogRequest& R)>;

// The one entry through which every modal window of the program opens, so
// that the number of open modal windows is kept in one place and the desktop
// sees each one begin and end.
class ModalHost {
 public:
  // Runs Show (which shows a window modally and returns its result) between
  // the begin and the end notice; the end notice comes also when Show
  // raises.
  static int run(const std::function<int()>& Show);
  // Modal windows open now.
  static int count();
  // Told of each begin (true) and end (false); empty: nobody listens.
  static void setObserver(std::function<void(bool Begin)> Observer);
};

// The system clipboard's text. Text crosses as Windows-1250 bytes (the
// program's text) or as Unicode; characters that Windows-1250 lacks read as
// "?".
class IClipboard {
 public:
  virtual ~IClipboard() = default;
  // The clipboard's text, '' when it holds none.
  virtual std::string text() const = 0;
  // Replaces the clipboard's content by the text.
  virtual void setText(const std::string& Text) = 0;
  virtual void setTextW(const std::u16string& Text) = 0;
  // Empties the clipboard.
  virtual void clear() = 0;
};

// The services in use. The defaults stand for "no display"; the Qt start
// installs its own, and tests install fakes (ScopedUiServices).
struct UiServices {
  IScreen* Screen = nullptr;
  IInputState* Input = nullptr;
  IDialogs* Dialogs = nullptr;
  std::function<std::unique_ptr<ITrayIcon>()> NewTrayIcon;
  IClipboard* Clipboard = nullptr;
};

// The services now; never null members (the defaults stand in).
const UiServices& Ui();
// Sets the services; a null member (or an empty factory) means the default.
void SetUiServices(const UiServices& S);

// Sets services for the lifetime of the guard (tests).
class ScopedUiServices {
 public:
  explicit ScopedUiServices(const UiServices& S);
  ~ScopedUiServices();
  ScopedUiServices(const ScopedUiServices&) = delete;
  ScopedUiServices& operator=(const ScopedUiServices&) = delete;

 private:
  UiServices Saved_;
};

}  // namespace ny
