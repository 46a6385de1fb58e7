// The desktop object, its script unit and the desktop document's loader
// (see nyDesktops.h). The window's side is reached through Window.
#include "desktop/shell/nyDesktops.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "common/nyCommonConvert.h"
#include "common/nyCommonErrors.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyObjects.h"
#include "common/nyVersionInfo.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/frames/nyDesktopPeers.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "documents/nyDocuments.h"
#include "documents/nyInternalWs.h"
#include "documents/nyXml.h"
#include "platform/text/Cp1250.h"

namespace ny {

// The names are in the same order as TAlignment's values, so nyEnumValue's index for an
// "alignment" text can be cast straight to TAlignment, as LoadStatusBar does.
const EnumTypeInfo kAlignmentType{"TAlignment", {"taLeftJustify", "taRightJustify", "taCenter"}};

namespace {
// Only the handle is kept, and Desktop() resolves it through ObjectFromHandle on every call.
Handle gDesktop = kNilHandle;
// The command waiting for the next outer idle pass (the last one wins).
std::string gPendingCommand;

// The free function behind the script function "Desktop", registered in RegisterDeclarations.
TNyDesktop* DesktopFn() { return Desktop(); }

bool IsTrue(const TNyVariant& V) {
  // A Boolean comes back as an ordinal; a text, Null or False is no True.
  const bool ordinal = V.VType == varBoolean || (V.VType >= 2 && V.VType <= 3) || (V.VType >= 16 && V.VType <= 21);
  // Only an ordinal VType with a non-zero Int counts as True. A Boolean holding 0 gives false, and
  // a string variant gives false whatever its text says.
  return ordinal && V.Int != 0;
}


// The element the document is positioned on, else its root. A null document gives nullptr, and
// SetupFromDoc then leaves everything to the base class.
xmlNodePtr MeOf(TNyDocument* Doc) {
  if (!Doc) return nullptr;
  return Doc->CurrentNode() ? Doc->CurrentNode() : Doc->DocumentElement();
}

// The script's thunks.
void RefreshInfoFn(TNyDesktop& D) { D.RefreshInfo(); }
void CloseFn(TNyDesktop& D) { D.Close(); }
void MaximizeFn(TNyDesktop& D) { D.Maximize(); }
void MinimizeFn(TNyDesktop& D) { D.Minimize(); }
bool MinimizedFn(TNyDesktop& D) { return D.Minimized(); }
void RestoreFn(TNyDesktop& D) { D.Restore(); }
void BringToFrontFn(TNyDesktop& D) { D.BringToFront(); }
void DdeServerInitFn(TNyDesktop& D, const std::string& Service) { D.DdeServerInit(Service); }
void ExpandGadgetFn(TNyDesktop& D, TNyDocument* d, const std::string& GadgetPath, const std::string& ActionName,
                    const std::string& Terminals, const std::string& Nonterminals, bool ClearBefore) {
  D.ExpandGadget(d, GadgetPath, ActionName, Terminals, Nonterminals, ClearBefore);
}
// These two thunks back the indexed script property StatusBars, whose index is a panel Id.
std::string StatusBarsGet(TNyDesktop& D, const std::string& Id) { return D.GetStatusBars(Id); }
void StatusBarsSet(TNyDesktop& D, const std::string& Id, const std::string& Text) { D.SetStatusBars(Id, Text); }
}  // namespace

// ---------------------------------------------------------------------------
// The command of the command server

void DesktopPostCommand(const std::string& Command) {
  const std::string c = nyTrim(Command);
  if (c.empty()) return;
  // Only the first 30 characters are traced. A 45-character command shows as its first 30 followed
  // by "...".
  nyTrace("DDE command: " + c.substr(0, 30) + (c.size() > 30 ? "..." : ""));
  // An earlier command that has not been delivered is overwritten, so the last one wins.
  gPendingCommand = c;
}
// Taking the command leaves '' behind, so each posted command is handed out at most once.
std::string DesktopTakeCommand() { return std::exchange(gPendingCommand, std::string()); }
void DesktopClearCommand() { gPendingCommand.clear(); }

// ---------------------------------------------------------------------------
// The trace file

TNyTraceFileChoice ChooseTraceFile(const std::string* Switch, const std::string& Element, int Temporary,
                                   const std::string& Title) {
  TNyTraceFileChoice c;
  // A given switch replaces the element even when the switch's value is empty.
  c.Path = Switch ? *Switch : Element;
  // "$" always means a temporary file, whatever Temporary is. With Temporary 0, an empty path
  // stays empty and is not temporary.
  bool temporary = c.Path == "$";
  if (!temporary && Temporary != 0) {
    std::error_code ec;
    // The Cp1250 path is converted to UTF-8 before the folder check. The error_code overload makes
    // a failing check count as "not a folder" instead of throwing. Example: Temporary 1 with a
    // path naming no existing folder gives a temporary file.
    temporary = c.Path.empty() || !std::filesystem::is_directory(std::filesystem::path(Cp1250ToUtf8(c.Path)), ec);
  }
  if (temporary) {
    c.Path = nyTemporaryFileName(Title, ".txt");
    c.Temporary = true;
  }
  return c;
}

// ---------------------------------------------------------------------------
// Status panels

TNyStatusPanelList::TNyStatusPanelList() {
  // Every list starts with the two built-in panels, and Insert and Delete keep them as the last
  // two.
  auto indicator = std::make_unique<TNyStatusPanel>();
  indicator->Width = 20;
  auto text = std::make_unique<TNyStatusPanel>();
  text->Width = 50;
  Items_.push_back(std::move(indicator));
  Items_.push_back(std::move(text));
}

TNyStatusPanel* TNyStatusPanelList::Find(const std::string& Id) {
  // Built-in panels have the Id '', so returning here keeps them out of reach of the StatusBars
  // property.
  if (Id.empty()) return nullptr;
  for (auto& p : Items_)
    if (p->Id == Id) return p.get();
  return nullptr;
}

TNyStatusPanel& TNyStatusPanelList::Insert(int Index) {
  const int front = Count() - 2;
  // Example: with one document panel, Count is 3 and front is 1. Insert(5) then lands at 1, just
  // before the indicator, and Insert(-1) lands at 0.
  Index = std::clamp(Index, 0, front);
  auto it = Items_.insert(Items_.begin() + Index, std::make_unique<TNyStatusPanel>());
  return **it;
}

int TNyStatusPanelList::IndexOf(const TNyStatusPanel* Panel) const {
  for (std::size_t i = 0; i < Items_.size(); ++i)
    if (Items_[i].get() == Panel) return static_cast<int>(i);
  // Panels are compared by address, which stays stable because the list holds unique_ptrs.
  return -1;
}

void TNyStatusPanelList::SetText(int Index, const std::string& Text) {
  if (Index < 0 || Index >= Count()) return;
  TNyStatusPanel& p = *Items_[static_cast<std::size_t>(Index)];
  // An unchanged text causes no PanelChanged, so the bar is not asked to repaint.
  if (p.Text == Text) return;
  p.Text = Text;
  PanelChanged(Index);
}

void TNyStatusPanelList::Delete(int Index) {
  // Only indices before the last two can go. With Count 4, only 0 and 1 are deleted; any other
  // index is ignored.
  if (Index < 0 || Index >= Count() - 2) return;
  Items_.erase(Items_.begin() + Index);
}

// ---------------------------------------------------------------------------
// TNyDesktop

TNyDesktop::TNyDesktop(TComponent* AOwner) : TNyInterface(AOwner) {}

TNyDesktop::~TNyDesktop() {
  try {
    // Destroying runs before ClearScript. The catch keeps any clean-up exception from leaving the
    // destructor.
    Destroying();
    ClearScript();
  } catch (...) {
  }
}

void TNyDesktop::RegisterDeclarations(const TNyClassInfo& Class) {
  // The base declarations come first, then this class's script function, methods and property,
  // each given as a script signature.
  TNyInterface::RegisterDeclarations(Class);
  RegisterScriptFunction<&DesktopFn>(Class, "Desktop", "function Desktop: TNyDesktop;");
  RegisterScriptMethod<&RefreshInfoFn>(Class, "procedure RefreshInfo;");
  RegisterScriptMethod<&CloseFn>(Class, "procedure Close;");
  RegisterScriptMethod<&MaximizeFn>(Class, "procedure Maximize;");
  RegisterScriptMethod<&MinimizeFn>(Class, "procedure Minimize;");
  RegisterScriptMethod<&MinimizedFn>(Class, "function Minimized: Boolean;");
  RegisterScriptMethod<&RestoreFn>(Class, "procedure Restore;");
  RegisterScriptMethod<&BringToFrontFn>(Class, "procedure BringToFront;");
  RegisterScriptMethod<&DdeServerInitFn>(Class, "procedure DdeServerInit(const Service: String);");
  RegisterScriptMethod<&ExpandGadgetFn>(Class,
                                        "procedure ExpandGadget(d: TNyDocument; const GadgetPath,ActionName, "
                                        "Terminals, Nonterminals: String; ClearBefore: Boolean);");
  RegisterScriptProperty<&StatusBarsGet, &StatusBarsSet>(Class, "StatusBars", "String String");
}

const TNyClassInfo& TNyDesktop::StaticClassInfo() {
  // The class info is built once, on the first call. It names the base class's info as its parent
  // and adds the published read-only properties plus the Caption property.
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyDesktop", TNyInterface::StaticClassInfo(), &NyObjectFactory<TNyDesktop>,
                          &TNyDesktop::RegisterDeclarations, &TNyDesktop::RequiredUnits);
    using D = TNyDesktop;
    c.AddProperty(MakeProperty("Caption", "String", &D::GetCaption, &D::SetCaption));
    c.AddProperty(MakeProperty("ApplicationVersion", "String", &D::GetApplicationVersion));
    c.AddProperty(MakeProperty("EngineVersion", "String", &D::GetEngineVersion));
    c.AddProperty(MakeProperty("LastTraffic", "Cardinal", &D::GetLastTraffic));
    c.AddProperty(MakeProperty("Barcode", "String", &D::GetBarcode));
    c.AddProperty(MakeProperty("ModalCount", "Integer", &D::GetModalCount));
    return c;
  }();
  return info;
}

// With a window, its caption is what counts. Caption_ is used only without one, and SetCaption
// keeps both up to date.
std::string TNyDesktop::GetCaption() const { return Window ? Window->GetCaption() : Caption_; }

void TNyDesktop::SetCaption(const std::string& Value) {
  Caption_ = Value;
  if (Window) Window->SetCaption(Value);
}

std::string TNyDesktop::GetEngineVersion() const { return nyVersion(); }

std::uint32_t TNyDesktop::GetLastTraffic() const {
  const std::uint32_t last = Window ? Window->LastInputTick() : LastInputTick;
  // The ticks since the last key or mouse button, or 0 when there was none. Example: last input at
  // 1000 and now 4500 gives 3500.
  return last == 0 ? 0 : nyTickCount() - last;
}

bool TNyDesktop::HasWindow(const char* What, const char* Outcome) {
  if (Window) return true;
  // Without a window the operation does nothing; the trace says so once.
  if (std::find(ToldNoWindow_.begin(), ToldNoWindow_.end(), What) == ToldNoWindow_.end()) {
    ToldNoWindow_.emplace_back(What);
    nyTrace(std::string("Desktop.") + What + ": no desktop window, " + Outcome);
  }
  return false;
}

void TNyDesktop::RefreshInfo() {
  if (!HasWindow("RefreshInfo")) return;
  TNyDocument* p = Params();
  // This reads the first "info" under the Params root, not under the current node as SetParams
  // does. With no info, the window's application information is cleared.
  xmlNodePtr info = p ? xml::FirstChildNamed(p->DocumentElement(), "info") : nullptr;
  if (!info) return Window->LoadAppInfo(nullptr);
  // Positions the document on the info element, which LoadAppInfo reads as the current node, for
  // the length of this scope.
  TNyCursorScope at(p, info);
  Window->LoadAppInfo(p);
}

void TNyDesktop::Close() {
  if (Window) return Window->Close();
  // Without a window the run ends as the window's close ends it, when the
  // views (newest first) and the desktop script agree.
  if (DesktopLinks().CanCloseViews && !DesktopLinks().CanCloseViews(true)) return;
  TNyVariant result = TNyVariant::OfBool(true);
  // The result starts as True, and the run ends only if it is still True after the On_CloseQuery
  // chain.
  ExecuteInChain("On_CloseQuery", TNyVariant::OfBool(true), result, {});
  if (IsTrue(result)) nyAppTerminate();
}
void TNyDesktop::Maximize() {
  if (HasWindow("Maximize")) Window->Maximize();
}
void TNyDesktop::Minimize() {
  if (HasWindow("Minimize")) Window->Minimize();
}
// Without a window the desktop is not on the screen, as a minimised one.
bool TNyDesktop::Minimized() { return HasWindow("Minimized", "answers True") ? Window->Minimized() : true; }
void TNyDesktop::Restore() {
  if (HasWindow("Restore")) Window->Restore();
}
void TNyDesktop::BringToFront() {
  if (HasWindow("BringToFront")) Window->BringToFront();
}
void TNyDesktop::DdeServerInit(const std::string& Service) {
  if (HasWindow("DdeServerInit")) Window->DdeServerInit(Service);
}
void TNyDesktop::ExpandGadget(TNyDocument* d, const std::string& GadgetPath, const std::string& ActionName,
                              const std::string& Terminals, const std::string& Nonterminals, bool ClearBefore) {
  if (HasWindow("ExpandGadget")) Window->ExpandGadget(d, GadgetPath, ActionName, Terminals, Nonterminals, ClearBefore);
}

std::string TNyDesktop::GetStatusBars(const std::string& Id) {
  TNyStatusPanel* p = Panels_.Find(Id);
  return p ? p->Text : std::string();
}

void TNyDesktop::SetStatusBars(const std::string& Id, const std::string& Text) {
  TNyStatusPanel* p = Panels_.Find(Id);
  if (!p) return;
  // For a progress panel, Percent follows the trimmed text: "150" becomes 100, "-5" becomes 0, and
  // a non-number becomes 0. Percent is updated even when the text is unchanged and no repaint
  // follows.
  if (p->Progress) p->Percent = std::clamp(nyToInteger(nyTrim(Text), 0), 0, 100);
  Panels_.SetText(Panels_.IndexOf(p), Text);
}

void TNyDesktop::SetParams(TNyDocument* Doc) {
  try {
    if (Doc && Window) {
      // The info is shown before the base SetParams runs the rest of the apply, so the splash
      // window shows it during start-up.
      if (xmlNodePtr info = xml::FirstChildNamed(MeOf(Doc), "info")) {
        TNyCursorScope at(Doc, info);
        Window->LoadAppInfo(Doc);
      }
    }
    TNyInterface::SetParams(Doc);
  } catch (...) {
    // What this apply made goes again: the next candidate starts clean.
    try {
      // Inside their own try, a failing clean-up cannot replace the original error that is
      // rethrown below.
      ClearScript();
      if (Window) Window->EmptyGui();
    } catch (...) {
    }
    throw;
  }
}

void TNyDesktop::SetupFromDoc(TNyDocument* Doc) {
  xmlNodePtr me = MeOf(Doc);
  if (!me) return TNyInterface::SetupFromDoc(Doc);
  // 1. The trace file.
  {
    const std::string* sw = nullptr;
    std::string x;
    // Switch X, when defined, overrides "trace-file-path". Otherwise sw stays null.
    if (nySwitchDefined('X')) {
      x = nySwitchValue('X');
      sw = &x;
    }
    const std::string temporaryText = nyTrim(xml::ChildTextCp(me, "temporary-trace-file"));
    const TNyTraceFileChoice c =
        ChooseTraceFile(sw, nyTrim(xml::ChildTextCp(me, "trace-file-path")), nyToInteger(temporaryText, 0),
                        nyApplicationTitle());
    // If the peer is unbound, the choice is computed but not applied.
    if (DesktopPeers().SetTraceFile) DesktopPeers().SetTraceFile(c.Path, c.Temporary);
  }
  // 2. The command server.
  if (const std::string dde = nyTrim(xml::ChildTextCp(me, "dde-server")); !dde.empty()) DdeServerInit(dde);
  // 3. The application information.
  nyAnimate("+Loading info", 0);
  // Each "info" element is loaded in turn under its own cursor scope. The nyAnimate "+"/"-" pairs
  // bracket each stage.
  if (Window)
    for (xmlNodePtr info : xml::ChildrenNamed(me, "info")) {
      TNyCursorScope at(Doc, info);
      Window->LoadAppInfo(Doc);
    }
  nyAnimate("-", 0);
  // 4. The status bar.
  nyAnimate("+Loading statusbar", 0);
  for (xmlNodePtr bar : xml::ChildrenNamed(me, "statusbar")) {
    TNyCursorScope at(Doc, bar);
    // LoadStatusBar first removes the previous document panels, so with several "statusbar"
    // elements the last one wins.
    LoadStatusBar(Doc);
  }
  nyAnimate("-", 0);
  // 5. The database connections (their passwords are never traced).
  nyAnimate("+Loading connections", 0);
  for (xmlNodePtr c : xml::ChildrenNamed(me, "connections")) {
    TNyCursorScope at(Doc, c);
    if (DesktopPeers().LoadConnections) DesktopPeers().LoadConnections(Doc);
  }
  nyAnimate("-", 0);
  // 6. The volumes of the local server.
  nyAnimate("+Loading volumes", 0);
  // LoadVolumes is called once for the whole document if any "volumes" child exists.
  if (xml::FirstChildNamed(me, "volumes")) LoadVolumes(Doc);
  nyAnimate("-", 0);
  // 7. The module's and the interface's own.
  TNyInterface::SetupFromDoc(Doc);
  // 8. The GUI.
  LoadDesktopGui(Doc);
  // 9. Whether the window shows.
  FormVisible = nyToBoolean(nyTrim(xml::ChildTextCp(me, "visible")), true);
}

void TNyDesktop::RemoveDocumentPanels() {
  // Deleting at 0 until Count is 2 leaves only the built-in panels.
  StatusPanelIds.clear();
  while (Panels_.Count() >= 3) Panels_.Delete(0);
}

void TNyDesktop::LoadStatusBar(TNyDocument* Doc) {
  RemoveDocumentPanels();
  for (xmlNodePtr p : xml::ChildrenNamed(Doc->CurrentNode(), "panel")) {
    // Inserting at Count()-2 appends document panels in document order, just before the built-ins.
    TNyStatusPanel& panel = Panels_.Insert(Panels_.Count() - 2);
    panel.Id = xml::AttrCp(p, "id");
    StatusPanelIds.push_back(panel.Id);
    panel.Width = nyToInteger(nyTrim(xml::ChildTextCp(p, "width")), 80);
    panel.Alignment = static_cast<TAlignment>(nyEnumValue(kAlignmentType, nyTrim(xml::ChildTextCp(p, "alignment")),
                                                          static_cast<int>(TAlignment::taLeftJustify)));
    panel.Bevel = TStatusPanelBevel::pbRaised;
    panel.Progress = AnsiSameText(nyTrim(xml::ChildTextCp(p, "type")), "progress");
  }
  // One Changed is sent after all panels are added, instead of one per panel.
  Panels_.Changed();
}

void TNyDesktop::LoadDesktopGui(TNyDocument* Doc) {
  xmlNodePtr me = MeOf(Doc);
  // Comes from the first "info" element only. With no info, this is read from a null node.
  DesktopVersion = xml::ChildTextCp(xml::FirstChildNamed(me, "info"), "version");
  std::string caption = nyTrim(xml::ChildTextCp(me, "caption"));
  if (caption.empty()) caption = nyApplicationTitle();
  SetCaption(caption);
  // The caption also becomes the application title, which later nyApplicationTitle calls return.
  nySetApplicationTitle(caption);
  std::string hint = nyTrim(xml::ChildTextCp(me, "hint"));
  // The default hint is stored in Cp1250, the same encoding as the texts read with ChildTextCp.
  if (hint.empty()) hint = Utf8ToCp1250("Hlavní okno aplikace");
  if (Window) Window->SetHint(hint);
  nyAnimate("+Loading GUI", 0);
  if (Window) {
    // Emptying first means each apply replaces the earlier GUI instead of adding to it. GuiLoaded
    // follows only after the last "gui".
    Window->EmptyGui();
    for (xmlNodePtr g : xml::ChildrenNamed(me, "gui")) {
      TNyCursorScope at(Doc, g);
      Window->LoadGui(Doc);
    }
    Window->GuiLoaded();
  }
  nyAnimate("-gui loaded", 0);
}

void TNyDesktop::ClearScript() {
  TNyInterface::ClearScript();
  // The panels are reset, and the bar repainted, only when document panels exist, so repeated
  // clears send no needless Changed.
  if (!StatusPanelIds.empty() || Panels_.Count() > 2) {
    RemoveDocumentPanels();
    Panels_.Changed();
  }
  if (DesktopPeers().DropAllConnections) DesktopPeers().DropAllConnections();
}

void TNyDesktop::ClearDesktop() {
  ClearScript();
  if (!Window) return;
  // The GUI is emptied and then finished as loaded, so the bars and menus are rebuilt empty.
  Window->EmptyGui();
  Window->GuiLoaded();
}

TNyDesktopDocumentSeam DefaultDesktopDocumentSeam(TNyDesktop* Target) {
  const Handle target = Target ? Target->GetHandle() : kNilHandle;
  // A given Target is captured by handle and looked up on each call. Without one, Desktop() is
  // read at call time, so a later SetDesktop is followed.
  auto desktopOf = [target]() -> TNyDesktop* { return target != kNilHandle ? ObjectFromHandle<TNyDesktop>(target) : Desktop(); };
  // The desktop document goes to the desktop object (its Params and script).
  TNyDesktopDocumentSeam s;
  s.Load = [desktopOf](const std::string& URL) {
    TNyDesktop* desktop = desktopOf();
    if (!desktop) return false;
    // The document has no owner and is tracked by its handle. It is freed on both paths, but only
    // if the handle still resolves.
    auto* d = new TNyDocument(NyUnownedOwner);
    const Handle dh = d->GetHandle();
    try {
      nyTrace("Loading desktop " + URL);
      d->LoadFromURL(URL, false);
      desktop->SetParams(d);
    } catch (const std::exception& e) {
      // The start-up road tries the next candidate and tells this error
      // when none loads.
      nyTrace(ExceptionMessage(e));
      if (auto* alive = ObjectFromHandle<TNyDocument>(dh)) TObject::Free(alive);
      throw;
    }
    if (auto* alive = ObjectFromHandle<TNyDocument>(dh)) TObject::Free(alive);
    return true;
  };
  s.Execute = [desktopOf](const std::string& Name, bool Default, const std::string* Command) {
    TNyModule* m = desktopOf();
    // With no desktop, the answer is Default and no handler runs.
    if (!m) return Default;
    const TNyVariant def = TNyVariant::OfBool(Default);
    // The result starts as Default, and IsTrue decides what the caller gets back.
    TNyVariant result = def;
    if (Command) {
      TNyVariant arg = TNyVariant::OfString(*Command);
      m->ExecuteInChain(Name, def, result, std::span<const TNyVariant>(&arg, 1));
    } else {
      m->ExecuteInChain(Name, def, result, {});
    }
    return IsTrue(result);
  };
  s.Clear = [desktopOf] {
    if (TNyDesktop* d = desktopOf()) d->ClearScript();
  };
  return s;
}

TNyDesktop* Desktop() { return ObjectFromHandle<TNyDesktop>(gDesktop); }
// A null desktop stores kNilHandle, so Desktop() then answers nothing.
void SetDesktop(TNyDesktop* D) { gDesktop = D ? D->GetHandle() : kNilHandle; }

void InitDesktops() { RegisterNyClasses({&TNyDesktop::StaticClassInfo()}); }
void DoneDesktops() {
  // The desktop is forgotten and any undelivered command is dropped.
  gDesktop = kNilHandle;
  gPendingCommand.clear();
}

}  // namespace ny
