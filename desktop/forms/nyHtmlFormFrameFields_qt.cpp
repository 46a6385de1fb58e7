// The HTML form view's page events and script handlers: where the page's
// focus went (the field protocol, nyHtmlFormFields.h, leaves and enters
// fields), keys, clicks with their bubbling, double clicks, buttons, check
// boxes, expand handles, context requests, the selection members and
// resizing.
//
// Handlers run inside the browser frame's page events on the main thread.
// Content's cursor is pushed on the element's data node before each script
// call and released after it, back to the level it was found at.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTabBar>
#include <QWidget>

#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "desktop/forms/nyHtmlFormActions.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "platform/ui/Actions.h"
#include "documents/nyDocuments.h"
#include "documents/nyXml.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"
#include "platform/text/TextBoolean.h"
#include "platform/ui/UiServices.h"
#include "scripting/nyScripts.h"

namespace ny {

namespace {

using CursorAt = FormCursorAt;

// Tells the frame when its client area or its page is resized.
class ResizeWatch : public QObject {
 public:
  ResizeWatch(QObject* Parent, Handle Frame) : QObject(Parent), Frame_(Frame) {}
  bool eventFilter(QObject* O, QEvent* E) override {
    if (E->type() == QEvent::Resize)
      if (auto* f = ObjectFromHandle<TNyHtmlFormFrame>(Frame_)) f->Resized();
    return QObject::eventFilter(O, E);
  }

 private:
  Handle Frame_;
};

// Tells the frame's field protocol when the user presses a key or a mouse
// button in the view's window: a new attempt to leave a refused field. A
// press in another window (a message box's OK, a dialog, a menu) is none:
// closing it must not start the refused leave again. The object an event
// goes to is not looked at (it may be halfway through its destruction);
// the windows that take the input are.
class InputWatch : public QObject {
 public:
  InputWatch(QObject* Parent, Handle Frame) : QObject(Parent), Frame_(Frame) {}
  bool eventFilter(QObject*, QEvent* E) override {
    const QEvent::Type t = E->type();
    if (t != QEvent::KeyPress && t != QEvent::ShortcutOverride && t != QEvent::MouseButtonPress) return false;
    auto* f = ObjectFromHandle<TNyHtmlFormFrame>(Frame_);
    QWidget* view = f && f->HtmlFrame ? f->HtmlFrame->Widget() : nullptr;
    if (!view) return false;
    QWidget* window = view->window();
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window) return false;
    if (QApplication::activePopupWidget()) return false;
    if (QWidget* active = QApplication::activeWindow(); active && active != window) return false;
    f->FieldState.UserActed();
    return false;
  }

 private:
  Handle Frame_;
};

}  // namespace

void TNyHtmlFormFrame::BindFieldEvents() {
  if (QWidget* client = ClientArea()) {
    auto* watch = new ResizeWatch(client, GetHandle());
    client->installEventFilter(watch);
    if (QWidget* w = HtmlFrame->Widget()) w->installEventFilter(watch);
    if (QCoreApplication* app = QCoreApplication::instance()) {
      InputWatch_ = new InputWatch(nullptr, GetHandle());
      app->installEventFilter(InputWatch_);
    }
  }
  // Once "On_Form_Close" has run the page's events reach no handler.
  auto bind = [this](TNyHtmlEvent& Callback, void (TNyHtmlFormFrame::*Handler)(bool&)) {
    Callback = [this, Handler](TObject*, bool& Allow) {
      if (!ClosedForGood_) (this->*Handler)(Allow);
    };
  };
  HtmlFrame->OnActivate = [this](TObject*, bool& Allow) {
    if (!ClosedForGood_) FieldEvent(true, Allow);
  };
  HtmlFrame->OnFieldSelect = [this](TObject*, bool& Allow) {
    if (!ClosedForGood_) FieldEvent(false, Allow);
  };
  HtmlFrame->OnHandleExpand = [this](TObject*, bool& Allow) {
    if (!ClosedForGood_) HandleEvent(true, Allow);
  };
  HtmlFrame->OnHandleCollapse = [this](TObject*, bool& Allow) {
    if (!ClosedForGood_) HandleEvent(false, Allow);
  };
  bind(HtmlFrame->OnDeactivate, &TNyHtmlFormFrame::DeactivateEvent);
  bind(HtmlFrame->OnKeyPress, &TNyHtmlFormFrame::KeyPressEvent);
  bind(HtmlFrame->OnClick, &TNyHtmlFormFrame::ClickEvent);
  bind(HtmlFrame->OnDblClick, &TNyHtmlFormFrame::DblClickEvent);
  bind(HtmlFrame->OnButtonClick, &TNyHtmlFormFrame::ButtonClickEvent);
  bind(HtmlFrame->OnCheckBoxClick, &TNyHtmlFormFrame::CheckBoxClickEvent);
}

std::string TNyHtmlFormFrame::SelectedRef() { return Page(this).FieldRef(CurrentFieldId); }

std::string TNyHtmlFormFrame::SelectedValue() {
  return CurrentFieldId.empty() ? std::string() : HtmlFrame->GetFieldValue(CurrentFieldId);
}

void TNyHtmlFormFrame::SetSelectedValue(const std::string& Value) {
  if (!CurrentFieldId.empty()) HtmlFrame->SetFieldValue(CurrentFieldId, Value);
}

// ---- the page as the field protocol sees it, leaving and entering a field ----

std::string TNyHtmlFormFrame::Page::FieldValue(const std::string& Id) { return F_->HtmlFrame->GetFieldValue(Id); }

void TNyHtmlFormFrame::Page::SetFieldValue(const std::string& Id, const std::string& Value) {
  if (!Id.empty()) F_->HtmlFrame->SetFieldValue(Id, Value);
}

std::int32_t TNyHtmlFormFrame::Page::FieldIndex(const std::string& Id) { return F_->HtmlFrame->Fields().IndexOfField(Id); }

std::string TNyHtmlFormFrame::Page::FieldRef(const std::string& Id) {
  PageFields& f = F_->HtmlFrame->Fields();
  return Id.empty() ? std::string() : f.GetElementRef(f.IndexOfField(Id));
}

bool TNyHtmlFormFrame::Page::IsSelectable(const std::string& Id) {
  PageFields& f = F_->HtmlFrame->Fields();
  return f.IsSelectableIndex(f.IndexOfField(Id));
}

void TNyHtmlFormFrame::Page::SelectLater(const std::string& Id) { F_->HtmlFrame->SelectFieldLater(Id); }

void TNyHtmlFormFrame::Page::SelectText(const std::string& Id) {
  PageFields& f = F_->HtmlFrame->Fields();
  HtmlNode* e = f.ElementAt(f.IndexOfField(Id));
  IPageView* view = F_->HtmlFrame->View();
  if (e && view && f.GetActiveFieldName() == Id) view->SelectElement(e->GetHandle());
}

std::string TNyHtmlFormFrame::Page::ActiveField() { return F_->HtmlFrame->GetActiveFieldName(); }

bool TNyHtmlFormFrame::Page::ConfirmDrop(const std::string& Question) {
  DialogRequest q;
  q.Kind = DialogKind::Confirmation;
  q.Caption = F_->Caption();
  q.Text = Question;
  q.Buttons = mbYes | mbNo;
  return Ui().Dialogs->show(q).Result == mrYes;
}

void TNyHtmlFormFrame::Page::FieldEntered(const std::string& Hint) {
  F_->FieldHint = Hint;
  if (QWidget* w = F_->HtmlFrame->Widget()) w->setToolTip(QString::fromStdU16String(Cp1250ToUtf16(Hint)));
  const Handle self = F_->GetHandle();
  F_->FollowCurrentField();
  if (!ObjectFromHandle<TNyHtmlFormFrame>(self)) return;
  F_->ContextRequest(false, false);
}

void TNyHtmlFormFrame::BindFieldState() {
  Page_ = std::make_unique<Page>(this);
  FieldState.Bind(Form, Page_.get());
  const Handle self = GetHandle();
  // A command never waits for a field: the field is written back when it
  // may be, and the command runs.
  BeforeActionKey_ = AddBeforeActionExecute([self](TBasicAction* A) {
    auto* f = ObjectFromHandle<TNyHtmlFormFrame>(self);
    if (f && !(f->Actions && f->Actions->EditsField(A))) f->CommitField();
    return true;
  });
}

void TNyHtmlFormFrame::UnbindFieldState() {
  if (BeforeActionKey_) RemoveBeforeActionExecute(BeforeActionKey_);
  BeforeActionKey_ = 0;
  delete InputWatch_;
  InputWatch_ = nullptr;
}

void TNyHtmlFormFrame::CommitField() {
  if (!Form || Form->Destroying || !HtmlFrame || CurrentFieldId.empty()) return;
  FieldState.Commit();
}

void TNyHtmlFormFrame::FieldEvent(bool FromEvent, bool& Allow) {
  const std::string newId =
      FromEvent ? HtmlFrame->Fields().FieldNameAt(HtmlFrame->EventSourceIndex()) : std::string();
  Allow = FieldState.FocusTo(newId);
}

void TNyHtmlFormFrame::DeactivateEvent(bool& Allow) {
  Allow = true;
  // The type editor's window took the page's focus: its field stays
  // current until the editor's answer is applied.
  if (CurrentFieldId.empty() || (Actions && Actions->Editing())) return;
  if (HtmlFrame->Fields().FieldNameAt(HtmlFrame->EventSourceIndex()) != CurrentFieldId) return;
  FieldState.FocusLeft();
}

void TNyHtmlFormFrame::KeyPressEvent(bool& Allow) {
  Allow = true;
  FormUpdateBracket bracket(Form);
  CursorAt at(Content(), SelectedRef());
  Form->LookupDefinition();
  if (Form->DefinitionReadOnly()) Allow = false;
  TNyVariant r;
  Form->ExecuteInChain("On_Form_KeyPress", TNyVariant::OfBool(Allow), r, {});
  Allow = VTrue(r);
}

// ---- clicks ----------------------------------------------------------------

void TNyHtmlFormFrame::ButtonClickEvent(bool& Allow) {
  Allow = true;
  PageFields& f = HtmlFrame->Fields();
  const std::int32_t e = HtmlFrame->EventSourceIndex();
  const std::string ref = f.GetElementRef(e);
  if (!ref.empty()) {
    CursorAt at(Content(), ref);
    Form->LookupDefinition();
    TNyVariant r;
    const TNyVariant p[] = {TNyVariant::OfString(f.GetElementAttr(e, "name"))};
    Form->ExecuteInChain("On_ButtonClick", TNyVariant::OfBool(Allow), r, p);
    Allow = VTrue(r);
  }
  Form->LookupDefinition();
}

void TNyHtmlFormFrame::CheckBoxClickEvent(bool& Allow) {
  Allow = true;
  PageFields& f = HtmlFrame->Fields();
  const std::string ref = f.GetElementRef(HtmlFrame->EventSourceIndex());
  if (!ref.empty()) {
    const Handle self = GetHandle();
    TNyDocument* c = Content();
    const Handle doc = c ? c->GetHandle() : kNilHandle;
    CursorAt at(c, ref);
    Form->LookupDefinition();
    const bool onNode = at.OnNode();
    const std::string before = onNode ? c->XText() : std::string();
    if (onNode) c->SetXText(nyBooleanToStr(TextToBoolean(HtmlFrame->GetFieldValue(ref), false)));
    TNyVariant r;
    Form->ExecuteInChain("On_Click", TNyVariant::OfBool(Allow), r, {});
    Allow = VTrue(r);
    // A click the script refused changes nothing: the page takes it back,
    // and so does the data.
    if (!Allow && onNode && ObjectFromHandle<TNyHtmlFormFrame>(self) && ObjectFromHandle<TNyDocument>(doc) &&
        c->CurrentNode() && c->XText() != before)
      c->SetXText(before);
    if (!ObjectFromHandle<TNyHtmlFormFrame>(self)) return;
  }
  Form->LookupDefinition();
}

void TNyHtmlFormFrame::HandleEvent(bool Expand, bool& Allow) {
  Allow = true;
  const std::string ref = HtmlFrame->Fields().GetElementRef(HtmlFrame->EventSourceIndex());
  if (!ref.empty()) {
    CursorAt at(Content(), ref);
    Form->LookupDefinition();
    TNyVariant r;
    Form->ExecuteInChain(Expand ? "On_HandleExpand" : "On_HandleCollapse", TNyVariant::OfBool(Allow), r, {});
    Allow = VTrue(r);
  }
  Form->LookupDefinition();
}

void TNyHtmlFormFrame::ClickEvent(bool& Allow) {
  Allow = false;
  const Handle self = GetHandle();
  PageFields& f = HtmlFrame->Fields();
  const std::int32_t start = HtmlFrame->EventSourceIndex();
  ContextRequest(true, false);
  if (!ObjectFromHandle<TNyHtmlFormFrame>(self)) return;
  std::int32_t x = HtmlFrame->EventOffsetX(), y = HtmlFrame->EventOffsetY();
  // The walk holds the elements by handle: a handler may replace the page.
  std::vector<Handle> chain;
  for (std::int32_t i = start; i >= 0; i = f.ParentIndex(i))
    if (HtmlNode* e = f.ElementAt(i)) chain.push_back(e->GetHandle());
  // An element's parent is the next one up: its box is asked for once
  // unless a handler ran in between.
  std::int32_t known = -1;
  PageRect knownRect;
  for (Handle h : chain) {
    HtmlNode* e = HtmlFrame->Page().NodeOf(h);
    if (!e) break;
    const std::int32_t i = HtmlFrame->Page().IndexOf(e);
    const PageRect r = i == known ? knownRect : f.ElementRect(i);
    const std::int32_t w = r.Right - r.Left, hgt = r.Bottom - r.Top;
    Form->MouseClickRect = TNyMouseRect{x, y, x + w, y + hgt};
    const std::int32_t parent = f.ParentIndex(i);
    if (parent >= 0) {
      const PageRect pr = f.ElementRect(parent);
      known = parent;
      knownRect = pr;
      x += r.Left - pr.Left;
      y += r.Top - pr.Top;
    } else {
      x += r.Left;
      y += r.Top;
    }
    const std::string ref = f.GetElementRef(i);
    if (ref.empty()) continue;
    known = -1;  // the handler may change the page
    bool stop = false;
    {
      CursorAt at(Content(), ref);
      Form->LookupDefinition();
      const std::string action = f.GetElementAttr(i, "NYCLICK");
      TBasicAction* a = action.empty() ? nullptr : FindAction(action);
      if (a) {
        a->Execute();
        Allow = true;
        stop = true;
      } else {
        TNyVariant res;
        Form->ExecuteInChain("On_Click", TNyVariant::OfBool(Allow), res, {});
        Allow = VTrue(res);
        stop = Allow;
      }
    }
    if (!ObjectFromHandle<TNyHtmlFormFrame>(self)) return;
    if (stop) break;
  }
  Form->LookupDefinition();
  // A field that refused to be left takes the page's focus back from the
  // clicked one.
  FieldState.Clicked();
}

void TNyHtmlFormFrame::DblClickEvent(bool& Allow) {
  Allow = false;
  const Handle self = GetHandle();
  PageFields& f = HtmlFrame->Fields();
  std::vector<Handle> chain;
  for (std::int32_t i = HtmlFrame->EventSourceIndex(); i >= 0; i = f.ParentIndex(i))
    if (HtmlNode* e = f.ElementAt(i)) chain.push_back(e->GetHandle());
  for (Handle h : chain) {
    HtmlNode* e = HtmlFrame->Page().NodeOf(h);
    if (!e) break;
    const std::string ref = f.GetElementRef(HtmlFrame->Page().IndexOf(e));
    if (ref.empty()) continue;
    {
      // Released back to the level found: the caller's saved cursors stay.
      CursorAt at(Content(), ref);
      Form->LookupDefinition();
      TNyVariant r;
      Form->ExecuteInChain("On_DblClick", TNyVariant::OfBool(Allow), r, {});
      Allow = VTrue(r);
    }
    if (!ObjectFromHandle<TNyHtmlFormFrame>(self)) return;
    if (Allow) break;
  }
  Form->LookupDefinition();
}

// ---- context -----------------------------------------------------------------

void TNyHtmlFormFrame::RebuildContext(std::int32_t E) {
  Form->ClearContext();
  PageFields& f = HtmlFrame->Fields();
  TNyDocument* c = Content();
  for (std::int32_t i = E; i >= 0; i = f.ParentIndex(i)) {
    const std::string access = f.GetElementAttr(i, "NYACCESS");
    if (!access.empty()) Form->AddContextValues(access);
    const std::string ref = f.GetElementRef(i);
    if (ref.empty() || !c) continue;
    CursorAt at(c, ref);
    if (!at.OnNode()) continue;
    const TNyBookmark b = c->XBookmark();
    Form->AddContextElement(c->XNamePath(), b, c);
    Form->LookupDefinition();
    TNyDocument* def = Form->FieldDefinition();
    xmlNodePtr item = def ? def->CurrentNode() : nullptr;
    for (xmlNodePtr a = item ? xml::FirstChildElement(item) : nullptr; a; a = xml::NextElement(a)) {
      if (xml::NodeName(a) != "access") continue;
      const std::string word = nyTrim(xml::TextCp(a));
      if (word.empty()) continue;
      Form->AddContextValues(word + "=true");
      Form->AddContextElement(c->XNamePath(), b, c);
    }
  }
  if (c && Document) {
    if (xmlNodePtr root = c->DocumentElement()) Form->AddContextElement(c->NodeNamePath(root), xml::NodeHandle(root), c);
  }
}

void TNyHtmlFormFrame::ContextRequest(bool FromMouse, bool Popup) {
  // The one implementation is the actions' (with the dynamic menu part).
  if (Actions) Actions->ContextRequests(FromMouse, Popup);
}

// ---- selection ---------------------------------------------------------------

void TNyHtmlFormFrame::FollowCurrentField() {
  // The field a tab choice selected keeps the chosen tab: the choice owns
  // the tab index, the field only follows when it is entered otherwise.
  const bool chosen = !TabChoiceField_.empty() && TabChoiceField_ == CurrentFieldId;
  TabChoiceField_.clear();
  if (Tabs.empty() || chosen) return;
  const std::int32_t at = HtmlFrame->Fields().IndexOfField(CurrentFieldId);
  int index = 0;
  for (std::size_t i = 0; i < Tabs.size(); ++i)
    if (Tabs[i].second < at) index = static_cast<int>(i);
  const bool was = Rendering_;
  Rendering_ = true;
  TabControl1->setCurrentIndex(index);
  Rendering_ = was;
}

void TNyHtmlFormFrame::TabChanged(std::int32_t Index) {
  if (Index < 0) Index = 0;
  if (Index >= static_cast<std::int32_t>(Tabs.size())) return;
  PageFields& f = HtmlFrame->Fields();
  const std::int32_t e = Tabs[Index].second;
  if (e > 0) {
    const std::string n = f.NextSelectableOf(f.FieldNameAt(e), false);
    if (!n.empty()) {
      if (n != CurrentFieldId) TabChoiceField_ = n;
      HtmlFrame->SelectField(n);
    }
  } else if (e == 0) {
    HtmlFrame->SelectField("");
  }
  f.ScrollToElement(e);
}

bool TNyHtmlFormFrame::SelectFieldByPath(const std::string& Target) {
  if (!Form->Opened || Form->UpdateCount > 0) {
    Form->PendingSelect = Target;
    return false;
  }
  std::string target = Target;
  bool found = false;
  if (!(target == "*" || (!target.empty() && target[0] == '_'))) {
    TNyDocument* c = Content();
    target.clear();
    if (c && !Target.empty()) {
      CursorAt at(c, Target);
      if (at.OnNode()) {
        target = c->XPath();
        found = true;
      }
    }
  }
  HtmlFrame->SelectFieldLater(target);
  return found;
}

void TNyHtmlFormFrame::SelectIdLater(const std::string& Id) {
  PageFields& f = HtmlFrame->Fields();
  std::string id = Id;
  if (id != "*" && !f.IsSelectableIndex(f.IndexOfField(id))) id.clear();
  HtmlFrame->SelectFieldLater(id);
}

void TNyHtmlFormFrame::UpdateSelected() { FieldState.UpdateSelected(); }

void TNyHtmlFormFrame::GiveKeyboardBack() {
  // The keyboard comes back to the page (an edit window had it): selecting
  // a field then gives the view the focus and tells the engine so.
  if (QWidget* w = HtmlFrame->Widget()) w->window()->activateWindow();
}

void TNyHtmlFormFrame::EnterFieldAgain(const std::string& Id) {
  const Handle self = GetHandle();
  GiveKeyboardBack();
  if (!FieldState.LeaveField() || !ObjectFromHandle<TNyHtmlFormFrame>(self)) return;
  PageFields& f = HtmlFrame->Fields();
  if (Id.empty() || !f.IsSelectableIndex(f.IndexOfField(Id))) return;
  FieldState.FocusTo(Id);
  if (!ObjectFromHandle<TNyHtmlFormFrame>(self) || CurrentFieldId != Id) return;
  HtmlFrame->SelectField(Id);
}

void TNyHtmlFormFrame::ClearFields() {
  SelectIdLater("");
  TNyDocument* c = Content();
  if (!c) return;
  PageFields& f = HtmlFrame->Fields();
  // The refs first: clearing a node may render the page again.
  std::vector<std::string> refs;
  const std::int32_t n = f.ElementCount();
  for (std::int32_t i = 0; i < n; ++i) {
    HtmlNode* e = f.ElementAt(i);
    if (!e) continue;
    const std::string ref = PageFields::GetAttr(e, "NYREF", "");
    if (!ref.empty() && !PageFields::GetAttr(e, "NYFIELD", "").empty()) refs.push_back(ref);
  }
  for (const std::string& ref : refs) {
    CursorAt at(c, ref);
    if (at.OnNode()) c->SetXText("");
  }
}

void TNyHtmlFormFrame::Resized() {
  // Closed for good: no handler runs after "On_Form_Close".
  if (!Form || Form->Destroying || !HtmlFrame || ClosedForGood()) return;
  QWidget* w = HtmlFrame->Widget();
  TNyVariant r;
  const TNyVariant p[] = {TNyVariant::OfInt(w ? w->width() : 0), TNyVariant::OfInt(w ? w->height() : 0)};
  Form->ExecuteInChain("On_Form_Resize", TNyVariant::Null(), r, p);
}

}  // namespace ny
