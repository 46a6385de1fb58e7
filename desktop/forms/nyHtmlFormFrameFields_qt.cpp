// The HTML form view's field events and script handlers: leaving and
// entering fields (checks, storing the edited value, the legend), keys,
// clicks with their bubbling, double clicks, buttons, check boxes, expand
// handles, context requests, the selection members and resizing.
//
// Handlers run inside the browser frame's page events on the main thread.
// Content's cursor is pushed on the element's data node before each script
// call and released after it, back to the level it was found at.
#include <QEvent>
#include <QTabBar>
#include <QWidget>

#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "desktop/forms/nyHtmlFormActions.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "documents/nyDocuments.h"
#include "documents/nyXml.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"
#include "platform/text/TextBoolean.h"
#include "scripting/nyScripts.h"

namespace ny {

namespace {

TNyVariant VBool(bool B) {
  TNyVariant v;
  v.VType = varBoolean;
  v.Int = B ? 1 : 0;
  return v;
}

bool VTrue(const TNyVariant& V) {
  if (V.VType == varString) return nySameText(V.Str, "true");
  if (V.VType == varEmpty || V.VType == varNull) return false;
  return V.Int != 0;
}

// Content's cursor on a path for the scope; released back to the level it
// was found at.
// Without a document, nothing.
class CursorAt {
 public:
  CursorAt(TNyDocument* Doc, const std::string& Path) : Doc_(Doc), Scope_(Doc) {
    if (Doc_) Doc_->DocAccessPath(Path);
  }
  bool OnNode() const { return Doc_ && Doc_->CurrentNode() != nullptr; }

 private:
  TNyDocument* Doc_;
  TNyCursorScope Scope_;
};

// The form's update bracket for the scope.
class Bracket {
 public:
  explicit Bracket(TNyHtmlForm* F) : F_(F), H_(F->GetHandle()) { F_->BeginUpdate(); }
  ~Bracket() {
    if (ObjectFromHandle<TNyHtmlForm>(H_) && F_->UpdateCount > 0) {
      try {
        F_->EndUpdate();
      } catch (...) {
      }
    }
  }

 private:
  TNyHtmlForm* F_;
  Handle H_;
};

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

}  // namespace

void TNyHtmlFormFrame::BindFieldEvents() {
  if (QWidget* client = ClientArea()) {
    auto* watch = new ResizeWatch(client, GetHandle());
    client->installEventFilter(watch);
    if (QWidget* w = HtmlFrame->Widget()) w->installEventFilter(watch);
  }
  HtmlFrame->OnActivate = [this](TObject*, bool& Allow) { FieldEvent(true, Allow); };
  HtmlFrame->OnFieldSelect = [this](TObject*, bool& Allow) { FieldEvent(false, Allow); };
  HtmlFrame->OnKeyPress = [this](TObject*, bool& Allow) { KeyPressEvent(Allow); };
  HtmlFrame->OnClick = [this](TObject*, bool& Allow) { ClickEvent(Allow); };
  HtmlFrame->OnDblClick = [this](TObject*, bool& Allow) { DblClickEvent(Allow); };
  HtmlFrame->OnButtonClick = [this](TObject*, bool& Allow) { ButtonClickEvent(Allow); };
  HtmlFrame->OnCheckBoxClick = [this](TObject*, bool& Allow) { CheckBoxClickEvent(Allow); };
  HtmlFrame->OnHandleExpand = [this](TObject*, bool& Allow) { HandleEvent(true, Allow); };
  HtmlFrame->OnHandleCollapse = [this](TObject*, bool& Allow) { HandleEvent(false, Allow); };
}

std::string TNyHtmlFormFrame::SelectedRef() {
  PageFields& f = HtmlFrame->Fields();
  return CurrentFieldId.empty() ? std::string() : f.GetElementRef(f.IndexOfField(CurrentFieldId));
}

std::string TNyHtmlFormFrame::SelectedValue() {
  return CurrentFieldId.empty() ? std::string() : HtmlFrame->GetFieldValue(CurrentFieldId);
}

void TNyHtmlFormFrame::SetSelectedValue(const std::string& Value) {
  if (!CurrentFieldId.empty()) HtmlFrame->SetFieldValue(CurrentFieldId, Value);
}

// ---- leaving and entering a field -------------------------------------------

void TNyHtmlFormFrame::FieldEvent(bool FromEvent, bool& Allow) {
  Allow = true;
  PageFields& f = HtmlFrame->Fields();
  const std::string newId = FromEvent ? f.FieldNameAt(HtmlFrame->EventSourceIndex()) : std::string();
  if (newId == CurrentFieldId) return;
  const Handle self = GetHandle();
  Bracket bracket(Form);
  TNyDocument* c = Content();
  // Leaving: only when a field is current.
  if (!CurrentFieldId.empty()) {
    CursorAt at(c, SelectedRef());
    Allow = true;
    Form->LookupDefinition();
    const std::string oldMessage = Form->GetMessageText();
    Form->SetMessageText("");
    const bool readOnly = Form->DefinitionReadOnly();
    if (readOnly) SetSelectedValue(SelectedOldValue);
    else Allow = Form->FieldChecks();
    try {
      TNyVariant r;
      Form->ExecuteInChain("On_Form_FieldDeactivate", VBool(Allow), r, {});
      Allow = VTrue(r);
    } catch (const std::exception& e) {
      Form->SetMessageText(ExceptionMessage(e));
    }
    if (!ObjectFromHandle<TNyHtmlFormFrame>(self)) return;
    const std::string message = Form->GetMessageText();
    const bool modified = SelectedValue() != SelectedOldValue;
    const bool stay =
        (!Allow && (!Form->CanLeaveUnmodified || modified)) || (!message.empty() && message != oldMessage);
    if (stay) {
      if (f.IsSelectableIndex(f.IndexOfField(CurrentFieldId))) {
        HtmlFrame->SelectFieldLater(CurrentFieldId);
        return;
      }
      // The old field has gone: the new one is entered below with every
      // entry step, so its old value and its conversions are its own.
    } else {
      Form->SetMessageText("");
      std::string newValue = SelectedValue();
      const std::string oldValue = SelectedOldValue;
      if (readOnly) newValue = oldValue;
      const bool changed = newValue != oldValue;
      std::string value = newValue;
      const std::int32_t index = f.IndexOfField(CurrentFieldId);
      const std::string leaving = CurrentFieldId;
      if (changed && at.OnNode()) {
        if (Form->Convert(index, leaving, value, Form->FieldDefinition(), c, dcmEditToData)) c->SetXText(value);
      }
      if (Form->Convert(index, leaving, value, Form->FieldDefinition(), c, dcmDataToDisplay))
        HtmlFrame->SetFieldValue(leaving, value);
      if (changed) {
        try {
          TNyVariant r;
          const TNyVariant p[] = {TNyVariant::OfString(value), TNyVariant::OfString(oldValue)};
          Form->ExecuteInChain("On_Form_FieldChanged", TNyVariant::Null(), r, p);
        } catch (const std::exception& e) {
          Form->SetMessageText(ExceptionMessage(e));
        }
      }
    }
  }
  if (!ObjectFromHandle<TNyHtmlFormFrame>(self)) return;
  // Entering.
  Form->SetFieldDefinition(nullptr);
  Form->AdvisedTypeName.clear();
  CurrentFieldId = newId;
  if (!newId.empty()) Form->LastSelectedId = newId;
  c = Content();
  const std::string ref = SelectedRef();
  CursorAt at(c, ref);
  Form->LookupDefinition();
  FollowCurrentField();
  TNyDocument* def = Form->FieldDefinition();
  std::string legend;
  if (def && def->CurrentNode())
    legend = def->ValueT("caption", "") + ": " + def->ValueT("hint", "");
  else
    legend = "Polo\x9Eka " + (at.OnNode() ? c->XNamePath() : std::string()) + " (" + ref + ")";
  Form->SetLegend(legend);
  FieldHint = def && def->CurrentNode() ? def->ValueT("hint", "") : std::string();
  if (FieldHint.empty() && c && !ref.empty()) FieldHint = c->NamePathAt(ref);
  if (QWidget* w = HtmlFrame->Widget())
    w->setToolTip(QString::fromStdU16String(Cp1250ToUtf16(FieldHint)));
  if (at.OnNode()) {
    std::string value = c->XText();
    if (Form->Convert(f.IndexOfField(CurrentFieldId), CurrentFieldId, value, Form->FieldDefinition(), c,
                      dcmDataToEdit))
      SetSelectedValue(value);
  }
  SelectedOldValue = SelectedValue();
  TNyVariant r;
  Form->ExecuteInChain("On_Form_FieldActivate", TNyVariant::Null(), r, {});
  if (!ObjectFromHandle<TNyHtmlFormFrame>(self)) return;
  ContextRequest(false, false);
}

void TNyHtmlFormFrame::KeyPressEvent(bool& Allow) {
  Allow = true;
  Bracket bracket(Form);
  CursorAt at(Content(), SelectedRef());
  Form->LookupDefinition();
  if (Form->DefinitionReadOnly()) Allow = false;
  TNyVariant r;
  Form->ExecuteInChain("On_Form_KeyPress", VBool(Allow), r, {});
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
    Form->ExecuteInChain("On_ButtonClick", VBool(Allow), r, p);
    Allow = VTrue(r);
  }
  Form->LookupDefinition();
}

void TNyHtmlFormFrame::CheckBoxClickEvent(bool& Allow) {
  Allow = true;
  PageFields& f = HtmlFrame->Fields();
  const std::string ref = f.GetElementRef(HtmlFrame->EventSourceIndex());
  if (!ref.empty()) {
    TNyDocument* c = Content();
    CursorAt at(c, ref);
    Form->LookupDefinition();
    if (at.OnNode()) c->SetXText(nyBooleanToStr(TextToBoolean(HtmlFrame->GetFieldValue(ref), false)));
    TNyVariant r;
    Form->ExecuteInChain("On_Click", VBool(Allow), r, {});
    Allow = VTrue(r);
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
    Form->ExecuteInChain(Expand ? "On_HandleExpand" : "On_HandleCollapse", VBool(Allow), r, {});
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
  for (Handle h : chain) {
    HtmlNode* e = HtmlFrame->Page().NodeOf(h);
    if (!e) break;
    const std::int32_t i = HtmlFrame->Page().IndexOf(e);
    const PageRect r = f.ElementRect(i);
    const std::int32_t w = r.Right - r.Left, hgt = r.Bottom - r.Top;
    Form->MouseClickRect = TNyMouseRect{x, y, x + w, y + hgt};
    const std::int32_t parent = f.ParentIndex(i);
    if (parent >= 0) {
      const PageRect pr = f.ElementRect(parent);
      x += r.Left - pr.Left;
      y += r.Top - pr.Top;
    } else {
      x += r.Left;
      y += r.Top;
    }
    const std::string ref = f.GetElementRef(i);
    if (ref.empty()) continue;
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
        Form->ExecuteInChain("On_Click", VBool(Allow), res, {});
        Allow = VTrue(res);
        stop = Allow;
      }
    }
    if (!ObjectFromHandle<TNyHtmlFormFrame>(self)) return;
    if (stop) break;
  }
  Form->LookupDefinition();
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
      Form->ExecuteInChain("On_DblClick", VBool(Allow), r, {});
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

void TNyHtmlFormFrame::UpdateSelected() {
  if (CurrentFieldId.empty()) return;
  Bracket bracket(Form);
  TNyDocument* c = Content();
  CursorAt at(c, SelectedRef());
  std::string value = SelectedValue();
  if (!at.OnNode()) return;
  const std::string old = c->XText();
  if (Form->Convert(HtmlFrame->Fields().IndexOfField(CurrentFieldId), CurrentFieldId, value, Form->FieldDefinition(),
                    c, dcmEditToData) &&
      value != old) {
    c->SetXText(value);
    TNyVariant r;
    const TNyVariant p[] = {TNyVariant::OfString(value), TNyVariant::OfString(old)};
    Form->ExecuteInChain("On_Form_FieldChanged", TNyVariant::Null(), r, p);
  }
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
  if (Form->Destroying || !HtmlFrame) return;
  QWidget* w = HtmlFrame->Widget();
  TNyVariant r;
  const TNyVariant p[] = {TNyVariant::OfInt(w ? w->width() : 0), TNyVariant::OfInt(w ? w->height() : 0)};
  Form->ExecuteInChain("On_Form_Resize", TNyVariant::Null(), r, p);
}

}  // namespace ny
