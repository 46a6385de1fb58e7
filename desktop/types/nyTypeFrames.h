// nyTypeFrames: the editor frames of the typed values (nyTypes.h) and the
// small modal edit window that shows one of them next to a field.
//
// A frame accepts a value by ending its window with a modal result: 1 OK,
// 3 OK and next, 4 OK and prior (Accept's direction 0, > 0, < 0); the
// window's Esc and a press outside it cancel with 2.
//
// Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "desktop/frames/nyForms.h"
#include "desktop/frames/nyFrames.h"

class QAction;
class QCalendarWidget;
class QDialog;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QTimeEdit;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace ny {

class TNyDocument;
class TNyType;

class TNyTypeFrame : public TNyFrame {
  NY_CLASS(TNyTypeFrame)
 public:
  explicit TNyTypeFrame(TComponent* AOwner);

  TNyDocument* Definition = nullptr;  // the field definition (the item)
  TNyDocument* Document = nullptr;    // the form's data document
  TNyType* ValueType = nullptr;       // set by BindType

  // The value chosen in the frame; '' here.
  virtual void GetValue(std::string& Value);
  // Shows a value in the frame; nothing here.
  virtual void SetValue(const std::string& Value);
  // Prepares the frame once Definition and Document are set and answers the
  // control that gets the focus (nullptr: none). Here: ValueType := the type
  // the frame's class edits (EditedTypeName).
  virtual QWidget* BindType();
  // After SetValue, when the window opens; nothing here.
  virtual void AfterSetValue();
  // True when the chosen entry is the value the frame was opened with and
  // accepting it must change nothing; false here.
  virtual bool KeepsOriginal() { return false; }

  // Ends the window holding the frame: 0 OK (1), > 0 OK and next (3),
  // < 0 OK and prior (4).
  void Accept(int Direction);
  // The frame's content area (ClientArea) and its action list.
  QWidget* ClientArea() const { return ClientArea_; }

  // A new frame of a class name from FrameClass ("TNyTypeDateFrame" ...);
  // nullptr for an unknown name.
  static TNyTypeFrame* Create(const std::string& ClassName, TComponent* Owner);
  // The name of the type that the frame class of that name edits
  // ("TNyTypeDateFrame": "Date"); '' for the plain frame and unknown names.
  static std::string EditedTypeName(const std::string& FrameClassName);

 protected:
  // A double click at a local y of a control accepts with "OK and next"
  // only more than 20 pixels below its top.
  void AcceptBelowTitle(int Y);
  QAction* AddAction(std::string_view Caption, std::string_view Hint, int Key);

 private:
  QWidget* ClientArea_ = nullptr;
};

class TNyTypeDateFrame : public TNyTypeFrame {
  NY_CLASS(TNyTypeDateFrame)
 public:
  explicit TNyTypeDateFrame(TComponent* AOwner);
  void GetValue(std::string& Value) override;
  void SetValue(const std::string& Value) override;
  QWidget* BindType() override;
  // Moves the calendar date by Days (0: today).
  virtual void MoveDate(int Days);
  virtual void Today();
  QCalendarWidget* MonthCalendar1 = nullptr;
};

class TNyTypeDateTimeFrame : public TNyTypeDateFrame {
  NY_CLASS(TNyTypeDateTimeFrame)
 public:
  explicit TNyTypeDateTimeFrame(TComponent* AOwner);
  void GetValue(std::string& Value) override;
  void SetValue(const std::string& Value) override;
  void Today() override;
  QTimeEdit* DateTimePicker1 = nullptr;
};

class TNyTypeListFrame : public TNyTypeFrame {
  NY_CLASS(TNyTypeListFrame)
 public:
  explicit TNyTypeListFrame(TComponent* AOwner);
  void GetValue(std::string& Value) override;
  void SetValue(const std::string& Value) override;
  QWidget* BindType() override;
  QListWidget* ListBox1 = nullptr;

 private:
  // The line whose value is Value (compared as the list compares), -1 none.
  int RowOf(const std::string& Value) const;
};

class TNyTypeTreeFrame : public TNyTypeFrame {
  NY_CLASS(TNyTypeTreeFrame)
 public:
  explicit TNyTypeTreeFrame(TComponent* AOwner);
  void GetValue(std::string& Value) override;
  void SetValue(const std::string& Value) override;
  QWidget* BindType() override;
  // A stored value that no node has is shown as a first node for the
  // original value; accepting that node changes nothing.
  bool KeepsOriginal() override;
  QTreeWidget* TreeView1 = nullptr;
};

class TNyTypeIntegerFrame : public TNyTypeFrame {
  NY_CLASS(TNyTypeIntegerFrame)
 public:
  explicit TNyTypeIntegerFrame(TComponent* AOwner);
  void GetValue(std::string& Value) override;
  void SetValue(const std::string& Value) override;
  QWidget* BindType() override;
  // One step of the up-down (+1 / -1), held to Min..Max.
  void Step(int Delta);
  QLineEdit* Edit1 = nullptr;
  int Min = -32000, Max = 32000;
};

class TNyTypeMoneyFrame : public TNyTypeFrame {
  NY_CLASS(TNyTypeMoneyFrame)
 public:
  explicit TNyTypeMoneyFrame(TComponent* AOwner);
  void GetValue(std::string& Value) override;
  void SetValue(const std::string& Value) override;
  QWidget* BindType() override;
  void AfterSetValue() override;
  // A keypad key: its caption goes in at the caret ("<-" deletes before it).
  void Key(const std::string& Caption);
  QWidget* Panel1 = nullptr;
  QLineEdit* Edit1 = nullptr;
};

class TNyTypeBooleanFrame : public TNyTypeFrame {
  NY_CLASS(TNyTypeBooleanFrame)
 public:
  explicit TNyTypeBooleanFrame(TComponent* AOwner);
  void GetValue(std::string& Value) override;
  void SetValue(const std::string& Value) override;
  QWidget* BindType() override;
  QWidget* RadioGroup1 = nullptr;
  QRadioButton* Buttons[2] = {nullptr, nullptr};
};

// The edit window: a tool bar with OK and Storno above the frame.
class TNyTypeEditForm : public TNyForm {
  NY_CLASS(TNyTypeEditForm)
 public:
  explicit TNyTypeEditForm(TComponent* AOwner);

  TNyDocument* Document = nullptr;
  TNyDocument* Definition = nullptr;
  TNyType* ValueType = nullptr;
  TNyTypeFrame* Frame = nullptr;
  std::string Value;

  // Definition's value "type", '' without a Definition.
  virtual std::string TypeName();
  bool FormKeyDown(QKeyEvent* Event) override;

  QDialog* Dialog() const;
  QToolBar* ToolBar1 = nullptr;
  QAction* EditOkAction = nullptr;
  QAction* EditCancelAction = nullptr;
  QAction* EditOkNextAction = nullptr;
  QAction* EditOkPriorAction = nullptr;

  // Ends the modal window with a result (1 to 4).
  void SetModalResult(int Result);
  // The window opened: BindType, the focus control, SetValue, AfterSetValue.
  void Activated();

 private:
  bool Bound_ = false;
};

// Opens the edit window for a field at screen rectangle Rect (all 0 for the
// mouse position) with its value in edit form: answers 1 OK, 2 cancel, 3 OK
// and next, 4 OK and prior, 5 no editor; Value changes unless 2 or 5.
int nyTypeEdit(const TRect& Rect, std::string& Value, const std::string& TypeName, TNyDocument* Definition,
               TNyDocument* Document);

}  // namespace ny
