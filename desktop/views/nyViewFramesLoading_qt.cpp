// TNyViewFrame (nyViewFrames.h), continued: the gadgets the frame builds
// from a view's definition (LoadGui, LoadGadget) and from the nodes of a
// document (ExpandGadget).
#include <QSlider>
#include <QToolBar>

#include <algorithm>
#include <utility>

#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "common/nyUpdateScope.h"
#include "desktop/views/nyViewFrames.h"
#include "desktop/views/nyViewShared_qt.h"
#include "documents/nyXml.h"
#include "platform/text/Cp1250.h"

namespace ny {

using namespace viewshared;

void TNyViewFrame::LoadGui(TNyDocument* Doc) {
  xmlNodePtr gui = Doc ? Doc->CurrentNode() : nullptr;
  if (!gui) return;
  TNyUpdateScope update(*this);
  try {
    for (xmlNodePtr e = xml::FirstChildElement(gui); e; e = xml::NextElement(e))
      if (xml::NodeName(e) == "gadget") LoadGadget(nullptr, "", false, false, e, nullptr);
  } catch (...) {
    ShowBarsWhenFilled();
    throw;
  }
  ShowBarsWhenFilled();
  update.End();
}

namespace {

// A gadget setting: the element's attribute, else the text of its child
// element of that name; without an element the value in Params; Default
// when empty.
std::string GadgetValue(const TStringList* Params, xmlNodePtr Elem, const char* Name, const std::string& Default = {}) {
  std::string v;
  if (Elem) {
    bool found = false;
    v = xml::ToCp(xml::GetAttr(Elem, Name, &found));
    if (v.empty())
      if (xmlNodePtr c = xml::FirstChildNamed(Elem, Name)) v = xml::TextCp(c);
  } else if (Params) {
    v = Params->GetValue(Name);
  }
  return v.empty() ? Default : v;
}

// The child gadgets of Elem: "gadget" and "break" elements.
std::vector<xmlNodePtr> GadgetChildren(xmlNodePtr Elem) {
  std::vector<xmlNodePtr> out;
  if (!Elem) return out;
  for (xmlNodePtr e = xml::FirstChildElement(Elem); e; e = xml::NextElement(e)) {
    const std::string n = xml::NodeName(e);
    if (n == "gadget" || AnsiSameText(n, "break")) out.push_back(e);
  }
  return out;
}

// What one gadget element (or settings list) says, and the action it runs.
struct GadgetSettings {
  xmlNodePtr Elem = nullptr;
  const TStringList* Params = nullptr;
  std::string DocumentPath;
  std::string Path, Caption, Type, ActionName, Image, Hint, Help, Requires, IsValid, Visible, Param, Tag, ShortCut;
  bool IsDefault = false;
  TBasicAction* Action = nullptr;

  // Any other setting of the element (a bar's or a control's own).
  std::string Value(const char* Name, const std::string& Default = {}) const {
    return GadgetValue(Params, Elem, Name, Default);
  }
  bool IsSeparator() const { return Caption == "-"; }
};

// Reads the settings ("break" is a separator that says nothing else) and
// finds the action: a name no action has runs the view's dummy action,
// with the name as caption when the gadget has none.
GadgetSettings ReadGadgetSettings(TNyViewFrame& View, const std::string& DocumentPath, xmlNodePtr Elem,
                                  const TStringList* Params) {
  GadgetSettings s;
  s.Elem = Elem;
  s.Params = Params;
  s.DocumentPath = DocumentPath;
  if (Elem && AnsiSameText(xml::NodeName(Elem), "break")) {
    s.Caption = "-";
  } else {
    static const std::pair<const char*, std::string GadgetSettings::*> kTexts[] = {
        {"path", &GadgetSettings::Path},         {"caption", &GadgetSettings::Caption},
        {"type", &GadgetSettings::Type},         {"action", &GadgetSettings::ActionName},
        {"image", &GadgetSettings::Image},       {"hint", &GadgetSettings::Hint},
        {"help", &GadgetSettings::Help},         {"requires", &GadgetSettings::Requires},
        {"isvalid", &GadgetSettings::IsValid},   {"visible", &GadgetSettings::Visible},
        {"param", &GadgetSettings::Param},       {"tag", &GadgetSettings::Tag},
        {"shortcut", &GadgetSettings::ShortCut},
    };
    for (const auto& [name, text] : kTexts) s.*text = s.Value(name);
    s.IsDefault = nyToBoolean(s.Value("default"), false);
  }
  s.Action = View.FindAction(s.ActionName);
  if (!s.ActionName.empty() && !s.Action) {
    s.Action = View.ViewDummyAction;
    if (s.Caption.empty()) s.Caption = s.ActionName;
  }
  return s;
}

// The "requires" and "isvalid" conditions (each only when set) hold.
bool GadgetConditionsHold(TNyViewFrame& View, const GadgetSettings& S) {
  if (!S.Requires.empty() && !View.Condition(S.Requires)) return false;
  if (!S.IsValid.empty() && !View.Condition(S.IsValid)) return false;
  return true;
}

// Loads the element's child gadgets into Into (in reverse order when they
// are inserted, so that they keep their order).
void LoadGadgetChildren(TNyViewFrame& View, const GadgetSettings& S, TComponent* Into, bool InsertMode,
                        bool BarMode) {
  std::vector<xmlNodePtr> kids = GadgetChildren(S.Elem);
  if (InsertMode) std::reverse(kids.begin(), kids.end());
  for (xmlNodePtr k : kids) View.LoadGadget(Into, S.DocumentPath, InsertMode, BarMode, k, nullptr);
}

// A bar named by a top-level element takes its style and help from it, then
// the element's children.
void FillNamedBar(TNyViewFrame& View, const GadgetSettings& S, TToolBar* Bar, bool InsertMode) {
  Bar->SetList(nyToBoolean(S.Value("list"), Bar->GetList()));
  Bar->SetShowImages(nyToBoolean(S.Value("icons"), Bar->GetShowImages()));
  Bar->SetShowCaptions(nyToBoolean(S.Value("captions"), Bar->GetShowCaptions()));
  if (const std::string h = S.Value("help"); !h.empty()) {
    Bar->HelpKeyword = h;
    SetControlHelpKeyword(Bar->Bar(), h);
  }
  const bool compress = nyToBoolean(S.Value("compress"), false);
  Bar->SetWrapable(false);
  LoadGadgetChildren(View, S, Bar, InsertMode, compress);
  Bar->SetWrapable(nyToBoolean(S.Value("wrap"), Bar->GetWrapable()));
}

// A top-level element names its containers ("path": a comma list); each
// one may be shown or hidden by "visible" and gets the element's children.
void FillNamedContainers(TNyViewFrame& View, const GadgetSettings& S) {
  for (const std::string& raw : Split(S.Path, ',')) {
    const std::string item = nyTrim(raw);
    TNyViewFrame::GadgetParent gp = View.FindGadgetParent(item);
    if (!gp.Container) throw Exception("Cannot find parent gadget \"" + item + "\"");
    if (!S.Visible.empty()) {
      if (auto* b = dynamic_cast<TNyToolButton*>(gp.Container)) b->SetVisible(View.Condition(S.Visible));
      else if (auto* m = dynamic_cast<TMenuItem*>(gp.Container); m && !m->IsRoot())
        m->SetVisible(View.Condition(S.Visible));
    }
    if (auto* bar = dynamic_cast<TToolBar*>(gp.Container)) FillNamedBar(View, S, bar, gp.InsertMode);
    else LoadGadgetChildren(View, S, gp.Container, gp.InsertMode, gp.BarMode);
  }
}

// A menu item's settings. A separator on a bar is a disabled "|" item.
void FillMenuItem(TNyViewFrame& View, const GadgetSettings& S, TNyMenuItem* Item, bool BarItem) {
  Item->SetView(&View);
  Item->DocumentPath = S.DocumentPath;
  Item->SetAction(S.Action);
  if (!S.Visible.empty()) Item->SetVisible(View.Condition(S.Visible));
  if (!S.IsSeparator()) {
    Item->SetDefault(S.IsDefault);
    if (!S.Caption.empty()) Item->SetCaption(S.Caption);
    if (!S.Image.empty()) Item->SetImageIndex(ImageIndexOf(S.Image));
    Item->SetHint(S.Hint);
    Item->Tag = nyToInteger(S.Tag, 0);
    Item->Help = S.Help;
    Item->SetParam(S.Param);
    if (!S.ShortCut.empty()) Item->SetShortCut(static_cast<TShortCut>(nyTextToShortCut(S.ShortCut)));
  } else if (BarItem) {
    Item->SetCaption("|");
    Item->SetEnabled(false);
  } else {
    Item->SetCaption("-");
    Item->Tag = nyToInteger(S.Tag, 0);
  }
}

// Where an inserted item goes: after the last separator tagged 747 (the
// place a menu keeps for the views' items), else at the top.
int InsertionPoint(const TMenuItem* Parent) {
  for (int i = Parent->Count() - 1; i >= 0; --i) {
    const TMenuItem* s = Parent->Items(i);
    if (s->IsSeparator() && s->Tag == 747) return i + 1;
  }
  return 0;
}

// A menu item made from the settings, put in its place by Place, with its
// sub-items; freed again when any of it fails.
template <class PlaceFn>
void AddItemGadget(TNyViewFrame& View, const GadgetSettings& S, bool BarItem, PlaceFn Place) {
  auto* item = new TNyMenuItem(View.GadgetOwner);
  try {
    FillMenuItem(View, S, item, BarItem);
    Place(item);
    LoadGadgetChildren(View, S, item, false, false);
  } catch (...) {
    TObject::Free(item);
    throw;
  }
}

// A menu item below a menu item: inserted (the views' place of a menu) or
// added at the end.
void AddMenuItemGadget(TNyViewFrame& View, const GadgetSettings& S, TMenuItem* Parent, bool InsertMode,
                       bool BarMode) {
  AddItemGadget(View, S, BarMode, [&](TNyMenuItem* Item) {
    if (S.IsSeparator() && !BarMode) Item->SetDefault(S.IsDefault);
    if (InsertMode) Parent->Insert(InsertionPoint(Parent), Item);
    else Parent->Add(Item);
  });
}

// A menu item in a tool button's drop-down menu.
void AddDropdownItemGadget(TNyViewFrame& View, const GadgetSettings& S, TNyToolButton* Button) {
  AddItemGadget(View, S, false, [&](TNyMenuItem* Item) { Button->DropdownMenu()->Add(Item); });
}

// What every control on a bar takes from its settings.
void SetUpBarControl(TNyViewFrame& View, const GadgetSettings& S, TNyGadgetControl* G) {
  G->SetView(&View);
  G->DocumentPath = S.DocumentPath;
  G->SetAction(S.Action);
  if (!S.Visible.empty()) G->SetVisible(View.Condition(S.Visible));
  G->Hint = S.Hint;
  G->HelpKeyword = S.Help;
  G->Tag = nyToInteger(S.Tag, 0);
  G->ActionChanged();
  // F1 on the control: its "help" setting, else its action's keyword.
  SetControlHelpKeyword(G->Control(), S.Help);
  SetControlHelpAction(G->Control(), S.Action);
}

// The control's fixed width: the "width" setting, else Default.
void SetControlWidth(const GadgetSettings& S, TNyGadgetControl* G, int Default) {
  if (QWidget* w = G->Control()) w->setFixedWidth(nyToInteger(S.Value("width"), Default));
}

void PlaceDateGadget(const GadgetSettings& S, TToolBar* Bar, TNyDateButton* D, bool InsertMode) {
  SetControlWidth(S, D, 100);
  D->Caption = S.Caption;
  D->SetParam(S.Param);
  Bar->Place(D, InsertMode);
}

void PlaceEditGadget(const GadgetSettings& S, TToolBar* Bar, TNyEditButton* E, bool InsertMode) {
  SetControlWidth(S, E, 150);
  if (!S.Param.empty()) E->SetParam(S.Param);
  Bar->Place(E, InsertMode);
}

// A track bar's range ("min", "max"; refused when min is above max) is set
// without a report of a move; it always goes at the end of the bar.
void PlaceTrackBarGadget(const GadgetSettings& S, TToolBar* Bar, TNyTrackBar* T) {
  SetControlWidth(S, T, 200);
  auto* slider = qobject_cast<QSlider*>(T->Control());
  const int lo = nyToInteger(S.Value("min"), 0), hi = nyToInteger(S.Value("max"), 100);
  if (lo <= hi) {
    QSignalBlocker block(slider);
    slider->setRange(lo, hi);
  }
  T->Caption = S.Caption;
  if (!S.Param.empty()) T->SetParam(S.Param);
  Bar->Place(T, false);
}

void PlaceComboGadget(const GadgetSettings& S, TToolBar* Bar, TNyComboButton* C, bool InsertMode) {
  SetControlWidth(S, C, 150);
  if (!S.Param.empty()) C->SetParam(S.Param);
  Bar->Place(C, InsertMode);
}

// A tool button (or separator): its shortcut goes to an action that has
// none; its children fill its drop-down menu.
void PlaceToolButtonGadget(TNyViewFrame& View, const GadgetSettings& S, TToolBar* Bar, TNyToolButton* B,
                           bool InsertMode, bool BarMode) {
  B->SetAutoSize(BarMode);
  if (!B->IsSeparator()) {
    B->SetCaptionText(S.Caption);
    if (!S.Image.empty()) B->SetImage(ImageIndexOf(S.Image));
    B->Param = S.Param;
    if (!S.ShortCut.empty())
      if (auto* ca = dynamic_cast<TCustomAction*>(S.Action); ca && ca->GetShortCut() == 0)
        ca->SetShortCut(nyTextToShortCut(S.ShortCut));
  }
  Bar->Place(B, InsertMode);
  if (!B->IsSeparator()) LoadGadgetChildren(View, S, B, false, false);
  // The bar sizes itself again in its next layout pass.
  if (QToolBar* q = Bar->Bar()) q->updateGeometry();
}

// A control on a tool bar of the kind "type" names (a tool button without
// one); freed again when any of it fails.
void AddBarGadget(TNyViewFrame& View, const GadgetSettings& S, TToolBar* Bar, bool InsertMode, bool BarMode) {
  TNyGadgetControl* g = nullptr;
  try {
    if (AnsiSameText(S.Type, "date")) {
      auto* d = new TNyDateButton(View.GadgetOwner);
      g = d;
      SetUpBarControl(View, S, d);
      PlaceDateGadget(S, Bar, d, InsertMode);
    } else if (AnsiSameText(S.Type, "edit")) {
      auto* e = new TNyEditButton(View.GadgetOwner);
      g = e;
      SetUpBarControl(View, S, e);
      PlaceEditGadget(S, Bar, e, InsertMode);
    } else if (AnsiSameText(S.Type, "trackbar")) {
      auto* t = new TNyTrackBar(View.GadgetOwner);
      g = t;
      SetUpBarControl(View, S, t);
      PlaceTrackBarGadget(S, Bar, t);
    } else if (AnsiSameText(S.Type, "combo")) {
      auto* c = new TNyComboButton(View.GadgetOwner);
      g = c;
      SetUpBarControl(View, S, c);
      PlaceComboGadget(S, Bar, c, InsertMode);
    } else {
      auto* b = new TNyToolButton(View.GadgetOwner, S.IsSeparator());
      g = b;
      SetUpBarControl(View, S, b);
      PlaceToolButtonGadget(View, S, Bar, b, InsertMode, BarMode);
    }
  } catch (...) {
    if (g) TObject::Free(g);
    throw;
  }
}

}  // namespace

void TNyViewFrame::LoadGadget(TComponent* Parent, const std::string& DocumentPath, bool InsertMode, bool BarMode,
                              xmlNodePtr Elem, const TStringList* Params) {
  const GadgetSettings s = ReadGadgetSettings(*this, DocumentPath, Elem, Params);
  if (!GadgetConditionsHold(*this, s)) return;
  if (!Parent) FillNamedContainers(*this, s);
  else if (auto* item = dynamic_cast<TMenuItem*>(Parent)) AddMenuItemGadget(*this, s, item, InsertMode, BarMode);
  else if (auto* bar = dynamic_cast<TToolBar*>(Parent)) AddBarGadget(*this, s, bar, InsertMode, BarMode);
  else if (auto* button = dynamic_cast<TNyToolButton*>(Parent)) AddDropdownItemGadget(*this, s, button);
  else throw Exception("Illegal parent gadget type");
}

void TNyViewFrame::ExpandGadget(TNyDocument* D, const std::string& GadgetPath, const std::string& ActionName,
                                const std::string& Terminals, const std::string& Nonterminals, bool ClearBefore) {
  GadgetParent gp = FindGadgetParent(GadgetPath);
  if (!gp.Container) throw Exception("Gadget \"" + GadgetPath + "\" not found");
  if (ClearBefore) {
    TMenuItem* items = nullptr;
    if (auto* m = dynamic_cast<TMenuItem*>(gp.Container)) items = m;
    else if (auto* b = dynamic_cast<TNyToolButton*>(gp.Container)) items = b->DropdownMenu();
    else throw Exception("Cannot clear " + gp.Container->ClassName());
    // This view's items below the target go, the deepest first; other
    // views' items and the built-in ones stay.
    std::vector<TMenuItem*> below;
    for (std::size_t i = 0; i <= below.size(); ++i) {
      TMenuItem* m = i == 0 ? items : below[i - 1];
      for (int k = 0; k < m->Count(); ++k) below.push_back(m->Items(k));
    }
    for (auto it = below.rbegin(); it != below.rend(); ++it)
      if ((*it)->Owner() == GadgetOwner) {
        LeaveContainer(*it);
        FreeLater(*it);
      }
    ReleaseGroups(items);
  }
  if (D) ExpandNodes(D, gp.Container, ActionName, Terminals, Nonterminals, 0);
  for (auto* m = dynamic_cast<TMenuItem*>(gp.Container); m && !m->IsRoot(); m = m->Parent())
    m->SetEnabled(m->Count() > 0 || m->Action());
}

void TNyViewFrame::ExpandNodes(TNyDocument* D, TComponent* Parent, const std::string& ActionName,
                               const std::string& Terminals, const std::string& Nonterminals, int Depth) {
  if (Depth >= kExpandGadgetDepthLimit)
    throw Exception("ExpandGadget: more than " + std::to_string(kExpandGadgetDepthLimit) +
                    " nested levels (does \"" + Terminals + "\" select a node or one of its ancestors?)");
  std::vector<TNyBookmark> nodes;
  const int at = D->CurrentIndex();
  for (bool ok = D->First(); ok; ok = D->Next())
    if (TNyBookmark b = D->XBookmark()) nodes.push_back(b);
  if (D->First() && at > 0) D->MoveBy(at);
  // The last gadget made under a container.
  auto lastMade = [](TComponent* C) -> TComponent* {
    if (auto* m = dynamic_cast<TMenuItem*>(C)) return m->Count() ? m->Items(m->Count() - 1) : nullptr;
    if (auto* b = dynamic_cast<TToolBar*>(C)) return b->ControlCount() ? b->Controls(b->ControlCount() - 1) : nullptr;
    if (auto* t = dynamic_cast<TNyToolButton*>(C)) {
      TMenuItem* m = t->DropdownMenuIfAny();
      return m && m->Count() ? m->Items(m->Count() - 1) : nullptr;
    }
    return nullptr;
  };
  for (TNyBookmark node : nodes) {
    TNyCursorScope at(D, node);
    TStringList settings;
    for (const std::string& pair : Split(ActionName, ';')) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = nyTrim(pair.substr(0, eq));
      const std::string expr = nyTrim(pair.substr(eq + 1));
      if (name.empty() || expr.empty()) continue;
      try {
        settings.Add(name + "=" + nyTrim(D->XString(expr)));
      } catch (const std::exception&) {
        // A setting whose expression fails is left out.
      }
    }
    const bool terminal = !Terminals.empty() && D->XBoolean(Terminals);
    const bool nonterminal = !Nonterminals.empty() && D->XBoolean(Nonterminals);
    if (terminal) {
      const std::string action = settings.GetValue("action");
      if (const int i = settings.IndexOfName("action"); i >= 0) settings.Delete(i);
      TComponent* before = lastMade(Parent);
      LoadGadget(Parent, "", false, false, nullptr, &settings);
      TComponent* made = lastMade(Parent);
      if (!made || made == before) continue;
      if (nonterminal) {
        TStringList first;
        first.Assign(&settings);
        first.Add("action=" + action);
        first.Add("default=1");
        LoadGadget(made, "", false, false, nullptr, &first);
      }
      TNyCursorScope terminals(D, Terminals);
      ExpandNodes(D, made, ActionName, Terminals, Nonterminals, Depth + 1);
    } else if (nonterminal) {
      LoadGadget(Parent, "", false, false, nullptr, &settings);
    }
  }
}


}  // namespace ny
