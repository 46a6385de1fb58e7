// The graph's widget and the charts' start-up on the desktop.
//
// TNyChartWidget shows one TNyGraph at the widget's size through the chart
// renderer and turns mouse presses into the graph's clicks (a double click
// is one press with IsDouble). InitGraphViews installs the renderer that
// TNyGraph's image methods (SaveToGif, MakeTempImgTag) call.
#pragma once

#include <QWidget>

#include "desktop/nyChartHits.h"

namespace ny {

class TNyGraph;

class TNyChartWidget : public QWidget {
 public:
  explicit TNyChartWidget(TNyGraph* Graph, QWidget* Parent = nullptr);
  // The graph shown; nullptr shows nothing (before the graph goes).
  void SetGraph(TNyGraph* Graph);
  TNyGraph* Graph() const { return Graph_; }
  // Where the last painting put the chart's parts.
  const TNyChartLayout& Layout() const { return Layout_; }

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;

 private:
  void Press(QMouseEvent* Event, bool IsDouble);
  TNyGraph* Graph_;
  TNyChartLayout Layout_;
};

// After the Qt start: installs the renderer. DoneGraphViews removes it.
void InitGraphViews();
void DoneGraphViews();

}  // namespace ny
