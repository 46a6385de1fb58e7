/*
 * Keeps a registry of help viewers keyed by increasing ids and sends a keyword to the first viewer
 * that understands it. InitHelpSystem registers the program's one viewer and releases the lower
 * ids, and DoneHelpSystem releases it again. That viewer shows keywords through a replaceable hook
 * and its table of contents as an information dialog.
 */
#include "desktop/frames/nyHelpSystem.h"

#include "platform/ui/UiServices.h"

namespace ny {

int THelpManager::RegisterViewer(std::shared_ptr<ICustomHelpViewer> Viewer) {
  // A null viewer gets id 0 and is not stored.
  if (!Viewer) return 0;
  const int id = NextId_++;
  Viewers_[id] = Viewer;
  Viewer->NotifyID(id);
  return id;
}

void THelpManager::Release(int ViewerID) { Viewers_.erase(ViewerID); }

std::vector<ICustomHelpViewer*> THelpManager::Viewers() const {
  std::vector<ICustomHelpViewer*> r;
  for (const auto& [id, v] : Viewers_) r.push_back(v.get());
  return r;
}

bool THelpManager::HelpKeyword(const std::string& Keyword) {
  // A copy: the viewer may leave the manager while it shows.
  auto viewers = Viewers_;
  // The copy also keeps each viewer alive; the first whose UnderstandsKeyword is positive shows,
  // and later ones are not asked.
  for (auto& [id, v] : viewers)
    if (v->UnderstandsKeyword(Keyword) > 0) {
      v->ShowHelp(Keyword);
      return true;
    }
  return false;
}

void THelpManager::ShowTableOfContents() {
  if (Viewers_.empty()) return;
  // The copied pointer keeps the viewer alive through its own call.
  auto v = Viewers_.begin()->second;
  v->ShowTableOfContents();
}

THelpManager& HelpManager() {
  static THelpManager manager;
  return manager;
}

std::function<void(const std::string&)>& HelpViewerShowHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

void THelpViewer::ShowTableOfContents() {
  DialogRequest r;
  r.Kind = DialogKind::Information;
  r.Text = "Help: Table of contents";
  Ui().Dialogs->show(r);
}

void THelpViewer::ShowHelp(const std::string& HelpString) {
  // With no hook set, nothing is shown.
  if (auto hook = HelpViewerShowHook()) hook(HelpString);
}

void THelpViewer::ShutDown() {
  if (ViewerID_) HelpManager().Release(ViewerID_);
  // Zeroed so that a second ShutDown releases nothing.
  ViewerID_ = 0;
}

bool ApplicationHelpKeyword(const std::string& Keyword) {
  if (Keyword.empty()) return false;
  return HelpManager().HelpKeyword(Keyword);
}

namespace {
std::shared_ptr<THelpViewer> gViewer;
}

void InitHelpSystem() {
  if (gViewer) return;
  gViewer = std::make_shared<THelpViewer>();
  const int id = HelpManager().RegisterViewer(gViewer);
  // The program's viewer is the only one.
  for (int i = id - 1; i >= 1; --i) HelpManager().Release(i);
}

void DoneHelpSystem() {
  if (!gViewer) return;
  gViewer->ShutDown();
  gViewer.reset();
}

}  // namespace ny
