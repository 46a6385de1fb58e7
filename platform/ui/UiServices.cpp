#include "platform/ui/UiServices.h"

#include "platform/core/Exceptions.h"

namespace ny {

namespace {

class NoScreen final : public IScreen {
 public:
  ScreenRect bounds() const override { return {}; }
  ScreenRect workArea() const override { return {}; }
};

class NoInput final : public IInputState {
 public:
  bool isDown(InputKey) const override { return false; }
};

class NoDialogs final : public IDialogs {
 public:
  // Without a display no answer can be given, so every request raises rather than returning an
  // invented result.
  DialogAnswer show(const DialogRequest&) override { throw Exception("No user interface to show a dialog"); }
};

class NoTrayIcon final : public ITrayIcon {
 public:
  bool available() const override { return false; }
  void show() override {}
  void hide() override {}
  bool visible() const override { return false; }
  bool setIcon(std::string_view) override { return false; }
  // The text is kept so that `toolTip()` returns what was last set, even though nothing is drawn.
  void setToolTip(const std::string& Text) override { Tip_ = Text; }
  std::string toolTip() const override { return Tip_; }

 private:
  std::string Tip_;
};

class NoClipboard final : public IClipboard {
 public:
  std::string text() const override { return {}; }
  void setText(const std::string&) override {}
  void setTextW(const std::u16string&) override {}
  void clear() override {}
};

NoScreen gNoScreen;
NoClipboard gNoClipboard;
NoInput gNoInput;
NoDialogs gNoDialogs;

// Only null pointers and an empty factory are replaced; members the caller set are kept as given.
// For example, a set with only `Dialogs` filled in gets the default screen, input, clipboard and
// tray factory.
UiServices Complete(UiServices S) {
  if (!S.Screen) S.Screen = &gNoScreen;
  if (!S.Input) S.Input = &gNoInput;
  if (!S.Dialogs) S.Dialogs = &gNoDialogs;
  if (!S.Clipboard) S.Clipboard = &gNoClipboard;
  if (!S.NewTrayIcon) S.NewTrayIcon = [] { return std::unique_ptr<ITrayIcon>(new NoTrayIcon); };
  return S;
}

UiServices& Current() {
  // A function-local static built on first use, so `Ui()` answers with the defaults before
  // anything has been installed.
  static UiServices s = Complete({});
  return s;
}

struct ModalState {
  int Count = 0;
  std::function<void(bool)> Observer;
};
ModalState& Modal() {
  static ModalState s;
  return s;
}

}  // namespace

const char* DialogKindName(DialogKind K) {
  switch (K) {
    case DialogKind::Information: return "Information";
    case DialogKind::Warning: return "Warning";
    case DialogKind::Error: return "Error";
    case DialogKind::Confirmation: return "Confirmation";
    case DialogKind::Input: return "Input";
    case DialogKind::Message: return "Message";
    case DialogKind::TimedOk: return "TimedOk";
    case DialogKind::Date: return "Date";
    case DialogKind::DateTime: return "DateTime";
    case DialogKind::Color: return "Color";
    case DialogKind::Icon: return "Icon";
    case DialogKind::RadioSelect: return "RadioSelect";
    case DialogKind::ChangePassword: return "ChangePassword";
    case DialogKind::Login: return "Login";
    case DialogKind::OpenFile: return "OpenFile";
    case DialogKind::SaveFile: return "SaveFile";
    case DialogKind::Text: return "Text";
    case DialogKind::TextEdit: return "TextEdit";
  }
  return "?";
}

std::string FieldOf(const DialogFields& F, const std::string& Name) {
  auto it = F.find(Name);
  return it == F.end() ? std::string() : it->second;
}

const UiServices& Ui() { return Current(); }
void SetUiServices(const UiServices& S) { Current() = Complete(S); }

// `Saved_` copies the set in use before the new one goes in, and the destructor writes it back
// unchanged. Nested guards therefore restore correctly only when they end in the reverse order of
// their creation.
ScopedUiServices::ScopedUiServices(const UiServices& S) : Saved_(Current()) { SetUiServices(S); }
ScopedUiServices::~ScopedUiServices() { Current() = Saved_; }

int ModalHost::run(const std::function<int()>& Show) {
  ModalState& m = Modal();
  // The count goes up before the begin notice and down in the destructor. This keeps it right
  // whether `Show` returns or raises.
  struct Bracket {
    ModalState& M;
    explicit Bracket(ModalState& x) : M(x) {
      ++M.Count;
      try {
        if (M.Observer) M.Observer(true);
      } catch (...) {
        --M.Count;  // no window opened: the count stays as it was
        throw;
      }
    }
    ~Bracket() {
      --M.Count;
      if (M.Observer) {
        try {
          M.Observer(false);
        } catch (...) {
          // the end notice must not hide what Show raised
        }
      }
    }
  } bracket(m);
  return Show();
}

int ModalHost::count() { return Modal().Count; }

void ModalHost::setObserver(std::function<void(bool Begin)> Observer) { Modal().Observer = std::move(Observer); }

}  // namespace ny
