// nyHelpSystem: the application's help system and its one viewer.
//
// The help manager keeps the registered custom help viewers by id; a keyword
// request (ApplicationHelpKeyword, what a form's context help and the "Co je
// to?" action call) goes to the first viewer that understands it. The unit's
// start-up registers THelpViewer ("nyHelp") and releases every viewer
// registered before it, so it is the only one; the viewer shows a keyword
// through HelpViewerShowHook (the help window's nyShowHelp, set by the help
// view's start-up). Errors of the show pass on to the requester.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ny {

// The class library's custom help viewer interface, in its order.
class ICustomHelpViewer {
 public:
  virtual ~ICustomHelpViewer() = default;
  virtual std::string GetViewerName() = 0;
  virtual int UnderstandsKeyword(const std::string& HelpString) = 0;
  virtual std::vector<std::string> GetHelpStrings(const std::string& HelpString) = 0;
  virtual bool CanShowTableOfContents() = 0;
  virtual void ShowTableOfContents() = 0;
  virtual void ShowHelp(const std::string& HelpString) = 0;
  virtual void NotifyID(int ViewerID) = 0;
  virtual void SoftShutDown() = 0;
  virtual void ShutDown() = 0;
};

class THelpManager {
 public:
  // Registers Viewer (shared with the caller), tells it its id (1, 2, ...)
  // and answers the id.
  int RegisterViewer(std::shared_ptr<ICustomHelpViewer> Viewer);
  // Forgets the viewer with that id (nothing when unknown).
  void Release(int ViewerID);
  int ViewerCount() const { return static_cast<int>(Viewers_.size()); }
  std::vector<ICustomHelpViewer*> Viewers() const;
  // The first viewer that understands Keyword shows it; true when one did.
  bool HelpKeyword(const std::string& Keyword);
  // The first viewer's table of contents (whether or not it can).
  void ShowTableOfContents();

 private:
  int NextId_ = 1;
  std::map<int, std::shared_ptr<ICustomHelpViewer>> Viewers_;
};

THelpManager& HelpManager();

// What shows a keyword; empty outside the help view's life.
std::function<void(const std::string&)>& HelpViewerShowHook();

// The program's viewer.
class THelpViewer : public ICustomHelpViewer {
 public:
  std::string GetViewerName() override { return "nyHelp"; }
  int UnderstandsKeyword(const std::string&) override { return 1; }
  std::vector<std::string> GetHelpStrings(const std::string& HelpString) override { return {HelpString}; }
  bool CanShowTableOfContents() override { return false; }
  // The message box "Help: Table of contents".
  void ShowTableOfContents() override;
  // HelpViewerShowHook (HelpString) when set.
  void ShowHelp(const std::string& HelpString) override;
  void NotifyID(int ViewerID) override { ViewerID_ = ViewerID; }
  void SoftShutDown() override {}
  // Releases its id from the help manager.
  void ShutDown() override;
  int ViewerID() const { return ViewerID_; }

 private:
  int ViewerID_ = 0;
};

// Application.HelpKeyword: an empty keyword does nothing (false).
bool ApplicationHelpKeyword(const std::string& Keyword);

// The unit's start-up and end: registers the viewer, releasing every one
// registered before it; the end shuts it down.
void InitHelpSystem();
void DoneHelpSystem();

}  // namespace ny
