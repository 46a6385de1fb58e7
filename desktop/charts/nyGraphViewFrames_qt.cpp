/*
 * Paints a graph through PaintChart and keeps the returned layout, so that later mouse presses are
 * mapped to chart parts by GraphMouseDown. The frame owns a script view, a graph and a chart
 * widget, and holds the view, graph and document as handles, so a freed object reads back as nil
 * instead of dangling. nyViewGraph builds a frame, routes the graph's click and mark-text events
 * to the frame through its handle, docks it and passes the params to the view. The view's
 * SetupFromDoc then loads the caption, gadgets and graph from the definition.
 */
#include "desktop/charts/nyGraphViewFrames.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QToolTip>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "common/nyCommonText.h"
#include "desktop/charts/nyGraphRender.h"
#include "desktop/charts/nyGraphs.h"
#include "desktop/forms/nyHtmlForms.h"
#include "desktop/frames/nyActionTables.h"
#include "desktop/frames/nyDockFrames.h"
#include "documents/nyXml.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyModules.h"

namespace ny {

TNyChartWidget::TNyChartWidget(TNyGraph* Graph, QWidget* Parent) : QWidget(Parent), Graph_(Graph) {
  // The background is not erased before painting, so paintEvent covers the rect itself, with a
  // plain fill when there is no graph.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TNyChartWidget::SetGraph(TNyGraph* Graph) {
  Graph_ = Graph;
  // Presses that come before the next paint then hit nothing rather than parts of the previous
  // graph.
  Layout_ = {};
  update();
}

void TNyChartWidget::SetFollowSize(bool Value) {
  FollowSize_ = Value;
  // Pushes the current size at once instead of waiting for the next resize.
  TakeSize();
}

void TNyChartWidget::TakeSize() {
  // A widget of zero size, not yet laid out, never shrinks the graph to nothing.
  if (!FollowSize_ || !Graph_ || width() < 1 || height() < 1) return;
  Graph_->SetWidth(width());
  Graph_->SetHeight(height());
}

bool TNyChartWidget::event(QEvent* Event) {
  // Returning true consumes the event, so an empty hint hides any tip already showing instead of
  // falling back to QWidget's own tool tip.
  if (Event->type() == QEvent::ToolTip && ShowHint_) {
    auto* help = static_cast<QHelpEvent*>(Event);
    const std::string hint = Graph_ ? Graph_->GetHint() : std::string();
    if (hint.empty()) QToolTip::hideText();
    else QToolTip::showText(help->globalPos(), ToQt(hint), this);
    return true;
  }
  return QWidget::event(Event);
}

void TNyChartWidget::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  TakeSize();
}

void TNyChartWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!Graph_) {
    p.fillRect(rect(), palette().window());
    Layout_ = {};
    return;
  }
  // Press uses this layout; it stays valid until the next paint or SetGraph.
  Layout_ = PaintChart(p, Graph_->Chart(), width(), height(), Graph_);
}

void TNyChartWidget::Press(QMouseEvent* Event, bool IsDouble) {
  if (!Graph_) return;
  const Qt::KeyboardModifiers m = Event->modifiers();
  const QPoint at = Event->position().toPoint();
  // Only a left press sets the button flag; right and middle presses pass false with the same
  // modifiers.
  GraphMouseDown(*Graph_, Layout_, at.x(), at.y(), Event->button() == Qt::LeftButton, m & Qt::ShiftModifier,
                 m & Qt::ControlModifier, m & Qt::AltModifier, IsDouble);
}

void TNyChartWidget::mousePressEvent(QMouseEvent* Event) { Press(Event, false); }

// Qt delivers the second press of a double click here, so a double click gives two calls: IsDouble
// false, then true.
void TNyChartWidget::mouseDoubleClickEvent(QMouseEvent* Event) { Press(Event, true); }

// ---------------------------------------------------------------------------
// TNyGraphView

namespace {

// A plain function whose address is the template argument of the script registration below.
TNyGraphView* ViewGraphFn(const std::string& DockSite, TNyDocument* Params, TNyDocument* Document) {
  return nyViewGraph(DockSite, Params, Document);
}

}  // namespace

const TNyClassInfo& TNyGraphView::StaticClassInfo() {
  // Built once on first call. Graph is read-only, since it has no setter.
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyGraphView", TNyInterface::StaticClassInfo(), &NyObjectFactory<TNyGraphView>,
                          &TNyGraphView::RegisterDeclarations, &TNyGraphView::RequiredUnits);
    using V = TNyGraphView;
    c.AddProperty(MakeProperty("Document", "TNyDocument", &V::GetDocument, &V::SetDocument));
    c.AddProperty(MakeProperty("Caption", "String", &V::GetCaption, &V::SetCaption));
    c.AddProperty(MakeProperty("Graph", "TNyGraph", &V::GetGraph));
    return c;
  }();
  return info;
}

void TNyGraphView::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyInterface::RegisterDeclarations(Class);
  // Exposes nyViewGraph to scripts under this class's declarations.
  RegisterScriptFunction<&ViewGraphFn>(
      Class, "nyViewGraph", "function nyViewGraph(const DockSite: String; Params,Document: TNyDocument): TNyGraphView;");
}

TNyGraphView::TNyGraphView(TComponent* AOwner) : TNyInterface(AOwner) {}

// A view whose owner is not a graph view frame gets nil, so its getters return nil or empty and
// its setters do nothing.
TNyGraphViewFrame* TNyGraphView::Frame() const { return dynamic_cast<TNyGraphViewFrame*>(Owner()); }

TNyDocument* TNyGraphView::GetDocument() const {
  TNyGraphViewFrame* f = Frame();
  return f ? f->Document() : nullptr;
}

void TNyGraphView::SetDocument(TNyDocument* Value) {
  if (TNyGraphViewFrame* f = Frame()) f->SetDocument(Value);
}

std::string TNyGraphView::GetCaption() const {
  TNyGraphViewFrame* f = Frame();
  return f ? f->GetCaption() : std::string();
}

void TNyGraphView::SetCaption(const std::string& Value) {
  // The frame's caption is also the title of the floating window holding it.
  if (TNyGraphViewFrame* f = Frame()) f->SetCaption(Value);
}

TNyGraph* TNyGraphView::GetGraph() const {
  TNyGraphViewFrame* f = Frame();
  return f ? f->Graph() : nullptr;
}

void TNyGraphView::SetupFromDoc(TNyDocument* Doc) {
  TNyInterface::SetupFromDoc(Doc);
  TNyGraphViewFrame* f = Frame();
  if (!Doc || !f) return;
  // The current node when the document has one, otherwise the root element.
  xmlNodePtr me = Doc->CurrentNode() ? Doc->CurrentNode() : Doc->DocumentElement();
  if (!me) return;
  // Gadgets built by LoadGui may free the frame, so the handle is kept to check it later without
  // touching f.
  const Handle fh = f->GetHandle();
  f->EmptyBars();
  {
    TNyCursorScope at(Doc, me);
    f->SetCaption(Doc->ValueT("caption", "Data"));
  }
  for (xmlNodePtr gui : xml::ChildrenNamed(me, "gui")) {
    TNyCursorScope at(Doc, gui);
    f->LoadGui(Doc);
  }
  for (xmlNodePtr graph : xml::ChildrenNamed(me, "graph")) {
    // Stops as soon as the frame is gone, without dereferencing f.
    TNyGraph* g = ObjectFromHandle<TNyGraphViewFrame>(fh) ? f->Graph() : nullptr;
    if (!g) return;
    TNyCursorScope at(Doc, graph);
    // Passing no content document means series take no data from outside the definition.
    g->LoadFromDoc(Doc, nullptr);
  }
}

// ---------------------------------------------------------------------------
// TNyGraphViewFrame

const ClassInfo& TNyGraphViewFrame::StaticClassInfo() {
  static ClassInfo c("TNyGraphViewFrame", &TNyViewFrame::StaticClassInfo());
  return c;
}

TNyGraphViewFrame::TNyGraphViewFrame(TComponent* AOwner) : TNyViewFrame(AOwner) {
  auto* view = new TNyGraphView(this);
  view->SetActionList(ViewActionList);
  // Owned by the frame and bound to ViewActionList; kept as a handle so View() reads nil once it
  // is freed.
  View_ = view->GetHandle();
  auto* graph = new TNyGraph(this);
  Graph_ = graph->GetHandle();
  QWidget* client = ClientArea();
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  // Qt owns the widget through its parent; Chart_ as a QPointer becomes null if Qt deletes it
  // first.
  auto* chart = new TNyChartWidget(graph, client);
  chart->SetFollowSize(true);
  chart->SetShowHint(true);
  layout->addWidget(chart);
  Chart_ = chart;

  // Document() is read when the action runs, so a freed document passes nil.
  MakeAction({.Owner = this, .List = ViewActionList, .Category = "View"},
             {.Into = &ViewDataAction, .Name = "ViewDataAction", .Caption = "Data", .Hint = "Zobrazit data",
              .Execute = [this] { nyViewForm("float", nullptr, Document()); }});
}

TNyGraphViewFrame::~TNyGraphViewFrame() {
  // Detaches the graph first, so no paint or press reaches it once it is freed below.
  if (Chart_) Chart_->SetGraph(nullptr);
  // The view goes before the action list it is bound to.
  if (auto* v = ObjectFromHandle<TNyGraphView>(View_)) TObject::Free(v);
  // Each object is freed only if its handle still resolves, so one freed elsewhere is not freed
  // twice.
  if (auto* g = ObjectFromHandle<TNyGraph>(Graph_)) TObject::Free(g);
}

TNyGraphView* TNyGraphViewFrame::View() const { return ObjectFromHandle<TNyGraphView>(View_); }
TNyGraph* TNyGraphViewFrame::Graph() const { return ObjectFromHandle<TNyGraph>(Graph_); }
TNyDocument* TNyGraphViewFrame::Document() const { return ObjectFromHandle<TNyDocument>(Document_); }
void TNyGraphViewFrame::SetDocument(TNyDocument* Value) { Document_ = Value ? Value->GetHandle() : kNilHandle; }
TNyInterface* TNyGraphViewFrame::GetNyInterface() { return View(); }

bool TNyGraphViewFrame::Print(bool TestOnly) {
  // Answers yes without checking for a graph or a printer.
  if (TestOnly) return true;
  TNyGraph* g = Graph();
  if (!g) return false;
  // An unset factory and a factory that returns null both end in EPrinter.
  std::unique_ptr<QPrinter> printer(ViewPrinterFactory() ? ViewPrinterFactory()() : nullptr);
  if (!printer) throw EPrinter("There is no default printer");
  PrintGraph(*g, *printer);
  return true;
}

void TNyGraphViewFrame::GraphClick(TObject*, std::int32_t Series, std::int32_t Index, std::int32_t X,
                                   std::int32_t Y, bool Shift, bool Control, bool Menu, bool IsDouble) {
  TNyGraphView* v = View();
  if (!v) return;
  const TNyVariant args[] = {ObjectRef(Graph()),
                             TNyVariant::OfInt(Series),
                             TNyVariant::OfInt(Index),
                             TNyVariant::OfInt(X),
                             TNyVariant::OfInt(Y),
                             TNyVariant::OfBool(Shift),
                             TNyVariant::OfBool(Control),
                             TNyVariant::OfBool(Menu),
                             TNyVariant::OfBool(IsDouble)};
  // The handler's result is not used.
  TNyVariant result = TNyVariant::Null();
  v->ExecuteInChain("On_GraphClick", TNyVariant::Null(), result, args);
}

std::string TNyGraphViewFrame::GraphMarkText(TObject*, std::int32_t Series, std::int32_t Index) {
  TNyGraphView* v = View();
  if (!v) return {};
  const TNyVariant args[] = {ObjectRef(Graph()), TNyVariant::OfInt(Series), TNyVariant::OfInt(Index)};
  // With no handler the empty default comes back, which gives an empty mark text.
  TNyVariant result = TNyVariant::OfString("");
  v->ExecuteInChain("On_GraphMarkText", TNyVariant::OfString(""), result, args);
  return VText(result);
}

TNyGraphView* nyViewGraph(const std::string& DockSite, TNyDocument* Params, TNyDocument* Document) {
  // No owner: the frame is freed by caFree on close, or by the catch below.
  auto* frame = new TNyGraphViewFrame(nullptr);
  const Handle fh = frame->GetHandle();
  try {
    frame->BeginUpdate();
    frame->CloseAction = TCloseAction::caFree;
    TNyGraph* g = frame->Graph();
    // Both handlers capture the handle, not the pointer, so after the frame is freed a click does
    // nothing and the mark text is empty.
    g->OnGraphClick = [fh](TObject* Sender, std::int32_t Series, std::int32_t Index, std::int32_t X, std::int32_t Y,
                           bool Shift, bool Control, bool Menu, bool IsDouble) {
      if (auto* f = ObjectFromHandle<TNyGraphViewFrame>(fh))
        f->GraphClick(Sender, Series, Index, X, Y, Shift, Control, Menu, IsDouble);
    };
    g->OnGraphMarkText = [fh](TObject* Sender, std::int32_t Series, std::int32_t Index) -> std::string {
      auto* f = ObjectFromHandle<TNyGraphViewFrame>(fh);
      return f ? f->GraphMarkText(Sender, Series, Index) : std::string();
    };
    PlaceInDockSite(DockSite, frame);
    // A document made here is owned by the frame and goes with it.
    if (!Document) Document = new TNyDocument(frame);
    frame->SetDocument(Document);
    // This runs the view's setup and script, which can close the frame; the check below covers
    // that.
    frame->View()->SetParams(Params);
    // The view's script may have closed the view meanwhile.
    frame = ObjectFromHandle<TNyGraphViewFrame>(fh);
    if (!frame) throw Exception("The graph view was closed while it opened");
    // Reached only on success; a frame freed in the catch never gets EndUpdate.
    frame->EndUpdate();
    return frame->View();
  } catch (...) {
    // If the script already freed the frame, the handle resolves to nil and nothing is freed
    // twice.
    if (auto* f = ObjectFromHandle<TNyGraphViewFrame>(fh)) TObject::Free(f);
    throw;
  }
}

std::string InlineGraphImgTag(TNyDocument* Element, TNyDocument* Content) {
  // A graph without an owner that lives only for this call.
  TNyGraph graph(NyUnownedOwner);
  TNyCursorScope at(Element, "graph");
  // Unlike SetupFromDoc, passes Content, so series can take data from it.
  graph.LoadFromDoc(Element, Content);
  // The tag is for a temporary image of the graph; the trimmed caption goes with it.
  return graph.MakeTempImgTag(nyTrim(graph.GetCaption()), 0);
}

void InitGraphViews() { RegisterNyClasses({&TNyGraphView::StaticClassInfo()}); }

}  // namespace ny
