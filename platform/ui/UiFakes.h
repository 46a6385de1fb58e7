// Fakes of the user-interface services (UiServices.h) for tests: a screen
// of a given size, a keyboard whose keys the test holds, a tray icon whose
// clicks the test makes, and dialogs answered from a script.
#pragma once

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/UiServices.h"

namespace ny {

class FakeScreen final : public IScreen {
 public:
  ScreenRect Bounds{0, 0, 1280, 1024};
  ScreenRect WorkArea{0, 0, 1280, 984};
  ScreenRect bounds() const override { return Bounds; }
  ScreenRect workArea() const override { return WorkArea; }
};

class FakeInputState final : public IInputState {
 public:
  void press(InputKey K) { Down_.insert(K); }
  void release(InputKey K) { Down_.erase(K); }
  bool isDown(InputKey K) const override { return Down_.count(K) != 0; }

 private:
  std::set<InputKey> Down_;
};

class FakeTrayIcon final : public ITrayIcon {
 public:
  bool Available = true;
  std::string Icon;  // the last image bytes set

  bool available() const override { return Available; }
  void show() override { Visible_ = Available; }
  void hide() override { Visible_ = false; }
  bool visible() const override { return Visible_; }
  bool setIcon(std::string_view ImageBytes) override {
    Icon = std::string(ImageBytes);
    return !Icon.empty();
  }
  void setToolTip(const std::string& Text) override { Tip_ = Text; }
  std::string toolTip() const override { return Tip_; }

  // What the user does to the icon.
  void doubleClick() {
    if (OnDoubleClick) OnDoubleClick();
  }
  void contextMenu(int X, int Y) {
    if (OnContextMenu) OnContextMenu(X, Y);
  }

 private:
  bool Visible_ = false;
  std::string Tip_;
};

// A clipboard held in memory, as Unicode text like the system's.
class FakeClipboard final : public IClipboard {
 public:
  std::u16string Text;  // what the clipboard holds
  int Writes = 0;        // setText, setTextW and clear calls

  std::string text() const override;
  void setText(const std::string& T) override;
  void setTextW(const std::u16string& T) override;
  void clear() override;
};

// Dialogs answered from a script of expected dialogs, in order. A dialog that
// was not expected (of another kind, or whose text lacks the expected part,
// or one too many) is recorded and raises; problems() also lists the
// expected dialogs that never came. Every dialog opens through ModalHost, as
// a real one does.
class ScriptedDialogs final : public IDialogs {
 public:
  // Expects a dialog of Kind whose text contains TextPart (any text when
  // empty), and answers it with Answer.
  ScriptedDialogs& expect(DialogKind Kind, std::string TextPart, DialogAnswer Answer);
  DialogAnswer show(const DialogRequest& R) override;

  // Empty when every dialog came as expected; otherwise one line per fault.
  std::string problems() const;
  // Every dialog shown, in order.
  const std::vector<DialogRequest>& shown() const { return Shown_; }

 private:
  struct Expected {
    DialogKind Kind;
    std::string TextPart;
    DialogAnswer Answer;
  };
  std::deque<Expected> Script_;
  std::vector<DialogRequest> Shown_;
  std::vector<std::string> Faults_;
};


}  // namespace ny
