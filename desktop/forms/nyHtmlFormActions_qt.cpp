/*
 * Builds and runs the commands of an HTML form view. The constructor creates the form's actions in
 * HtmlFormActionList and one view action, puts a fixed part at the top of the view's popup menu,
 * wraps the browser frame's e-mail command, and hooks the popup's opening and clicks on the
 * message line. Opening the popup, or asking for the priority action, goes through
 * ContextRequests: it finds the page element, rebuilds the context and the dynamic items, marks
 * the item with the highest priority as default and runs the script chain's "On_Form_PopupMenu".
 * The type editor climbs from the event's element through its parents, moves Content's cursor to
 * each reference and opens an edit window there. The answer is converted back into the field and
 * the data, and then a field is entered. Handles are checked again after any call that might free
 * this object.
 */
#include <QChildEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QObject>
#include <QTabBar>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "common/nyCommonConvert.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "desktop/forms/nyHtmlFormActions.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/frames/nyActionTables.h"
#include "desktop/frames/nyFrameLayout.h"
#include "desktop/text/nyTextEdits.h"
#include "desktop/types/nyTypeFrames.h"
#include "desktop/views/nyInterfaces.h"
#include "desktop/views/nyViewFrames.h"
#include "documents/nyXml.h"
#include "platform/core/Exceptions.h"
#include "platform/html/HtmlPage.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtActions.h"
#include "platform/ui/UiServices.h"
#include "scripting/nyScripts.h"

namespace ny {

namespace {

// Marks LightModalItem so that ViewPopupMenuPopup can find it again with FindTagged, wherever it
// sits in the popup tree.
constexpr std::int64_t kLightModalTag = 747;

// Content's cursor to the node a page element's "nyRef" names: an NPath
// ("_1_2") or a path; True when it is on a node.
bool AccessRef(TNyDocument* C, const std::string& Ref) {
  if (!C) return false;
  // A leading underscore selects the NPath form, which is resolved to a node and set as a
  // bookmark. Any other Ref, an empty one included, goes to DocAccessPath.
  if (!Ref.empty() && Ref[0] == '_') {
    xmlNodePtr n = C->NPathToNode(Ref);
    if (!n) return false;
    C->DocAccessBookmark(xml::NodeHandle(n));
  } else {
    C->DocAccessPath(Ref);
  }
  // The answer is read from the cursor afterwards, not from the access call, so it only says
  // whether the cursor now stands on some node.
  return C->CurrentNode() != nullptr;
}

// The first item, depth first, whose Tag is T.
TMenuItem* FindTagged(TMenuItem* Root, std::int64_t T) {
  // This is a pre-order search: each item is tested before its own submenu, and that submenu is
  // searched before the next sibling. A tagged grandchild of the first item therefore wins over a
  // tagged second item.
  for (int i = 0; i < Root->Count(); ++i) {
    TMenuItem* m = Root->Items(i);
    if (m->Tag == T) return m;
    if (TMenuItem* f = FindTagged(m, T)) return f;
  }
  return nullptr;
}

// The item whose action has the highest priority above 0 (the first of
// equals), depth first.
void FindPriority(TMenuItem* Root, TMenuItem*& Best, std::uint16_t& BestPriority) {
  for (int i = 0; i < Root->Count(); ++i) {
    TMenuItem* m = Root->Items(i);
    // The strict comparison keeps the first of equal priorities and, because BestPriority starts
    // at 0, skips priority 0. Items whose action is not a TPriorityAction are skipped, but their
    // submenus are still searched.
    if (auto* p = dynamic_cast<TPriorityAction*>(m->Action()); p && p->GetPriority() > BestPriority) {
      Best = m;
      BestPriority = p->GetPriority();
    }
    FindPriority(m, Best, BestPriority);
  }
}

// A form whose owner is not a TNyHtmlFormFrame gives nullptr, and the script entry points below
// then answer False.
THtmlFormActions* ActionsOfForm(TNyHtmlForm& F) {
  auto* frame = dynamic_cast<TNyHtmlFormFrame*>(F.Owner());
  return frame ? frame->Actions : nullptr;
}

}  // namespace

const ClassInfo& THtmlFormActions::StaticClassInfo() {
  static ClassInfo c("THtmlFormActions", &TComponent::StaticClassInfo());
  return c;
}

THtmlFormActions::THtmlFormActions(TNyHtmlFormFrame* AFrame) : TComponent(AFrame), Frame(AFrame) {
  TNyHtmlFormFrame* F = Frame;
  HtmlFormActionList = new TActionList(this);
  // These rules run in each action's Update: the modal commands appear only in a modal dialog, and
  // the paragraph commands only when the frame has tabs.
  const TNyActionRule modal = ShownWhen([this] { return HoldingFormModal(); });
  const TNyActionRule tabs = ShownWhen([this] { return !Frame->Tabs.empty(); });
  // Builds the Execute of the paragraph commands, with Step 1 or -1. It does nothing when there
  // are no tabs.
  auto paragraph = [this](int Step) {
    return [this, Step] {
      const int n = static_cast<int>(Frame->Tabs.size());
      if (n <= 0) return;
      const int now = std::max(Frame->TabControl1->currentIndex(), 0);
      // The step wraps around. With n=3, now=2 and Step=1 the result is (2+1+3)%3=0. With now=0
      // and Step=-1 it is (0-1+3)%3=2. A currentIndex of -1 counts as 0.
      const int next = (now + Step + n) % n;
      // The tab choice (the frame's TabChanged) does the rest, once.
      if (next != Frame->TabControl1->currentIndex()) Frame->TabControl1->setCurrentIndex(next);
      else Frame->TabChanged(next);
    };
  };
  // Each entry becomes an action owned by this and listed in HtmlFormActionList. The new action is
  // stored through Into, gets Key as its shortcut, and has its visibility, enabled or checked
  // state set by Update.
  MakeActions(
      {this, HtmlFormActionList},
      {
          {.Into = &FormOkAction, .Name = "FormOkAction", .Caption = "OK", .Hint = "Potvrdit a ukončit",
           .Execute = [this] {
             // A value that may not be left keeps the dialog open.
             if (!LeaveField()) return;
             // The content is normalized before Apply copies the shadow data. Modal result 1 then
             // ends the dialog as OK; Cancel uses 2.
             if (TNyDocument* c = Frame->Content()) c->Normalize();
             Apply();
             Frame->Form->SetModalResult(1);
           },
           .Update = modal},
          {.Into = &FormCancelAction, .Name = "FormCancelAction", .Caption = "Storno", .Hint = "Zamítnout a ukončit",
           .Execute = [this] {
             // Cancelling drops what the field refused (without running its
             // checks again); what passes is left as for any leave.
             Frame->FieldState.Cancel();
             // An empty field name moves the page's focus off every field.
             Frame->HtmlFrame->SelectField("");
             Frame->Form->SetModalResult(2);
           },
           .Update = modal},
          {.Into = &FormApplyAction, .Name = "FormApplyAction", .Caption = "Použít", .Hint = "Použít změněná data",
           .Execute = [this] { Apply(); },
           .Update = EnabledWhen([this] { return Frame->ShadowDocument != nullptr; })},
          {.Into = &FormRevertAction, .Name = "FormRevertAction", .Caption = "Vrátit",
           .Hint = "Vrátit se k původním datům",
           .Execute = [this] {
             // The field is left first, so its pending text is stored before the shadow document
             // is overwritten with a copy of Document. This is the reverse of Apply's copy, and
             // the page is rebuilt afterwards.
             LeaveField();
             if (Frame->ShadowDocument && Frame->Document) {
               Frame->ShadowDocument->CloneFrom(Frame->Document);
               Frame->RefreshHtml();
             }
           },
           .Update = EnabledWhen([this] { return Frame->ShadowDocument != nullptr; })},
          {.Into = &FormNextAction, .Name = "FormNextAction", .Caption = "Následující",
           .Hint = "Přechod na následující položku", .Key = "Tab", .Execute = [this] { SelectNext(); }},
          {.Into = &FormPriorAction, .Name = "FormPriorAction", .Caption = "Předchozí",
           .Hint = "Přechod na předchozí položku", .Key = "Shift+Tab", .Execute = [this] { SelectPrior(); }},
          {.Into = &FormNextParagraphAction, .Name = "FormNextParagraphAction", .Caption = "Další odstavec",
           .Hint = "Přechod na následující odstavec", .Key = "PgDn", .Execute = paragraph(1), .Update = tabs},
          {.Into = &FormPriorParagraphAction, .Name = "FormPriorParagraphAction", .Caption = "Předchozí odstavec",
           .Hint = "Přechod na předchozí odstavec", .Key = "PgUp", .Execute = paragraph(-1), .Update = tabs},
          {.Into = &FormTreeViewAction, .Name = "FormTreeViewAction", .Caption = "Tree",
           .Hint = "Zobrazit jako strom hodnot", .Key = "Ctrl+Alt+Shift+T",
           .Execute = [this] { Frame->Form->SetTreeView(!Frame->Form->GetTreeView()); },
           .Update = CheckedWhen([this] { return Frame->Form->GetTreeView(); })},
          {.Into = &FormShowLegendAction, .Name = "FormShowLegendAction", .Caption = "Legenda",
           .Hint = "Zobrazovat legendu k položkám",
           .Execute = [this] { Frame->Form->SetShowLegend(!Frame->Form->GetShowLegend()); },
           .Update = CheckedWhen([this] { return Frame->Form->GetShowLegend(); })},
          {.Into = &FormUndoAction, .Name = "FormUndoAction", .Caption = "Zpět", .Hint = "Vrátit pozměněnou hodnotu",
           .Key = "Ctrl+Z", .Execute = [this] { SetSelectedValue(Frame->SelectedOldValue); },
           .Update = EnabledWhen([this] { return Frame->Form->GetSelectedModified(); })},
          {.Into = &FormTypeEditorAction, .Name = "FormTypeEditorAction", .Caption = "Pomůcka",
           .Hint = "Případná pomůcka pro vyplění položky", .Key = "Alt+Down", .Execute = [this] { TypeEditor(); },
           .Update = EnabledWhen([this] { return !KnownEventRef().empty(); })},
          {.Into = &FormTypeEditor2Action, .Name = "FormTypeEditor2Action", .Caption = "Pomůcka",
           .Hint = "Otevřít pomůcku pro vyplnění",
           .Execute = [this] {
             // Only for a node under Content's cursor. The nearest selectable field of its NPath
             // is selected later, with the type editor's action name appended after "!".
             TNyDocument* c = Frame->Content();
             if (!c) return;
             auto& pf = Frame->HtmlFrame->Fields();
             Frame->HtmlFrame->SelectFieldLater(pf.NextSelectableOfRef(c->XNPath(), true) +
                                                "!FormTypeEditorAction");
           },
           .Update = EnabledWhen([this] {
             TNyDocument* c = Frame->Content();
             return c && c->CurrentNode();
           })},
          {.Into = &FormViewXmlAction, .Name = "FormViewXmlAction", .Caption = "Xml", .Hint = "Zobrazit XML data",
           .Key = "Ctrl+Alt+X", .Secondary = "Shift+Ctrl+Alt+X", .Execute = [this] { ViewXml(); }},
          {.Into = &FormViewHtmlAction, .Name = "FormViewHtmlAction", .Caption = "Html", .Hint = "Zobrazit HTML data",
           .Execute = [this] { dlgViewString(Frame->Caption(), Frame->HtmlFrame->GetBodyHtml(), "HTML", 0); }},
          {.Into = &FormViewRegularHtmlAction, .Name = "FormViewRegularHtmlAction", .Caption = "Regular HTML",
           .Hint = "Zobrazit regularní html",
           .Execute = [this] { dlgViewString(Frame->Caption(), HtmlToXml(PageText()), "XML", 0); }},
          {.Into = &FormViewParamsAction, .Name = "FormViewParamsAction", .Caption = "Params",
           .Hint = "Zobrazit parametry formuláře",
           .Execute = [this] {
             // Forms without parameters show nothing.
             if (TNyDocument* p = Frame->Form->Params()) dlgViewString(Frame->Caption(), p->XmlString(), "XML", 0);
           }},
          {.Into = &FormViewSourceAction, .Name = "FormViewSourceAction", .Caption = "Source",
           .Execute = [this] { dlgViewString(Frame->Caption(), Frame->Form->GetScriptSource(), "PAS", 0); }},
          {.Into = &FormLightModalAction, .Name = "FormLightModalAction", .Caption = "Odeslat",
           .Hint = "Odeslat výsledek do jiné agendy", .Key = "Alt+Enter",
           .Execute = [] {
             // This command shows only an information dialog.
             DialogRequest r;
             r.Kind = DialogKind::Information;
             r.Text = "Light Modal Send";
             Ui().Dialogs->show(r);
           },
           .Update = ShownWhen([this] { return !Frame->Form->GetLightModal().empty(); })},
      });
  // A view action (in the frame's ViewActionList).
  FormDebugTest1 = MakeAction(
      {this, F->ViewActionList},
      {.Name = "FormDebugTest1", .Caption = "Test1", .Hint = "Testovací funkce", .Execute = [this] {
         // The clipboard's XML replaces the content. A failure of type Exception is shown as an
         // error dialog and does not propagate.
         try {
           ReplaceDocumentXml(Frame->Content(), nyClipboardXml());
         } catch (const Exception& e) {
           ShowError(e.Message);
         }
       }});

  // ---- the popup menu's fixed part, in front of the view's own items
  TMenuItem* popup = F->ViewPopupMenu;
  // The item, sub and separator items are owned by this. Captions and hints given in UTF-8 are
  // converted to Cp1250 for the menu.
  auto item = [this](TBasicAction* A) {
    auto* m = new TMenuItem(this);
    m->SetAction(A);
    return m;
  };
  auto sub = [this](const char* Caption, const char* Hint) {
    auto* m = new TMenuItem(this);
    m->SetCaption(Utf8ToCp1250(Caption));
    m->SetHint(Utf8ToCp1250(Hint));
    return m;
  };
  auto separator = [this] {
    auto* m = new TMenuItem(this);
    m->SetCaption("-");
    return m;
  };
  // The browser frame's commands, when it has them.
  auto browser = [this, F](TMenuItem* Parent, const char* Name) {
    // Browser items are owned by F, not by this, and are added only when the browser frame has an
    // action of that name. A missing one leaves no gap.
    if (TBasicAction* a = BrowserAction(Name)) {
      auto* m = new TMenuItem(F);
      m->SetAction(a);
      Parent->Add(m);
    }
  };
  // Counts insert positions, so the fixed items stay in order at the top: the delimiter at 0,
  // LightModalItem at 1, the form submenu at 2 and Apply at 3. The view's own items follow them.
  // The dynamic items are later inserted at index 0, in front of the delimiter.
  int at = 0;
  DynamicContextDelim = separator();
  DynamicContextDelim->SetName("DynamicContextDelim");
  popup->Insert(at++, DynamicContextDelim);
  LightModalItem = item(FormLightModalAction);
  LightModalItem->Tag = kLightModalTag;
  popup->Insert(at++, LightModalItem);
  TMenuItem* form = sub("Formulář", "Obecné funkce nad formulářem");
  popup->Insert(at++, form);
  TMenuItem* legend = item(FormShowLegendAction);
  // This shortcut is set on the menu item only; FormShowLegendAction itself has none.
  legend->SetShortCut(static_cast<TShortCut>(nyTextToShortCut("Alt+Shift+L")));
  form->Add(legend);
  TMenuItem* nav = sub("Navigace", "Navigace v rámci formuláře");
  form->Add(nav);
  nav->Add(item(FormNextAction));
  nav->Add(item(FormPriorAction));
  nav->Add(separator());
  nav->Add(item(FormNextParagraphAction));
  nav->Add(item(FormPriorParagraphAction));
  browser(form, "HtmlFormFieldsAction");
  TMenuItem* print = sub("Tisk", "Tiskové funkce");
  form->Add(print);
  browser(print, "HtmlPrintPreviewAction");
  print->Add(item(F->ViewPrintAction));
  browser(print, "HtmlPageSetupAction");
  TMenuItem* edit = sub("Editace", "");
  form->Add(edit);
  edit->Add(item(FormOkAction));
  edit->Add(item(FormCancelAction));
  edit->Add(separator());
  edit->Add(item(FormRevertAction));
  edit->Add(item(FormApplyAction));
  edit->Add(separator());
  for (const char* n : {"HtmlCopyAction", "HtmlPasteAction", "HtmlCutAction", "HtmlUndoAction"}) browser(edit, n);
  TMenuItem* special = sub("Speciální", "Další zvláštní funkce");
  form->Add(special);
  for (TAction* a : {FormTreeViewAction, FormViewXmlAction, FormViewHtmlAction, FormViewRegularHtmlAction,
                     FormViewParamsAction, FormViewSourceAction})
    special->Add(item(a));
  popup->Insert(at++, item(FormApplyAction));

  // The browser frame's e-mail command asks for a file with Shift held.
  if (TBasicAction* mail = BrowserAction("HtmlEmailAction")) {
    // The original handler is captured by value and still runs without Shift, with the mail action
    // as Sender when none is given. The by-reference capture in the inner lambda is enough because
    // EmailPage calls Own before it returns.
    TActionEvent own = mail->OnExecute;
    mail->OnExecute = TActionEvent::Guarded(this, [this, own, mail](TObject* Sender) {
      EmailPage([&] {
        if (own) own(Sender ? Sender : mail);
      });
    });
  }
  // Binds the actions' shortcuts to the frame's widget; the destructor undoes this.
  if (QWidget* w = F->Widget()) AttachActionList(HtmlFormActionList, w, false);
  if (auto* menu = qobject_cast<QMenu*>(popup->MenuWidget())) {
    F->HtmlFrame->PopupMenu = menu;
    // The handle is captured instead of this, because the menu can outlive this object.
    // ObjectFromHandle then gives null and nothing runs.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [h = GetHandle()] {
      if (auto* a = ObjectFromHandle<THtmlFormActions>(h)) a->ViewPopupMenuPopup(true);
    });
  }
  // A click on the message line (a label of the browser frame, made when
  // first shown) clears it.
  if (QWidget* w = F->HtmlFrame->Widget()) {
    // Watches the browser widget for child labels, including ones added later through ChildAdded
    // or ChildPolished. A release of the mouse on any watched label clears the form's message
    // text.
    struct ClickClears : QObject {
      Handle H;
      ClickClears(QObject* Parent, Handle AH) : QObject(Parent), H(AH) {}
      void Watch(QLabel* L) {
        // The property marks a label already filtered, so a label reported again is not given a
        // second filter.
        if (!L->property("nyClickClears").toBool()) {
          L->setProperty("nyClickClears", true);
          L->installEventFilter(this);
        }
      }
      bool eventFilter(QObject* O, QEvent* E) override {
        if (E->type() == QEvent::ChildAdded || E->type() == QEvent::ChildPolished) {
          if (auto* l = qobject_cast<QLabel*>(static_cast<QChildEvent*>(E)->child())) Watch(l);
        } else if (E->type() == QEvent::MouseButtonRelease && qobject_cast<QLabel*>(O)) {
          if (auto* a = ObjectFromHandle<THtmlFormActions>(H)) a->Frame->Form->SetMessageText("");
        }
        // Events are never consumed: the labels and the widget still get every event.
        return false;
      }
    };
    // The filter is a Qt child of w, so it is deleted with the widget. It reaches this object only
    // through the handle.
    auto* filter = new ClickClears(w, GetHandle());
    w->installEventFilter(filter);
    for (QLabel* l : w->findChildren<QLabel*>()) filter->Watch(l);
  }
}

THtmlFormActions::~THtmlFormActions() { DetachActionList(HtmlFormActionList); }

TBasicAction* THtmlFormActions::FindAction(const std::string& Name) const {
  // The form's own list is searched first, so a form action hides a browser action of the same
  // name.
  if (TBasicAction* a = HtmlFormActionList->FindAction(Name)) return a;
  return BrowserAction(Name);
}

TBasicAction* THtmlFormActions::BrowserAction(const std::string& Name) const {
  if (Name.empty() || !Frame->HtmlFrame) return nullptr;
  // Every action list among the browser frame's components is searched in order, and the first
  // match wins.
  for (int i = 0; i < Frame->HtmlFrame->ComponentCount(); ++i)
    if (auto* list = dynamic_cast<TActionList*>(Frame->HtmlFrame->Components(i)))
      if (TBasicAction* a = list->FindAction(Name)) return a;
  return nullptr;
}

bool THtmlFormActions::HoldingFormModal() const {
  QWidget* w = Frame->Widget();
  if (!w) return false;
  QWidget* win = w->window();
  // The top-level window must be some other widget than the frame's own, and it must be modal and
  // visible. A frame that is its own window never counts as modal.
  return win && win != w && win->isModal() && win->isVisible();
}

bool THtmlFormActions::EditsField(const TBasicAction* A) const {
  if (!A) return false;
  // True for the form commands that change or leave the current field, and for the browser frame's
  // copy, cut, paste and undo.
  for (const TAction* a : {FormUndoAction, FormNextAction, FormPriorAction, FormOkAction, FormCancelAction,
                           FormApplyAction, FormRevertAction, FormTypeEditorAction, FormTypeEditor2Action})
    if (a == A) return true;
  TNyHtmlExFrame* h = Frame->HtmlFrame;
  return h && (A == h->HtmlCopyAction || A == h->HtmlCutAction || A == h->HtmlPasteAction || A == h->HtmlUndoAction);
}

bool THtmlFormActions::LeaveField() {
  // The handle is taken first: leaving the field and selecting nothing can run handlers that free
  // this object, and each later check then answers False.
  const Handle self = GetHandle();
  if (!Frame->FieldState.LeaveField()) return false;
  if (!ObjectFromHandle<THtmlFormActions>(self)) return false;
  // The page's focus follows: the field is left already, so its events
  // find no current field.
  Frame->HtmlFrame->SelectField("");
  // True only when this object still exists and the frame has no current field left.
  return ObjectFromHandle<THtmlFormActions>(self) && Frame->CurrentFieldId.empty();
}

void THtmlFormActions::Apply() {
  // The field's text is stored first, then the shadow data is copied into Document when both
  // documents exist.
  LeaveField();
  if (Frame->ShadowDocument && Frame->Document) Frame->Document->CloneFrom(Frame->ShadowDocument);
}

void THtmlFormActions::ShowError(const std::string& Message) {
  DialogRequest r;
  r.Kind = DialogKind::Error;
  r.Caption = Frame->Caption();
  r.Text = Message;
  Ui().Dialogs->show(r);
}

// ---- context, dynamic menu, priority action --------------------------------

void THtmlFormActions::ContextAndDynamicMenus(std::int32_t E, bool Dynamic) {
  TNyHtmlForm* form = Frame->Form;
  // The context is rebuilt on every call; the dynamic menu items only when Dynamic is True.
  Frame->RebuildContext(E);
  if (!Dynamic) return;

  // The dynamic part: everything in front of DynamicContextDelim goes.
  TObject::Free(DynamicOwner_);
  // Every dynamic item made earlier was owned by the old DynamicOwner_, so freeing it drops them
  // all. The new owner collects the items made below.
  DynamicOwner_ = new TComponent(this);
  TStringList lines;
  form->ListContextActions(&lines);
  std::vector<std::pair<std::string, Handle>> sorted;
  for (int i = 0; i < lines.GetCount(); ++i)
    if (auto* a = dynamic_cast<TBasicAction*>(lines.GetObject(i))) sorted.emplace_back(lines.Get(i), a->GetHandle());
  // A case-insensitive sort by the listed text; equal texts keep their listed order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& A, const auto& B) { return AnsiCompareText(A.first, B.first) < 0; });
  TMenuItem* popup = Frame->ViewPopupMenu;
  TMenuItem* group = nullptr;
  std::string groupCategory;
  // Walking backwards and inserting each item at index 0 leaves the sorted order at the top: for
  // A, B, C, C goes in first, then B in front of it, then A. Neighbouring items of the same
  // category share a group. An item without a category ends the group, so a later item of that
  // category gets a new one.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    auto* a = ObjectFromHandle<TCustomAction>(it->second);
    if (!a) continue;
    // Each action is tied to the form and updated before its state is read. Disabled actions are
    // left out of the menu.
    a->SetActionComponent(form);
    a->Update();
    if (!a->GetEnabled()) continue;
    auto* m = new TNyMenuItem(DynamicOwner_);
    m->SetAction(a);
    m->SetView(Frame);
    const std::string category = a->GetCategory();
    if (category.empty()) {
      popup->Insert(0, m);
      group = nullptr;
      continue;
    }
    if (!group || !AnsiSameText(category, groupCategory)) {
      group = new TNyMenuItem(DynamicOwner_);
      group->SetCaption(category);
      group->SetHint(Utf8ToCp1250("Skupina příkazů"));
      popup->Insert(0, group);
      groupCategory = category;
    }
    group->Insert(0, m);
  }
}

TBasicAction* THtmlFormActions::ContextRequests(bool FromMouse, bool Popup) {
  auto& pf = Frame->HtmlFrame->Fields();
  // The element comes from the mouse when FromMouse is set, else from the active field, else it is
  // -1. The choice is kept in PopupElementIndex for the scripts.
  std::int32_t e = -1;
  if (FromMouse) {
    e = pf.MouseElementIndex();
  } else if (HtmlNode* f = pf.GetActiveField()) {
    e = Frame->HtmlFrame->Page().IndexOf(f);
  }
  Frame->Form->PopupElementIndex = e;
  ContextAndDynamicMenus(e, true);

  TMenuItem* best = nullptr;
  std::uint16_t priority = 0;
  // The whole popup is searched, fixed part included. The best item and its TNyMenuItem ancestors
  // become default; the fixed submenus, which are plain TMenuItems, do not.
  FindPriority(Frame->ViewPopupMenu, best, priority);
  if (best) {
    best->SetDefault(true);
    for (TMenuItem* m = best->Parent(); m && !m->IsRoot(); m = m->Parent())
      if (dynamic_cast<TNyMenuItem*>(m)) m->SetDefault(true);
  }

  std::string ref;
  for (std::int32_t i = e, guard = 0; i >= 0 && guard <= pf.ElementCount(); i = pf.ParentIndex(i), ++guard) {
    ref = pf.GetElementAttr(i, "nyRef");
    if (!ref.empty()) break;
  }
  if (ref.empty()) ref = "/*";
  if (TNyDocument* c = Frame->Content()) {
    TNyCursorScope level(c);
    AccessRef(c, ref);
    // AccessRef's answer is not checked: the definition lookup and "On_Form_PopupMenu" run
    // wherever the cursor stands, with Popup as their only parameter.
    Frame->Form->LookupDefinition();
    TNyVariant r;
    const TNyVariant p[] = {TNyVariant::OfBool(Popup)};
    Frame->Form->ExecuteInChain("On_Form_PopupMenu", TNyVariant::Null(), r, p);
  }
  // The action is the one of the best item found before the script ran.
  return best ? best->Action() : nullptr;
}

void THtmlFormActions::ViewPopupMenuPopup(bool FromMouse) {
  // LightModalItem is enabled only when Ctrl is held at the moment the popup opens.
  if (TMenuItem* m = FindTagged(Frame->ViewPopupMenu, kLightModalTag)) m->SetEnabled(nyKeyControl());
  ContextRequests(FromMouse, true);
}

bool THtmlFormActions::ExecutePriorityAction(bool FromMouse) {
  // The priority action is tried first. Otherwise the type editor runs if its Update enables it,
  // and the answer says whether either one ran.
  if (TBasicAction* a = ContextRequests(FromMouse, false)) {
    a->Execute();
    return true;
  }
  FormTypeEditorAction->Update();
  const bool enabled = FormTypeEditorAction->GetEnabled();
  if (enabled) FormTypeEditorAction->Execute();
  return enabled;
}

// ---- the type editor ----------------------------------------------------

std::string THtmlFormActions::KnownEventRef() {
  PageFields& pf = Frame->HtmlFrame->Fields();
  // The event source element's "nyRef" is used when the page knows that element; else the frame's
  // selected reference.
  if (HtmlNode* source = pf.Page().NodeOf(pf.EventSource)) return PageFields::GetAttr(source, "nyRef", "");
  return Frame->SelectedRef();
}

void THtmlFormActions::TypeEditor() {
  auto& pf = Frame->HtmlFrame->Fields();
  TNyDocument* c = Frame->Content();
  if (!c) return;
  const Handle ch = c->GetHandle();
  const std::int32_t count = pf.ElementCount();
  // Starts at the element of the event's reference and climbs its parents, skipping elements
  // without a reference. It stops once an edit window was shown, or when Content has been freed
  // meanwhile, which is checked through its handle.
  for (std::int32_t i = pf.IndexOfRef(pf.GetEventRef()), guard = 0; i >= 0 && guard <= count;
       i = pf.ParentIndex(i), ++guard) {
    const std::string ref = pf.GetElementRef(i);
    if (ref.empty()) continue;
    bool shown = false;
    {
      // Only the contexts saved here are released, never the caller's.
      TNyCursorScope level(c);
      if (AccessRef(c, ref)) shown = AdviseCurrent();
    }
    if (shown || !ObjectFromHandle<TNyDocument>(ch)) break;
  }
}

std::string THtmlFormActions::CurrentId() const {
  // The page's active field is preferred. While the editor holds the keyboard that is empty, so
  // EditingId_ keeps the edited field.
  const std::string active = Frame->HtmlFrame->GetActiveFieldName();
  if (!active.empty()) return active;
  return EditingId_.empty() ? Frame->CurrentFieldId : EditingId_;
}

void THtmlFormActions::Reselect(const std::string& Id) { Frame->EnterFieldAgain(Id); }

// From the field being edited: the page may have lost its active field to
// the edit window. The search does not wrap: past the last (first) field the
// focus leaves every field, and the field is left as for any move.
void THtmlFormActions::SelectNext() {
  Frame->HtmlFrame->SelectField(Frame->HtmlFrame->Fields().NextSelectableOf(CurrentId(), false));
}

void THtmlFormActions::SelectPrior() {
  Frame->HtmlFrame->SelectField(Frame->HtmlFrame->Fields().PriorSelectableOf(CurrentId()));
}

void THtmlFormActions::MoveAfterEditor(bool Next) {
  // The edit window had the keyboard: the page takes it back before the
  // neighbour is selected, or the engine's focus would stay in the old
  // field and come back to it.
  Frame->GiveKeyboardBack();
  if (Next) SelectNext();
  else SelectPrior();
}

TNyDocument* THtmlFormActions::Definition() {
  Frame->Form->LookupDefinition();
  return Frame->Form->FieldDefinition();
}

std::string THtmlFormActions::StoredEditForm(const std::string& Id, const std::string& Value) {
  // Answers the stored value's edit form when Value converts to exactly the stored data. For
  // example, if edit text X converts to data equal to the stored text S, the answer is S's edit
  // form, not X. Without content, with no node, or when a conversion fails, Value comes back
  // unchanged.
  TNyDocument* c = Frame->Content();
  if (!c) return Value;
  auto& pf = Frame->HtmlFrame->Fields();
  TNyCursorScope level(c);
  const std::int32_t index = pf.IndexOfField(Id);
  if (!AccessRef(c, pf.GetElementRef(index))) return Value;
  const std::string stored = c->XText();
  std::string data = Value;
  if (!Frame->Form->Convert(index, Id, data, Definition(), c, dcmEditToData) || data != stored) return Value;
  std::string edit = stored;
  return Frame->Form->Convert(index, Id, edit, Definition(), c, dcmDataToEdit) ? edit : Value;
}

void THtmlFormActions::SetSelectedValue(const std::string& Value) {
  const std::string id = CurrentId();
  if (id.empty()) return;
  if (id == Frame->CurrentFieldId) {
    // Shown as if typed: entering the field again (or moving on) leaves it
    // with its checks, stores it and tells the change. A value that is what
    // the data holds (an editor's choice of the stored entry, whose edit
    // text may differ) shows as the stored value's edit form: no change.
    Frame->SetSelectedValue(StoredEditForm(id, Value));
    return;
  }
  // The field was left while the edit window was open: the value goes into
  // it and, converted, to its data node; entering it again shows it anew.
  auto& pf = Frame->HtmlFrame->Fields();
  Frame->HtmlFrame->SetFieldValue(id, Value);
  TNyDocument* c = Frame->Content();
  if (!c) return;
  TNyCursorScope level(c);
  const std::int32_t index = pf.IndexOfField(id);
  if (!AccessRef(c, pf.GetElementRef(index))) return;
  std::string v = Value;
  // The data is written only when the conversion succeeds and its result differs from the stored
  // text, so an unchanged value leaves the document alone.
  if (Frame->Form->Convert(index, id, v, Definition(), c, dcmEditToData) && v != c->XText()) c->SetXText(v);
}

bool THtmlFormActions::AdviseCurrent() {
  const std::string id = CurrentId();
  const Handle self = GetHandle();
  // The field's text is written back when its checks pass; a refused one
  // is not stored (the editor opens on the stored value).
  Frame->FieldState.EditorWriteBack();
  if (!ObjectFromHandle<THtmlFormActions>(self)) return false;
  auto& pf = Frame->HtmlFrame->Fields();
  // Without an active field no editor opens. The field's rectangle on the page places the edit
  // window.
  HtmlNode* field = pf.GetActiveField();
  if (!field) return false;
  const std::int32_t index = Frame->HtmlFrame->Page().IndexOf(field);
  const PageRect pr = pf.ElementRect(index);
  const TRect rect{pr.Left, pr.Top, pr.Right, pr.Bottom};
  TNyDocument* c = Frame->Content();
  if (!c || !c->CurrentNode()) return false;
  TNyDocument* def = Definition();
  std::string value = c->XText();
  // A value that cannot be converted to edit form opens no editor.
  if (!Frame->Form->Convert(index, pf.FieldNameAt(index), value, def, c, dcmDataToEdit)) return false;
  // The page loses its active field to the edit window: the field stays
  // current meanwhile.
  EditingId_ = id;
  // Clears EditingId_ on every return after this point, unless this object has been freed by then.
  struct Forget {
    Handle Self;
    std::string& S;
    ~Forget() {
      if (ObjectFromHandle<THtmlFormActions>(Self)) S.clear();
    }
  } forget{self, EditingId_};
  // Read before the editor opens, so a view closed during the edit can be told apart from one that
  // was never open.
  const bool open = Frame->OpenedFlag;
  const int answer = nyTypeEdit(rect, value, Frame->Form->AdvisedTypeName, def, c);
  // A view closed meanwhile (the program ending) runs no handler after its
  // "On_Form_Close": the answer is neither applied nor a field entered.
  if (!ObjectFromHandle<THtmlFormActions>(self) || (open && !Frame->OpenedFlag)) return answer >= 1 && answer <= 4;
  // Answers 1, 3 and 4 apply the value. 1 then enters the same field again, 3 moves to the next
  // field and 4 to the prior one. Any other answer only enters the field again.
  switch (answer) {
    case 1:
      ApplyResult(value);
      Reselect(id);
      break;
    case 3:
    case 4:
      ApplyResult(value);
      if (ObjectFromHandle<THtmlFormActions>(self)) MoveAfterEditor(answer == 3);
      break;
    default:
      Reselect(id);
      break;
  }
  // True for answers 1 to 4. For example, answer 2 applies nothing but still counts as shown.
  return answer >= 1 && answer <= 4;
}

void THtmlFormActions::ApplyResult(const std::string& R) {
  // The macros are expanded against the current time. ApplyEditorResult passes the value to
  // SetSelectedValue through the callback.
  ApplyEditorResult(Frame->Content(), ExpandEditorMacros(R, nyNow()),
                    [this](const std::string& V) { SetSelectedValue(V); });
}

// ---- the data as XML, the page --------------------------------------------

void THtmlFormActions::ViewXml() {
  TNyDocument* c = Frame->Content();
  if (!c) return;
  const std::string caption = Frame->Caption();
  // Without Shift the XML is only shown, indented. With Shift it can be edited, and an unchanged
  // or cancelled edit does nothing.
  if (!nyKeyShift()) {
    dlgViewString(caption, c->XmlIndentString(), "XML", 1);
    return;
  }
  const std::string before = c->XmlString();
  std::string text = before;
  if (!dlgEditString(caption, text, "XML", 1) || text == before) return;
  DialogRequest q;
  q.Kind = DialogKind::Confirmation;
  q.Caption = caption;
  q.Text = Utf8ToCp1250("Opravdu uložit pozměněná data?\r\nTo může mít i závážný vliv na činnost programu!");
  q.Buttons = mbYes | mbNo;
  // The content is replaced only after the user confirms with Yes; a failure is shown as an error
  // dialog.
  if (Ui().Dialogs->show(q).Result != mrYes) return;
  try {
    ReplaceDocumentXml(c, text);
  } catch (const Exception& e) {
    ShowError(e.Message);
  }
}

std::string THtmlFormActions::PageText() const {
  HtmlNode* root = Frame->HtmlFrame->Page().DocumentElement();
  // The outer HTML of the document element, or an empty text when the page has none.
  return root ? root->GetOuterHtml() : std::string();
}

void THtmlFormActions::EmailPage(const std::function<void()>& Own) {
  if (!nyKeyShift()) {
    if (Own) Own();
    return;
  }
  DialogRequest r;
  r.Kind = DialogKind::SaveFile;
  r.Caption = Frame->Caption();
  // The save dialog proposes a file in the "Personal" special folder. An answer other than OK, or
  // an empty chosen name, writes nothing.
  r.Fields["filename"] = nySpecDir("Personal") + "Vitalogik.htm";
  r.Fields["default-suffix"] = "htm";
  const DialogAnswer a = Ui().Dialogs->show(r);
  if (a.Result != mrOk) return;
  const std::string name = FieldOf(a.Fields, "filename.0");
  if (!name.empty()) nyStringToFile(name, PageText());
}

// ---- the script methods ------------------------------------------------------

bool AdviseCurrentOfForm(TNyHtmlForm& Form) {
  // Script entry point: a form that is not held by an HTML form frame answers False.
  THtmlFormActions* a = ActionsOfForm(Form);
  return a ? a->AdviseCurrent() : false;
}

bool ExecutePriorityActionOfForm(TNyHtmlForm& Form, bool FromMouse) {
  THtmlFormActions* a = ActionsOfForm(Form);
  return a ? a->ExecutePriorityAction(FromMouse) : false;
}

}  // namespace ny
