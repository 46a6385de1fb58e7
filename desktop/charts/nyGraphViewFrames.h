// The graph's widget, the graph view and the charts' start-up on the desktop.
//
// TNyChartWidget shows one TNyGraph at the widget's size through the chart
// renderer and turns mouse presses into the graph's clicks (a double click
// is one press with IsDouble). TNyGraphViewFrame is the dockable view frame
// that shows one graph in its client area; TNyGraphView is its script-side
// view (unit NyGraphView), and nyViewGraph opens one. InitGraphViews installs
// the renderer that TNyGraph's image methods (SaveToGif, MakeTempImgTag)
// call and registers the unit.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <string>

#include "desktop/charts/nyChartHits.h"
#include "desktop/views/nyInterfaces.h"
#include "desktop/views/nyViewFrames.h"

namespace ny {

class TNyGraph;
class TNyGraphViewFrame;

class TNyChartWidget : public QWidget {
 public:
  explicit TNyChartWidget(TNyGraph* Graph, QWidget* Parent = nullptr);
  // The graph shown; nullptr shows nothing (before the graph goes).
  void SetGraph(TNyGraph* Graph);
  TNyGraph* Graph() const { return Graph_; }
  // Where the last painting put the chart's parts.
  const TNyChartLayout& Layout() const { return Layout_; }
  // The graph's Width and Height follow the widget's size (a view's chart
  // fills its client area, and its size decides how it prints).
  void SetFollowSize(bool Value);
  // The graph's Hint shows as the widget's tool tip (when not empty).
  void SetShowHint(bool Value) { ShowHint_ = Value; }

 protected:
  bool event(QEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;

 private:
  void Press(QMouseEvent* Event, bool IsDouble);
  void TakeSize();
  TNyGraph* Graph_;
  TNyChartLayout Layout_;
  bool FollowSize_ = false;
  bool ShowHint_ = false;
};

// The script-side view of a graph view frame (its owner).
class TNyGraphView : public TNyInterface {
  NY_OBJECT(TNyGraphView)
 public:
  explicit TNyGraphView(TComponent* AOwner);
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyObject,NyDocument,NyGraph"; }

  // The frame that owns the view; nil for a view made without one.
  TNyGraphViewFrame* Frame() const;
  // The frame's document.
  TNyDocument* GetDocument() const;
  void SetDocument(TNyDocument* Value);
  // The frame's caption; writing it also captions the floating window that
  // holds the frame.
  std::string GetCaption() const;
  void SetCaption(const std::string& Value);
  TNyGraph* GetGraph() const;
  // A graph view repaints as it goes: nothing to hold back.
  void BeginUpdate() {}
  void EndUpdate() {}

  // After the view's own setup: the frame's bars and popup menu are emptied,
  // its caption is the definition's "caption" ("Data" when none), every
  // "gui" element builds gadgets and every "graph" element loads the graph
  // (without data, so only "inlinepath" series get points).
  void SetupFromDoc(TNyDocument* Doc) override;
};

class TNyGraphViewFrame : public TNyViewFrame, public INyInterfaceHost {
  NY_CLASS(TNyGraphViewFrame)
 public:
  // Makes the view (bound to ViewActionList) and the graph, shown by a chart
  // widget that fills the client area.
  explicit TNyGraphViewFrame(TComponent* AOwner);
  // Frees the graph (the chart widget lets it go first).
  ~TNyGraphViewFrame() override;

  TNyGraphView* View() const;
  TNyGraph* Graph() const;
  TNyChartWidget* Chart() const { return Chart_; }
  // The document shown; nil once it has been freed.
  TNyDocument* Document() const;
  void SetDocument(TNyDocument* Value);

  TNyDocument* GetDocument() override { return Document(); }
  // True when only asked; otherwise prints the chart on the printer of
  // ViewPrinterFactory, portrait unless the chart is wider than high.
  bool Print(bool TestOnly) override;
  TNyInterface* GetNyInterface() override;

  // "Data": the frame's document in an HTML form view of its own, floating.
  TAction* ViewDataAction = nullptr;

  // The graph's events, bound by nyViewGraph: the view's script procedure
  // "On_GraphClick" (ObjectRef(graph), Series, Index, X, Y, Shift, Control,
  // Menu, IsDouble) and function "On_GraphMarkText" (ObjectRef(graph),
  // Series, Index; '' by default), each through the view's module chain; a
  // missing handler is no error.
  void GraphClick(TObject* Sender, std::int32_t Series, std::int32_t Index, std::int32_t X, std::int32_t Y,
                  bool Shift, bool Control, bool Menu, bool IsDouble);
  std::string GraphMarkText(TObject* Sender, std::int32_t Series, std::int32_t Index);

 private:
  Handle View_ = kNilHandle;
  Handle Graph_ = kNilHandle;
  Handle Document_ = kNilHandle;
  QPointer<TNyChartWidget> Chart_;
};

// Opens a graph view: a frame placed by DockSite (as PlaceInDockSite), its
// document Document (a new empty one owned by the frame when nil), loaded
// from Params. When anything fails the frame is freed and the error passes on.
TNyGraphView* nyViewGraph(const std::string& DockSite, TNyDocument* Params, TNyDocument* Document);

// After the Qt start: installs the renderer and registers the unit
// NyGraphView. DoneGraphViews removes the renderer.
void InitGraphViews();
void DoneGraphViews();

}  // namespace ny
