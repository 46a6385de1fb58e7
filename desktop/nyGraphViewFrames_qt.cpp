/*
 * Shows one graph in a widget and passes its mouse presses to GraphMouseDown. GraphMouseDown is
 * given the layout recorded by the last paint, so a press before any paint, or right after
 * SetGraph, is given an empty layout. InitGraphViews and DoneGraphViews install and remove
 * WriteGraphGif as the graph renderer.
 */
#include "desktop/nyGraphViewFrames.h"

#include <QMouseEvent>
#include <QPainter>

#include "desktop/nyGraphRender.h"
#include "desktop/nyGraphs.h"

namespace ny {

TNyChartWidget::TNyChartWidget(TNyGraph* Graph, QWidget* Parent) : QWidget(Parent), Graph_(Graph) {
  // With this attribute Qt does not clear the background first, so every paint must cover the
  // whole widget; the branch without a graph fills the rect for that reason.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TNyChartWidget::SetGraph(TNyGraph* Graph) {
  Graph_ = Graph;
  // The old layout is dropped, so a press before the next paint is not matched against the
  // previous graph's parts.
  Layout_ = {};
  update();
}

void TNyChartWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!Graph_) {
    p.fillRect(rect(), palette().window());
    Layout_ = {};
    return;
  }
  Layout_ = PaintChart(p, Graph_->Chart(), width(), height(), Graph_);
}

void TNyChartWidget::Press(QMouseEvent* Event, bool IsDouble) {
  if (!Graph_) return;
  const Qt::KeyboardModifiers m = Event->modifiers();
  const QPoint at = Event->position().toPoint();
  // Any button other than the left, such as the right or middle one, is passed as false.
  GraphMouseDown(*Graph_, Layout_, at.x(), at.y(), Event->button() == Qt::LeftButton, m & Qt::ShiftModifier,
                 m & Qt::ControlModifier, m & Qt::AltModifier, IsDouble);
}

void TNyChartWidget::mousePressEvent(QMouseEvent* Event) { Press(Event, false); }

void TNyChartWidget::mouseDoubleClickEvent(QMouseEvent* Event) { Press(Event, true); }

void InitGraphViews() { SetGraphRenderer(&WriteGraphGif); }

void DoneGraphViews() { SetGraphRenderer(nullptr); }

}  // namespace ny
