#include "platform/html/webengine/WebEnginePageView.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFocusEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPageSize>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <algorithm>
#include <atomic>
#include <deque>
#include <unordered_set>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/loop/EventLoop.h"
#include "platform/text/Cp1250.h"
#include "platform/text/Markup.h"

namespace ny {

namespace {

constexpr const char* kIdAttr = "data-nyh";

// How long a read waits for the page, the user's input held back meanwhile.
// A page answers in a few milliseconds; one that does not has hung.
constexpr int kAnswerMs = 1000;
// Waits that ran out of time, over every view.
std::atomic<int> gTimedOutWaits{0};
// Synchronous waits for a page running now, over every view (main thread),
// and the deepest nesting of them ever asked for.
int gSyncWaits = 0;
int gSyncPeak = 0;

// The bridge: runs in the application world, shares only the DOM with the
// page. Functions named nyB.* are called by the view; reports go out through
// the channel object "ny".
constexpr const char* kBridge = R"JS(
(function () {
  var A = 'data-nyh', printing = null, ch = null, early = [], dirty = new Map(), edits = [], progFocus = 0, poked = false;
  function tagged(n) {
    while (n && n.nodeType !== 1) n = n.parentNode;
    while (n && !(n.hasAttribute && n.hasAttribute(A))) n = n.parentNode;
    return n || null;
  }
  function idOf(n) { var e = tagged(n); return e ? +e.getAttribute(A) : 0; }
  // Handle -> element, so finding the element of a patch does not scan the
  // page. Filled where the bridge renders or re-tags elements; an entry is
  // trusted only while its element is in the page and still carries the
  // handle, otherwise the page is searched once and the answer kept.
  var byId = new Map();
  function index(root) {
    if (root.nodeType === 1 && root.hasAttribute(A)) byId.set(+root.getAttribute(A), root);
    root.querySelectorAll('[' + A + ']').forEach(function (x) { byId.set(+x.getAttribute(A), x); });
  }
  function unindex(root) {
    root.querySelectorAll('[' + A + ']').forEach(function (x) {
      var i = +x.getAttribute(A);
      if (byId.get(i) === x) byId.delete(i);
    });
  }
  function el(i) {
    if (!i) return null;
    var e = byId.get(+i);
    if (e && e.isConnected && +e.getAttribute(A) === +i) return e;
    e = document.querySelector('[' + A + '="' + i + '"]');
    if (e) byId.set(+i, e); else byId.delete(+i);
    return e;
  }
  function clean(e) {
    var c = e.cloneNode(true);
    c.querySelectorAll('[' + A + ']').forEach(function (x) { x.removeAttribute(A); });
    return c.innerHTML;
  }
  function collect(rs) {
    rs.forEach(function (r) {
      if (r.type === 'attributes') {
        if (r.attributeName === A || r.target.nodeType !== 1 || !r.target.hasAttribute(A)) return;
        var v = r.target.getAttribute(r.attributeName);
        edits.push({ i: +r.target.getAttribute(A), k: v === null ? 'rattr' : 'attr', n: r.attributeName, v: v || '' });
        return;
      }
      var e = tagged(r.target);
      if (e && e.isConnected) dirty.set(+e.getAttribute(A), e);
    });
  }
  var mo = new MutationObserver(function (rs) { collect(rs); poke(); });
  // Control values are properties, which no observer sees: the last value
  // the model knows of each control, compared at every flush.
  var known = new WeakMap();
  function isCheck(e) { return e.tagName === 'INPUT' && (e.type === 'checkbox' || e.type === 'radio'); }
  function cur(e) { return isCheck(e) ? (e.checked ? 'true' : 'false') : e.value; }
  function remember(e) { if (e) known.set(e, cur(e)); }
  function rememberAll(root) { root.querySelectorAll('input,textarea,select').forEach(remember); }
  function scanValues() {
    document.querySelectorAll('input,textarea,select').forEach(function (e) {
      if (!e.hasAttribute(A)) return;
      var v = cur(e), k = known.get(e);
      known.set(e, v);
      if (k !== undefined && k !== v) edits.push({ i: +e.getAttribute(A), k: isCheck(e) ? 'checked' : 'value', v: v });
    });
  }
  function flush() {
    scanValues();
    collect(mo.takeRecords());
    // An edited element inside another edited one travels with the outer one.
    dirty.forEach(function (e, i) {
      for (var p = e.parentNode; p; p = p.parentNode)
        if (p.nodeType === 1 && p.hasAttribute(A) && dirty.has(+p.getAttribute(A))) { dirty.delete(i); return; }
    });
    dirty.forEach(function (e, i) { edits.push({ i: i, k: 'html', v: clean(e) }); });
    dirty.clear();
    var out = edits; edits = [];
    return out;
  }
  // What the program reads of the page between round trips: the active
  // element, the selection and the scroll position. Every report carries it
  // when it changed, numbered, so the view keeps the newest.
  function selIn(e) { return e && e.setSelectionRange && typeof e.value === 'string'; }
  function selType() {
    var e = document.activeElement;
    if (selIn(e)) return e.selectionEnd > e.selectionStart ? 'Text' : 'None';
    return getSelection().type === 'Range' ? 'Text' : 'None';
  }
  function selText() {
    var e = document.activeElement;
    if (selIn(e)) return e.value.substring(e.selectionStart, e.selectionEnd);
    return getSelection().toString();
  }
  var seq = 0, shown = '';
  function state() {
    var e = document.activeElement, t = selType();
    return [e ? idOf(e) : 0, t, t === 'Text' ? selText() : '', Math.round(window.scrollX), Math.round(window.scrollY)];
  }
  function stamp(m) {
    var s = state(), k = JSON.stringify(s);
    if (k !== shown) { shown = k; m.s = [++seq].concat(s); }
    return m;
  }
  function post(m) { var t = JSON.stringify(stamp(m)); if (ch) ch.report(t); else early.push(t); }
  function send(m) { m.e = flush(); post(m); }
  function poke() {
    if (poked) return;
    poked = true;
    setTimeout(function () {
      poked = false;
      var e = flush(), m = stamp({ t: '', e: e });
      if (e.length || m.s) post(m);
    }, 0);
  }
  document.addEventListener('selectionchange', poke);
  window.addEventListener('select', poke, true);
  window.addEventListener('scroll', poke);
  // The view's own changes are not reported back.
  function own(f) { collect(mo.takeRecords()); var r = f(); mo.takeRecords(); return r; }
  function mods(m, ev) { m.a = ev.altKey ? 1 : 0; m.c = ev.ctrlKey ? 1 : 0; m.s = ev.shiftKey ? 1 : 0; return m; }
  // Focus moved by the view, reported as a state change only.
  function byProgram(f) { ++progFocus; try { f(); } finally { --progFocus; } }
  function isField(t) { return t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable); }
  // A field that takes typed text; the other inputs (a check box, a
  // button) act on keys themselves.
  var noText = /^(checkbox|radio|button|submit|reset|image|file|color|range|hidden)$/;
  function takesText(t) { return t.tagName !== 'INPUT' || !noText.test(t.type); }
  function editHost(e) { return e && e !== document.body && e.isContentEditable; }
  function selectIn(e) {
    var r = document.createRange(); r.selectNodeContents(e);
    var s = getSelection(); s.removeAllRanges(); s.addRange(r);
  }
  window.addEventListener('keypress', function (ev) {
    if (ev.ctrlKey || ev.altKey || ev.metaKey || !ev.key || ev.key.length === 0) return;
    var cp = ev.key.codePointAt(0);
    if (cp < 32 || ev.key.length > 2) return;
    if (!isField(ev.target)) return;
    // A character for a text field waits for the program's answer, which
    // types it; one for another input is only told: typed by the program it
    // would land in whatever text the page last selected.
    var m = mods({ t: 'keypress', i: idOf(ev.target), k: cp, x: ev.key }, ev);
    if (takesText(ev.target)) ev.preventDefault(); else m.n = 1;
    send(m);
  }, true);
  window.addEventListener('click', function (ev) {
    var t = ev.target, a = t.closest ? t.closest('a[href]') : null;
    var m = mods({ t: 'click', i: idOf(t), x: ev.offsetX, y: ev.offsetY }, ev);
    if (a) {
      ev.preventDefault();
      var h = a.getAttribute('href');
      m.h = h.charAt(0) === '#' ? h : a.href;
    }
    if (t.tagName === 'INPUT' && (t.type === 'checkbox' || t.type === 'radio')) {
      m.cb = 1; m.ck = t.checked ? 1 : 0;
      edits.push({ i: idOf(t), k: 'checked', v: t.checked ? 'true' : 'false' });
      remember(t);
    }
    send(m);
  }, true);
  ['mousedown', 'mouseup', 'dblclick'].forEach(function (n) {
    window.addEventListener(n, function (ev) {
      send(mods({ t: n, i: idOf(ev.target), x: ev.offsetX, y: ev.offsetY }, ev));
    }, true);
  });
  // The view losing the keyboard (another window takes it, the window is
  // hidden) leaves the element the page's active one: that is no
  // deactivation, and the keyboard coming back to that same element no
  // activation. Only the page's own focus moving is reported.
  var kept = null;
  window.addEventListener('focusin', function (ev) {
    var back = kept === ev.target;
    kept = null;
    if (!progFocus && !back) send({ t: 'focusin', i: idOf(ev.target) }); else poke();
  }, true);
  window.addEventListener('focusout', function (ev) {
    if (!progFocus && document.activeElement === ev.target) { kept = ev.target; poke(); return; }
    kept = null;
    if (!progFocus) send({ t: 'focusout', i: idOf(ev.target) }); else poke();
  }, true);
  window.addEventListener('input', function (ev) {
    var t = ev.target;
    if ((t.tagName === 'INPUT' && t.type !== 'checkbox' && t.type !== 'radio') || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT')
      edits.push({ i: idOf(t), k: 'value', v: t.value });
    remember(t);
    send({ t: 'input', i: idOf(t) });
  }, true);
  window.addEventListener('change', function (ev) {
    var t = ev.target;
    if (t.tagName === 'SELECT') { edits.push({ i: idOf(t), k: 'value', v: t.value }); remember(t); }
    send({ t: 'change', i: idOf(t) });
  }, true);
  function setProp(e, n, v) {
    if (n === 'checked') e.checked = (v === 'true');
    else if (n === 'value') e.value = v;
    else e[n] = v;
    remember(e);
  }
  window.nyB = {
    load: function (bodyId, bodyAttrs, head, body, props) {
      return own(function () {
        mo.disconnect();
        var b = document.body;
        Array.prototype.slice.call(b.attributes).forEach(function (x) { b.removeAttribute(x.name); });
        bodyAttrs.forEach(function (x) { b.setAttribute(x[0], x[1]); });
        b.setAttribute(A, bodyId);
        document.head.querySelectorAll('[' + A + ']').forEach(function (x) { x.remove(); });
        document.head.insertAdjacentHTML('beforeend', head);
        b.innerHTML = body;
        byId.clear();
        index(document.documentElement);
        props.forEach(function (p) { var e = el(p[0]); if (e) setProp(e, p[1], p[2]); });
        rememberAll(document);
        // Scripts of the page itself run once, as fresh elements; the
        // content security policy decides which may.
        document.querySelectorAll('script').forEach(function (s) {
          var n = document.createElement('script');
          Array.prototype.forEach.call(s.attributes, function (x) { n.setAttribute(x.name, x.value); });
          n.text = s.text;
          s.replaceWith(n);
        });
        mo.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
        return true;
      });
    },
    attr: function (i, n, v) { own(function () { var e = el(i); if (e) e.setAttribute(n, v); }); },
    rattr: function (i, n) { own(function () { var e = el(i); if (e) e.removeAttribute(n); }); },
    prop: function (i, n, v) { own(function () { var e = el(i); if (e) setProp(e, n, v); }); },
    children: function (i, html, props) {
      own(function () {
        var e = el(i); if (!e) return;
        unindex(e);
        e.innerHTML = html;
        index(e);
        props.forEach(function (p) { var x = el(p[0]); if (x) setProp(x, p[1], p[2]); });
        rememberAll(e);
      });
    },
    retag: function (i, ids) {
      own(function () {
        var e = el(i); if (!e) return;
        var all = e.querySelectorAll('*');
        unindex(e);
        for (var k = 0; k < all.length && k < ids.length; ++k) all[k].setAttribute(A, ids[k]);
        index(e);
      });
    },
    type: function (text) { own(function () { document.execCommand('insertText', false, text); }); },
    box: function (i) {
      var e = el(i); if (!e) return [0, 0, 0, 0];
      var l = 0, t = 0;
      for (var p = e; p; p = p.offsetParent) { l += p.offsetLeft; t += p.offsetTop; }
      return [l, t, l + e.offsetWidth, t + e.offsetHeight];
    },
    at: function (x, y) { return idOf(document.elementFromPoint(x, y)); },
    scrollTo: function (x, y) { window.scrollTo(x, y); },
    intoView: function (i, top) { var e = el(i); if (e) e.scrollIntoView(top); },
    // The state now, for the view that changed it: numbered as a report's.
    state: function () { shown = ''; return stamp({}).s; },
    focus: function (i) {
      var e = el(i) || document.body;
      byProgram(function () { if (e === document.body) { if (document.activeElement) document.activeElement.blur(); } else e.focus(); });
    },
    // The focus that comes with the selection is the view's own: the model
    // entered the element already, and a report of it would enter it again
    // after the user moved on.
    // An editable element other than a control (a field shown as a DIV or
    // SPAN) selects its own contents, with the caret in it, never the page.
    select: function (i) {
      var e = el(i); if (!e) return;
      if (e.select) { byProgram(function () { e.focus(); }); e.select(); return; }
      if (editHost(e)) { byProgram(function () { e.focus(); }); selectIn(e); return; }
      var r = document.createRange(); r.selectNode(e);
      var s = getSelection(); s.removeAllRanges(); s.addRange(r);
    },
    selectAll: function () {
      var e = document.activeElement;
      if (e && e.select) e.select(); else if (editHost(e)) selectIn(e); else document.execCommand('selectAll');
    },
    selectText: function (i, start, len) {
      var e = el(i); if (!e) return false;
      if (e.setSelectionRange && typeof e.value === 'string') {
        if (start > e.value.length) return false;
        e.focus(); e.setSelectionRange(start, Math.min(e.value.length, start + len)); return true;
      }
      var w = document.createTreeWalker(e, NodeFilter.SHOW_TEXT), n, pos = 0, r = document.createRange(), begun = false;
      var end = start + len;
      while ((n = w.nextNode())) {
        var l = n.data.length;
        if (!begun && start <= pos + l) { r.setStart(n, start - pos); begun = true; }
        if (begun && end <= pos + l) { r.setEnd(n, end - pos); var s = getSelection(); s.removeAllRanges(); s.addRange(r); return true; }
        pos += l;
      }
      return false;
    },
    clearSel: function () {
      var e = document.activeElement;
      if (selIn(e)) e.setSelectionRange(e.selectionEnd, e.selectionEnd);
      getSelection().removeAllRanges();
    },
    // The printout's header and footer: two rows added to the body, hidden
    // on screen; in print the body lays out as a table with them as its
    // header and footer groups, which the browser repeats on every page.
    // The page's content stays where it is.
    printBegin: function (head, foot, hh, fh) {
      return own(function () {
        if (printing) return true;
        var b = document.body, p = { x: [] };
        // Both groups are always made, a missing one a hair high: the
        // browser repeats neither when one of them is empty.
        function band(kind, parts, h) {
          var g = b.appendChild(document.createElement(kind === 'head' ? 'thead' : 'tfoot'));
          g.setAttribute('data-nyprint', kind);
          var d = g.insertRow().insertCell();
          d.style.cssText = 'height:' + Math.max(h, 0.01) + 'in;font:9pt sans-serif;color:black;padding:0;border:0';
          d = d.appendChild(document.createElement('div'));
          d.style.cssText = 'display:flex;align-items:center';
          if (parts.length) [0, 1, 2].forEach(function (k) {
            var s = d.appendChild(document.createElement('span'));
            s.style.cssText = 'flex:1;white-space:pre;overflow:hidden;text-align:' + ['left', 'center', 'right'][k];
            s.textContent = parts[k] || '';
          });
          p.x.push(g);
        }
        band('head', head, hh);
        band('foot', foot, fh);
        var st = document.createElement('style');
        st.setAttribute('data-nyprint', '');
        st.textContent = '@media screen { [data-nyprint] { display: none !important } }\n' +
          '@media print { body { display: table !important; table-layout: fixed !important;' +
          ' width: -webkit-fill-available !important; border-collapse: collapse !important }' +
          ' }';
        document.head.appendChild(st);
        p.x.push(st);
        printing = p;
        return true;
      });
    },
    printEnd: function () {
      own(function () {
        var p = printing; if (!p) return;
        printing = null;
        p.x.forEach(function (x) { x.remove(); });
      });
    },
    // The view's queued calls, [name, arguments...] each, in order; one
    // that fails leaves the others to run, as separate scripts would.
    batch: function (ops) {
      ops.forEach(function (o) {
        try { nyB[o[0]].apply(null, o.slice(1)); } catch (e) { console.error('nyB.' + o[0] + ': ' + e); }
      });
    },
    flush: flush,
    ping: function (n) { send({ t: 'ping', n: n }); }
  };
  function connect() {
    new QWebChannel(qt.webChannelTransport, function (c) {
      ch = c.objects.ny;
      early.forEach(function (t) { ch.report(t); });
      early = [];
    });
  }
  connect();
})();
)JS";

bool IsVoid(const std::string& Tag) {
  static const char* const kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                      "link", "meta", "source", "track", "wbr", "param"};
  for (const char* v : kVoid)
    if (Tag == v) return true;
  return false;
}

QString Q8(std::string_view S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }

}  // namespace

// The channel's object: the one thing the bridge talks to.
class WebEngineBridge : public QObject {
  Q_OBJECT
 public:
  std::function<void(const QString&)> OnReport;
  Q_INVOKABLE void report(const QString& Json) {
    if (OnReport) OnReport(Json);
  }
};

namespace {

class NyWebPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;
  std::function<bool(const QUrl&, NavigationType, bool)> OnNavigate;
  // The page's console goes to the view's trace, never to the terminal.
  std::function<void(int Level, const std::string&)> OnConsole;

 protected:
  bool acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool IsMainFrame) override {
    return OnNavigate ? OnNavigate(Url, Type, IsMainFrame) : false;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel Level, const QString& Message, int Line,
                                const QString& Source) override {
    if (!OnConsole) return;
    static const char* const kLevel[] = {"info", "warning", "error"};
    const int L = std::clamp(static_cast<int>(Level), 0, 2);
    OnConsole(L, "Page console (" + std::string(kLevel[L]) + "): " + FromQt(Message) + " (" + FromQt(Source) + ":" +
                     std::to_string(Line) + ")");
  }
};

class NyWebView : public QWebEngineView {
 public:
  using QWebEngineView::QWebEngineView;
  std::function<void(QPoint)> OnContextMenu;
  // The view's window became active again and the view had the keyboard
  // when it stopped being active (the window was hidden, another window
  // was in front).
  std::function<void()> OnKeyboardBack;

 protected:
  // Never the browser's own menu.
  void contextMenuEvent(QContextMenuEvent* E) override {
    E->accept();
    if (OnContextMenu) OnContextMenu(E->globalPos());
  }
  bool event(QEvent* E) override {
    if (E->type() == QEvent::WindowDeactivate) {
      QWidget* keys = window() ? window()->focusWidget() : nullptr;
      HadKeys_ = keys && (keys == this || isAncestorOf(keys));
    } else if (E->type() == QEvent::WindowActivate && HadKeys_) {
      HadKeys_ = false;
      if (OnKeyboardBack) OnKeyboardBack();
    }
    return QWebEngineView::event(E);
  }

 private:
  bool HadKeys_ = false;
};

// Whether an enabled action of W's window has the key as a shortcut.
bool WindowShortcut(const QWidget* W, const QKeyEvent& K) {
  const QWidget* window = W ? W->window() : nullptr;
  if (!window) return false;
  const QKeySequence key(K.keyCombination());
  QList<QAction*> actions = window->findChildren<QAction*>();
  actions += window->actions();
  for (const QAction* A : actions)
    if (A->isEnabled() && A->shortcuts().contains(key)) return true;
  return false;
}

// Keys of the focus widget inside the view, before the page gets them. A key
// that is a shortcut of the window's commands, which the filter runs, is
// taken when it is offered as a shortcut, before the engine sees it: the
// engine claims editing keys there (Ctrl+K deletes to the end of the line,
// Ctrl+Z undoes …) and, when their press then never comes, runs the editing
// command with the next key typed and swallows that key. Its press is
// swallowed too, by whichever view it reaches: the command may have moved
// the keyboard meanwhile (a view it opened took it), and the press then goes
// to that view, which would run the command once more. The press is known by
// its key and time, which it shares with its offer. Other keys go on as the
// toolkit sends them (a view's own shortcuts act at the offer, before any
// press).
class KeyHook : public QObject {
 public:
  std::function<bool(QKeyEvent&)> OnKey;
  bool eventFilter(QObject*, QEvent* E) override {
    if (!OnKey) return false;
    if (E->type() == QEvent::ShortcutOverride) {
      auto* K = static_cast<QKeyEvent*>(E);
      Taken() = {};
      // The hook's parent is the view (the event's object is not looked at).
      if (!WindowShortcut(qobject_cast<QWidget*>(parent()), *K)) return false;
      QKeyEvent Press(QEvent::KeyPress, K->key(), K->modifiers(), K->nativeScanCode(), K->nativeVirtualKey(),
                      K->nativeModifiers(), K->text(), K->isAutoRepeat(), K->count());
      const TakenKey Offer{K->key(), K->timestamp()};
      if (!OnKey(Press)) return false;
      Taken() = Offer;
      E->accept();
      return true;
    }
    if (E->type() != QEvent::KeyPress) return false;
    auto* K = static_cast<QKeyEvent*>(E);
    const TakenKey T = Taken();
    Taken() = {};
    if (T.Key != 0 && K->key() == T.Key && K->timestamp() == T.Time) return true;
    return OnKey(*K);
  }

 private:
  // The key whose offer ran a command, over every view (main thread).
  struct TakenKey {
    int Key = 0;
    quint64 Time = 0;
  };
  static TakenKey& Taken() {
    static TakenKey t;
    return t;
  }
};

// The print dialog: an output file in a folder that does not exist is
// refused naming that folder (the toolkit's own check, which comes next,
// could only call the file write-protected).
class PagePrintDialog final : public QPrintDialog {
 public:
  using QPrintDialog::QPrintDialog;
  void accept() override {
    // The output file's field is enabled only while printing into a file.
    const auto* File = findChild<QLineEdit*>(QStringLiteral("filename"));
    if (File && File->isEnabled() && !File->text().isEmpty()) {
      const QString Folder = QFileInfo(File->text()).absolutePath();
      if (!QFileInfo(Folder).isDir()) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Složka %1 neexistuje.\nZvolte jiný název souboru.")
                                 .arg(QDir::toNativeSeparators(Folder)));
        return;
      }
    }
    QPrintDialog::accept();
  }
};

}  // namespace

std::unique_ptr<QDialog> NewPagePrintDialog(QPrinter* Printer, QWidget* Parent) {
  return std::make_unique<PagePrintDialog>(Printer, Parent);
}

struct WebEnginePageView::Impl {
  WebEnginePageView* Self = nullptr;
  QPointer<NyWebView> View;
  NyWebPage* WebPage = nullptr;
  QWebChannel* Channel = nullptr;
  QPointer<WebEngineBridge> Bridge;
  KeyHook* Keys = nullptr;
  HtmlPage* Page = nullptr;
  IPageSink* Sink = nullptr;
  std::string Origin;
  int ProgramLoads = 0;   // shell loads the view started and not yet seen
  bool Loaded = false;    // the shell finished loading
  bool Rendered = false;  // the model is in the shell
  // Every view, so that the end of a read lets each one handle what its
  // page reported meanwhile.
  static inline std::vector<Impl*> All;
  // What the page and the engine reported, in order, not yet handled. The
  // engine delivers them inside its own tasks, which cannot run again until
  // they end: an answer the model waits for would never come there, so they
  // are handled from the timer Later, outside the engine.
  std::deque<QJsonObject> Inbox;
  QPointer<QTimer> Later;
  int Dispatching = 0;  // Drain's dispatches running (more than one: nested)
  std::vector<QEventLoop*> Waits;  // the running waits, woken by every answer
  // Bridge calls not yet sent ([function, arguments...] each) and the timer
  // that sends them once the program is back in the loop.
  QJsonArray Queued;
  QPointer<QTimer> FlushTimer;
  // Elements whose children a queued call writes (by handle).
  std::unordered_set<Handle> Unwritten;
  int PingSeq = 0, PingSeen = 0;
  bool FromBrowser = false;  // model changes made from the browser's edits
  // The page's state as last reported (see the bridge's state()). The
  // parts the view may have changed itself since (Stale) are asked for
  // again before they are read.
  struct PageState {
    qint64 Seq = 0;
    Handle Active = kNilHandle;
    QString SelType = QStringLiteral("None");
    QString SelText;
    PagePoint Scroll;
  } State;
  enum StatePart : unsigned { kActive = 1, kSelection = 2, kScroll = 4, kWholeState = 7 };
  unsigned Stale = kWholeState;

  HtmlNode* Node(Handle H) const { return Page ? Page->NodeOf(H) : nullptr; }

  // The element's markup with the private id on every element; controls'
  // value and checked state go to Props (they are properties, not markup).
  void Write(HtmlNode* N, std::string& Out, QJsonArray& Props) {
    for (HtmlNode* C : N->Children()) {
      switch (C->Kind()) {
        case HtmlNodeKind::Text:
          if (N->IsElement() && (N->Tag() == "script" || N->Tag() == "style"))
            Out += C->Data();
          else
            AppendMarkupEscaped(Out, C->Data(), MarkupSet::Text);
          break;
        case HtmlNodeKind::Comment:
          Out += "<!--";
          Out += C->Data();
          Out += "-->";
          break;
        case HtmlNodeKind::Element: {
          const std::string& T = C->Tag();
          if (T.empty()) break;
          Out += '<';
          Out += T;
          for (const HtmlAttr& A : C->Attributes()) {
            if (A.Name == kIdAttr) continue;
            Out += ' ';
            Out += A.Name;
            Out += "=\"";
            AppendMarkupEscaped(Out, A.Value, MarkupSet::HtmlAttribute);
            Out += '"';
          }
          const Handle H = C->GetHandle();
          Out += " data-nyh=\"" + std::to_string(H) + "\">";
          // A new input takes its value and check state from its markup:
          // only what the program or the user changed since goes along.
          if (T == "input" || T == "textarea" || T == "select") {
            const std::string Type = T == "input" ? C->GetAttribute("type") : std::string();
            if (Type == "checkbox" || Type == "radio") {
              if (C->CheckedDirty())
                Props.append(QJsonArray{static_cast<qint64>(H), "checked", C->GetChecked() ? "true" : "false"});
            } else if (T != "input" || C->ValueDirty()) {
              Props.append(QJsonArray{static_cast<qint64>(H), "value", Q8(Cp1250ToUtf8(C->GetValue()))});
            }
          }
          if (IsVoid(T)) break;
          Write(C, Out, Props);
          Out += "</" + T + ">";
          break;
        }
        default: break;
      }
    }
  }

  static QString Call(const char* Fn, const QJsonArray& Args) {
    QString A = QString::fromUtf8(QJsonDocument(Args).toJson(QJsonDocument::Compact));
    return QString::fromLatin1("nyB.") + QLatin1String(Fn) + "(" + A.mid(1, A.size() - 2) + ")";
  }

  // Calls the bridge's function Fn with Args without waiting; the parts of
  // the state it may change (Changes) are asked for again when next read.
  // Calls are queued and go to the page together (Flush): a form fills
  // thousands of fields, and the page runs one script of all of them much
  // faster than thousands of scripts.
  void Js(const char* Fn, const QJsonArray& Args, unsigned Changes = kWholeState) {
    if (!WebPage || !Loaded) return;
    Stale |= Changes;
    QJsonArray Op{QLatin1String(Fn)};
    for (const QJsonValue& A : Args) Op.append(A);
    Queued.append(Op);
    if (FlushTimer && !FlushTimer->isActive()) FlushTimer->start();
  }

  // Sends the queued calls, in order. Everything else that runs a script in
  // the page (a read, a new body, a print) flushes first, so the page sees
  // the calls in the order they were made.
  void Flush() {
    if (FlushTimer) FlushTimer->stop();
    if (Queued.isEmpty()) return;
    QJsonArray Ops;
    Ops.swap(Queued);
    Unwritten.clear();
    if (!WebPage || !Loaded) return;
    for (qsizetype I = 0; I < Ops.size(); ++I) {
      QJsonArray Op = Ops[I].toArray();
      if (Op.size() != 2 || Op[0].toString() != QLatin1String("children")) continue;
      // Children that left the page meanwhile are written by their parent's call.
      HtmlNode* N = Node(static_cast<Handle>(Op[1].toInteger()));
      std::string Html;
      QJsonArray Props;
      if (N) Write(N, Html, Props);
      Op.append(Q8(Html));
      Op.append(Props);
      Ops[I] = Op;
    }
    WebPage->runJavaScript(Call("batch", QJsonArray{Ops}), QWebEngineScript::ApplicationWorld);
  }

  // Runs Code in the page's world (World) and waits for its value. Reports
  // that arrive meanwhile are held and handled after the read, so a read
  // dispatches no page event. A page that does not answer in time is traced
  // as an error with what was asked; Ok (when given) says whether it did.
  QVariant Read(const QString& Code, QVariant Default = {}, bool* Ok = nullptr,
                quint32 World = QWebEngineScript::ApplicationWorld) {
    if (Ok) *Ok = false;
    if (!WebPage || !Loaded) return Default;
    struct Answer {
      bool Done = false;
      QVariant Value;
    };
    auto A = std::make_shared<Answer>();
    Flush();
    if (!BeginSync(Code)) return Default;
    HoldLoopWork Hold;
    WebPage->runJavaScript(Code, World, [A, this, P = QPointer<QObject>(Bridge)](const QVariant& V) {
      A->Value = V;
      A->Done = true;
      if (P) Wake();
    });
    const bool Answered = WaitFor([A] { return A->Done; }, kAnswerMs, Code);
    EndSync();
    if (Ok) *Ok = Answered;
    return Answered ? A->Value : Default;
  }

  // Runs the loop (without the user's input when Sync) until Done or Ms
  // pass; every answer and report wakes it to look again. False, counted
  // and traced with What, when the time ran out; false and traced when the
  // program was told to end meanwhile.
  bool WaitFor(const std::function<bool()>& Done, int Ms, const QString& What, bool Sync = true) {
    if (Done()) return true;
    QEventLoop L;
    QTimer Limit;
    Limit.setSingleShot(true);
    bool Out = false;
    QObject::connect(&Limit, &QTimer::timeout, &L, [&] {
      Out = true;
      L.quit();
    });
    Limit.start(Ms);
    Waits.push_back(&L);
    // Once the program was told to end (QCoreApplication::exit, which ends
    // the program's loop and every loop inside it), Qt runs no loop again
    // until its outermost one has returned: exec answers -1 at once and
    // nothing would ever come. The wait then ends unanswered.
    bool Ending = false;
    while (!Done() && !Out && !Ending)
      Ending = L.exec(Sync ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents) == -1;
    Waits.erase(std::find(Waits.begin(), Waits.end(), &L));
    if (Done()) return true;
    if (Ending) {
      Note(2, "The page was not waited for: the program is ending: " + FromQt(What.left(200)));
      return false;
    }
    ++gTimedOutWaits;
    Note(2, "Error: the page did not answer within " + std::to_string(Ms) + " ms: " + FromQt(What.left(200)));
    return false;
  }

  void Wake() {
    for (QEventLoop* L : Waits) L->quit();
  }

  // A synchronous wait for the page begins: counted over every view. While
  // it runs no view dispatches a page event and the loop's work is held
  // (HoldLoopWork, taken by the caller), so nothing of the program runs
  // inside it and asks the page again. A wait asked for inside another one
  // (something outside the program's loop work that reads the page, such as
  // a Qt event's handler) is refused and traced: it would wait inside the
  // other wait. False then.
  bool BeginSync(const QString& What) {
    gSyncPeak = std::max(gSyncPeak, gSyncWaits + 1);
    if (gSyncWaits > 0) {
      Note(2, "Error: a read of the page inside another read was refused: " + FromQt(What.left(200)));
      return false;
    }
    ++gSyncWaits;
    return true;
  }

  // After a read: what every page reported meanwhile is handled from the
  // views' timers.
  void EndSync() {
    if (--gSyncWaits > 0) return;
    for (Impl* V : All)
      if (!V->Inbox.empty() && V->Later) V->Later->start();
  }

  void Note(int Level, const std::string& Text) {
    if (Self->Trace) Self->Trace(Level, Text);
  }

  // The page's state, asked for when the view may have changed Part of it
  // since the last report.
  const PageState& CurrentState(StatePart Part) {
    if ((Stale & Part) && WebPage && Loaded) {
      bool Ok = false;
      const QVariant V = Read("nyB.state()", {}, &Ok);
      if (Ok) {
        TakeState(V.toList());
        Stale = 0;
      }
    }
    return State;
  }

  // [seq, active, selection type, selection text, scroll x, scroll y], kept
  // when newer than what the view holds.
  void TakeState(const QVariantList& S) {
    if (S.size() != 6 || S[0].toLongLong() <= State.Seq) return;
    State.Seq = S[0].toLongLong();
    State.Active = static_cast<Handle>(S[1].toLongLong());
    State.SelType = S[2].toString();
    State.SelText = S[3].toString();
    State.Scroll = {S[4].toInt(), S[5].toInt()};
  }

  // Brings every edit the bridge has collected into the model. Edits the
  // bridge already posted on their own (after a mutation) travel on the
  // channel, not with a read's answer, so a ping posted now marks the end of
  // them: everything up to it is applied. The reports stay held, so no page
  // event is dispatched here.
  void SyncEdits() {
    if (!WebPage || !Loaded) return;
    const int N = ++PingSeq;
    Js("ping", QJsonArray{N}, 0);
    Flush();
    if (!BeginSync("the page's edits")) return;
    HoldLoopWork Hold;
    WaitFor(
        [this, N] {
          for (const QJsonObject& M : Inbox)
            if (M.value("t").toString() == "ping" && M.value("n").toInt() >= N) return true;
          return false;
        },
        kAnswerMs, "the page's edits");
    for (QJsonObject& M : Inbox) {
      ApplyEdits(M.value("e").toArray());
      M.remove("e");
    }
    EndSync();
  }

  // What the user did in the page (a key, a click, the focus moved, an
  // edit), as against the engine's own reports.
  static bool FromUser(const QJsonObject& M) {
    const QString T = M.value("t").toString();
    return !T.startsWith('@') && T != QLatin1String("ping");
  }

  // Everything that came from the page or the engine, in order; a read
  // made meanwhile holds the rest back until it has its answer. While the
  // handlers of one of the user's events run (a message box they show runs
  // the loop), the user's next events wait until they have returned, in
  // order: a page's handlers never overlap. The engine's own reports are
  // handled meanwhile.
  void Drain() {
    while (gSyncWaits == 0 && !Inbox.empty()) {
      auto Next = Inbox.begin();
      if (Dispatching > 0) {
        Next = std::find_if(Inbox.begin(), Inbox.end(), [](const QJsonObject& M) { return !FromUser(M); });
        if (Next == Inbox.end()) return;
      }
      QJsonObject M = std::move(*Next);
      Inbox.erase(Next);
      ++Dispatching;
      try {
        Dispatch(M);
      } catch (const std::exception& E) {
        Note(2, std::string("Error: a page event failed: ") + E.what());
      } catch (...) {
        Note(2, "Error: a page event failed");
      }
      --Dispatching;
    }
  }

  void Post(QJsonObject M) {
    Inbox.push_back(std::move(M));
    Wake();
    if (gSyncWaits == 0 && Later && !Later->isActive()) Later->start();
  }

  void ShowShell() {
    Queued = QJsonArray();
    Unwritten.clear();
    Loaded = false;
    Rendered = false;
    State = {};
    Stale = kWholeState;
    const std::string Csp = Origin.empty() ? "script-src 'none'; object-src 'none'"
                                           : "script-src " + Origin + "; object-src 'none'";
    const QString Shell = QStringLiteral(
                              "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                              "<meta http-equiv=\"Content-Security-Policy\" content=\"") +
                          QString::fromStdString(Csp) + QStringLiteral("\"></head><body></body></html>");
    ++ProgramLoads;
    WebPage->setHtml(Shell, Origin.empty() ? QUrl("about:blank") : QUrl(Q8(Origin + "/")));
  }

  void Render() {
    if (!Page || !Loaded) return;
    Flush();
    HtmlNode* Body = Page->Body();
    HtmlNode* Head = Page->Head();
    QJsonArray Props, BodyAttrs;
    std::string HeadHtml, BodyHtml;
    if (Head) Write(Head, HeadHtml, Props);
    if (Body) {
      Write(Body, BodyHtml, Props);
      for (const HtmlAttr& A : Body->Attributes()) BodyAttrs.append(QJsonArray{Q8(A.Name), Q8(A.Value)});
    }
    const qint64 BodyId = Body ? Body->GetHandle() : 0;
    WebPage->runJavaScript(Call("load", QJsonArray{BodyId, BodyAttrs, Q8(HeadHtml), Q8(BodyHtml), Props}),
                           QWebEngineScript::ApplicationWorld, [this, P = QPointer<QObject>(Bridge)](const QVariant&) {
                             if (!P) return;
                             Rendered = true;
                             Stale = kWholeState;
                             if (View && Keys && View->focusProxy()) View->focusProxy()->installEventFilter(Keys);
                             Post(QJsonObject{{"t", "@ready"}});
                           });
  }

  // Whether N lies below Top.
  static bool Below(const HtmlNode* N, const HtmlNode* Top) {
    for (const HtmlNode* A = N->Parent(); A; A = A->Parent())
      if (A == Top) return true;
    return false;
  }

  // Whether a change of N is carried by the queued writing of children of
  // N's parents (or of N's own, when Self): those are written as they are
  // when the call goes, so the change need not go on its own.
  bool Written(HtmlNode* N, bool Self) {
    if (Unwritten.empty() || !N) return false;
    for (HtmlNode* A = Self ? N : N->Parent(); A; A = A->Parent())
      if (Unwritten.count(A->GetHandle())) return true;
    return false;
  }

  void Apply(const PagePatch& P) {
    if (!Loaded) return;  // the whole page is rendered when the shell is there
    HtmlNode* N = Node(P.Target);
    switch (P.What) {
      case PagePatch::NewDocument: Render(); return;
      case PagePatch::SetAttribute:
        if (!FromBrowser && !Written(N, false))
          Js("attr", QJsonArray{static_cast<qint64>(P.Target), Q8(P.Name), Q8(P.Value)});
        return;
      case PagePatch::RemoveAttribute:
        if (!FromBrowser && !Written(N, false)) Js("rattr", QJsonArray{static_cast<qint64>(P.Target), Q8(P.Name)});
        return;
      case PagePatch::SetProperty:
        // A control's value or checked state: the text selected in it may
        // change, the focus and the scroll position do not.
        if (!FromBrowser && !Written(N, false))
          Js("prop", QJsonArray{static_cast<qint64>(P.Target), Q8(P.Name), Q8(P.Value)}, kSelection);
        return;
      case PagePatch::ReplaceChildren: {
        if (!N || Written(N, true)) return;
        if (FromBrowser) {
          // The browser holds these children already: only their ids.
          QJsonArray Ids;
          std::vector<HtmlNode*> Stack(N->Children().rbegin(), N->Children().rend());
          while (!Stack.empty()) {
            HtmlNode* C = Stack.back();
            Stack.pop_back();
            if (!C->IsElement()) continue;
            Ids.append(static_cast<qint64>(C->GetHandle()));
            Stack.insert(Stack.end(), C->Children().rbegin(), C->Children().rend());
          }
          Js("retag", QJsonArray{static_cast<qint64>(P.Target), Ids});
          return;
        }
        // The children are written when the call goes to the page, as they
        // are then; the focus stays where it is unless it was among the
        // children that went.
        const HtmlNode* Active = (Stale & kActive) ? nullptr : Node(State.Active);
        const bool ActiveKept = Active && !Below(Active, N);
        Js("children", QJsonArray{static_cast<qint64>(P.Target)}, ActiveKept ? kSelection | kScroll : kWholeState);
        Unwritten.insert(P.Target);
        return;
      }
    }
  }

  // Edits the browser reported, into the model.
  void ApplyEdits(const QJsonArray& Edits) {
    for (const QJsonValue& V : Edits) {
      const QJsonObject E = V.toObject();
      const Handle H = static_cast<Handle>(E.value("i").toInteger());
      HtmlNode* N = Node(H);
      if (!N) continue;
      const std::string K = E.value("k").toString().toStdString();
      const std::string Val = FromQt(E.value("v").toString());
      FromBrowser = true;
      try {
        if (K == "value")
          N->SetValue(Val);
        else if (K == "checked")
          N->SetChecked(Val == "true");
        else if (K == "html")
          N->SetInnerHtml(Val);
        else if (K == "attr")
          N->SetAttribute(FromQt(E.value("n").toString()), Val);
        else if (K == "rattr")
          N->RemoveAttribute(FromQt(E.value("n").toString()));
      } catch (...) {
        FromBrowser = false;
        throw;
      }
      FromBrowser = false;
      if (Sink && (K == "value" || K == "html" || K == "checked")) Sink->PageUserEdit(H);
    }
  }

  bool Fire(const std::string& Type, Handle Source, const QJsonObject& M = {}) {
    if (!Sink) return true;
    PageEvent E;
    E.Type = Type;
    E.Source = Source;
    E.AltKey = M.value("a").toInt() != 0;
    E.CtrlKey = M.value("c").toInt() != 0;
    E.ShiftKey = M.value("s").toInt() != 0;
    E.OffsetX = M.value("x").toInt();
    E.OffsetY = M.value("y").toInt();
    if (Type == "keypress") E.KeyCode = M.value("k").toInt();
    return Sink->PageEvent(E);
  }

  // A report of the bridge, inside the engine's task: its state is taken
  // at once, the rest waits for Drain.
  void OnReport(const QString& Json) {
    QJsonObject M = QJsonDocument::fromJson(Json.toUtf8()).object();
    if (M.contains("s")) TakeState(M.value("s").toArray().toVariantList());
    Post(std::move(M));
  }

  void Dispatch(const QJsonObject& M) {
    ApplyEdits(M.value("e").toArray());
    const QString T = M.value("t").toString();
    const Handle Source = static_cast<Handle>(M.value("i").toInteger());
    if (T == "@menu") {
      if (Sink) Sink->PageContextMenu({M.value("x").toInt(), M.value("y").toInt()});
    } else if (T == "@ready") {
      if (Sink) Sink->PageReady();
    } else if (T == "@navigate") {
      if (Sink) Sink->PageNavigate(FromQt(M.value("u").toString()), false);
    } else if (T == "ping") {
      PingSeen = std::max(PingSeen, M.value("n").toInt());
      Wake();
    } else if (T == "keypress") {
      if (Fire("keypress", Source, M) && !M.value("n").toInt()) Js("type", QJsonArray{M.value("x").toString()});
    } else if (T == "click") {
      const bool Allowed = Fire("click", Source, M);
      if (M.value("cb").toInt() && !Allowed) {
        // Undone in the browser and in the model.
        const bool Was = M.value("ck").toInt() == 0;
        Js("prop", QJsonArray{static_cast<qint64>(Source), "checked", Was ? "true" : "false"}, kSelection);
        if (HtmlNode* N = Node(Source)) {
          FromBrowser = true;
          N->SetChecked(Was);
          FromBrowser = false;
        }
      }
      const QString Href = M.value("h").toString();
      if (Allowed && !Href.isEmpty() && Sink) Sink->PageNavigate(FromQt(Href), true);
    } else if (T == "focusin") {
      Fire("beforeactivate", Source);
      Fire("activate", Source);
    } else if (T == "focusout") {
      Fire("beforedeactivate", Source);
      Fire("deactivate", Source);
    } else if (T == "input") {
      // The edit itself came with the report.
    } else if (!T.isEmpty()) {
      Fire(T.toStdString(), Source, M);
    }
  }

  bool Navigate(const QUrl& Url, QWebEnginePage::NavigationType Type, bool MainFrame) {
    if (MainFrame && Url.scheme() == "data" && ProgramLoads > 0) {
      --ProgramLoads;
      return true;
    }
    if (Url.scheme() == "about") return true;
    // Everything else stays where it is; the sink hears of the page's own
    // requests (clicked links arrive through the click report).
    if (MainFrame && Sink && Type != QWebEnginePage::NavigationTypeLinkClicked)
      Post(QJsonObject{{"t", "@navigate"}, {"u", Url.toString()}});
    return false;
  }
};

namespace {

// The element handles of the program (the kIdAttr attribute) are the
// bridge's own: HTML that the browser copies from a page goes onto the
// clipboard (and the X selection) without them. Only what this program put
// there is touched; the rest of the copy stays as the browser made it.
void WatchCopiedHtml() {
  static const bool Watching = [] {
    QClipboard* C = QGuiApplication::clipboard();
    if (!C) return false;
    QObject::connect(C, &QClipboard::changed, qApp, [C](QClipboard::Mode Mode) {
      const bool Ours = Mode == QClipboard::Clipboard ? C->ownsClipboard()
                        : Mode == QClipboard::Selection ? C->ownsSelection()
                                                        : C->ownsFindBuffer();
      const QMimeData* M = Ours ? C->mimeData(Mode) : nullptr;
      if (!M || !M->hasHtml()) return;
      static const QRegularExpression Handle(QStringLiteral(" ") + QLatin1String(kIdAttr) +
                                             QStringLiteral("=\"\\d*\""));
      const QString Html = M->html();
      if (!Html.contains(Handle)) return;
      auto* Clean = new QMimeData;
      for (const QString& F : M->formats()) Clean->setData(F, M->data(F));
      Clean->setHtml(QString(Html).remove(Handle));
      C->setMimeData(Clean, Mode);
    });
    return true;
  }();
  (void)Watching;
}

}  // namespace

WebEnginePageView::WebEnginePageView(QWidget* Parent) : D_(std::make_unique<Impl>()) {
  D_->Self = this;
  WatchCopiedHtml();
  Impl::All.push_back(D_.get());
  D_->View = new NyWebView(Parent);
  D_->WebPage = new NyWebPage(D_->View);
  D_->View->setPage(D_->WebPage);
  D_->Channel = new QWebChannel(D_->WebPage);
  D_->Bridge = new WebEngineBridge;
  D_->Bridge->setParent(D_->Channel);
  D_->Bridge->OnReport = [this](const QString& J) { D_->OnReport(J); };
  D_->Channel->registerObject("ny", D_->Bridge);
  D_->WebPage->setWebChannel(D_->Channel, QWebEngineScript::ApplicationWorld);
  D_->Keys = new KeyHook;
  D_->Keys->setParent(D_->View);
  D_->Keys->OnKey = [this](QKeyEvent& K) { return KeyFilter ? KeyFilter(D_->Sink, K) : false; };
  D_->Later = new QTimer(D_->Bridge);
  D_->Later->setSingleShot(true);
  D_->Later->setInterval(0);
  QObject::connect(D_->Later, &QTimer::timeout, D_->Bridge, [this] { D_->Drain(); });
  D_->FlushTimer = new QTimer(D_->Bridge);
  D_->FlushTimer->setSingleShot(true);
  D_->FlushTimer->setInterval(0);
  QObject::connect(D_->FlushTimer, &QTimer::timeout, D_->Bridge, [this] { D_->Flush(); });
  D_->View->OnContextMenu = [this](QPoint P) { D_->Post(QJsonObject{{"t", "@menu"}, {"x", P.x()}, {"y", P.y()}}); };
  // The keyboard comes back to the page it was in: shown again after it
  // was hidden, the window does not give it back by itself.
  D_->View->OnKeyboardBack = [this] {
    if (CanFocus()) TakeFocus();
  };
  D_->WebPage->OnConsole = [this](int Level, const std::string& Text) { D_->Note(Level, Text); };
  D_->WebPage->OnNavigate = [this](const QUrl& U, QWebEnginePage::NavigationType T, bool Main) {
    return D_->Navigate(U, T, Main);
  };

  QString Source;
  QFile Lib(":/qtwebchannel/qwebchannel.js");
  if (Lib.open(QIODevice::ReadOnly)) Source = QString::fromUtf8(Lib.readAll());
  Source += QString::fromUtf8(kBridge);
  QWebEngineScript Script;
  Script.setName("nybridge");
  Script.setSourceCode(Source);
  Script.setWorldId(QWebEngineScript::ApplicationWorld);
  Script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  Script.setRunsOnSubFrames(false);
  D_->WebPage->scripts().insert(Script);

  QObject::connect(D_->WebPage, &QWebEnginePage::loadFinished, D_->Bridge, [this](bool) {
    D_->Loaded = true;
    D_->Render();
  });
  QObject::connect(D_->WebPage, &QWebEnginePage::loadStarted, D_->Bridge, [this] {
    D_->Queued = QJsonArray();
    D_->Unwritten.clear();
    D_->Loaded = false;
    D_->Rendered = false;
    D_->State = {};
    D_->Stale = Impl::kWholeState;
  });
}

WebEnginePageView::~WebEnginePageView() {
  std::erase(Impl::All, D_.get());
  if (D_->Page) D_->Page->OnPatch = nullptr;
  D_->Sink = nullptr;
  if (D_->Bridge) D_->Bridge->OnReport = nullptr;
  delete D_->View.data();
}

QWidget* WebEnginePageView::Widget() const { return D_->View.data(); }
void WebEnginePageView::SetScriptOrigin(const std::string& Origin) { D_->Origin = Origin; }
void WebEnginePageView::SetSink(IPageSink* Sink) { D_->Sink = Sink; }

void WebEnginePageView::ShowPage(HtmlPage* Page) {
  if (D_->Page) D_->Page->OnPatch = nullptr;
  D_->Page = Page;
  if (Page) Page->OnPatch = [this](const PagePatch& P) { ApplyPatch(P); };
  D_->Inbox.clear();
  if (ScriptOriginSource) D_->Origin = ScriptOriginSource();
  D_->ShowShell();
}

void WebEnginePageView::ApplyPatch(const PagePatch& Patch) { D_->Apply(Patch); }
bool WebEnginePageView::IsReady() { return D_->Loaded && D_->Rendered; }

PageRect WebEnginePageView::ElementBox(Handle Element) {
  const QVariantList L = D_->Read(Impl::Call("box", QJsonArray{static_cast<qint64>(Element)})).toList();
  if (L.size() != 4) return {};
  return {L[0].toInt(), L[1].toInt(), L[2].toInt(), L[3].toInt()};
}

PagePoint WebEnginePageView::ClientToScreen(PagePoint Client) {
  if (!D_->View) return Client;
  const QPoint P = D_->View->mapToGlobal(QPoint(Client.X, Client.Y));
  return {P.x(), P.y()};
}

Handle WebEnginePageView::ElementAtPoint(PagePoint Client) {
  return static_cast<Handle>(D_->Read(Impl::Call("at", QJsonArray{Client.X, Client.Y}), 0).toLongLong());
}

PagePoint WebEnginePageView::ScrollPos() { return D_->CurrentState(Impl::kScroll).Scroll; }

void WebEnginePageView::ScrollTo(PagePoint P) { D_->Js("scrollTo", QJsonArray{P.X, P.Y}, Impl::kScroll); }
void WebEnginePageView::ScrollIntoView(Handle Element, bool AlignTop) {
  D_->Js("intoView", QJsonArray{static_cast<qint64>(Element), AlignTop}, Impl::kScroll);
}

bool WebEnginePageView::CanFocus() { return D_->View && D_->View->isVisible() && D_->View->isEnabled(); }
void WebEnginePageView::TakeFocus() {
  if (!D_->View) return;
  QWidget* Target = D_->View->focusProxy() ? D_->View->focusProxy() : D_->View;
  if (!Target->hasFocus()) {
    D_->View->setFocus();
    return;
  }
  // Qt counts the view as focused already, but the engine may not: a popup
  // window that closed gives the focus back to the view without telling the
  // engine, whose page then moves its focus on Tab without a focus event.
  // Telling it again changes nothing when it knew.
  QFocusEvent In(QEvent::FocusIn, Qt::OtherFocusReason);
  QCoreApplication::sendEvent(Target, &In);
}

Handle WebEnginePageView::ActiveElement() { return D_->CurrentState(Impl::kActive).Active; }

void WebEnginePageView::FocusElement(Handle Element) {
  const Handle Old = ActiveElement();
  if (Element == Old && Element != kNilHandle) return;
  if (!D_->Fire("beforeactivate", Element)) return;
  if (Old != kNilHandle) {
    D_->Fire("beforedeactivate", Old);
    D_->Fire("deactivate", Old);
  }
  D_->Fire("activate", Element);
  if (Element == kNilHandle) {
    D_->Js("focus", QJsonArray{static_cast<qint64>(Element)});
    return;
  }
  // The element focused here is the active one from now on (the page's next
  // report says so too): a later read that does not come in time must not
  // leave an element of a page rendered anew as the active one, and the
  // program then believe no field holds the focus.
  D_->Js("focus", QJsonArray{static_cast<qint64>(Element)}, Impl::kSelection | Impl::kScroll);
  D_->State.Active = Element;
  D_->Stale &= ~Impl::kActive;
}

void WebEnginePageView::SelectElement(Handle Element) {
  // Selecting in the element that has the focus leaves the focus there
  // (the page may still scroll to show the selection).
  const bool Focused = !(D_->Stale & Impl::kActive) && D_->State.Active == Element;
  D_->Js("select", QJsonArray{static_cast<qint64>(Element)},
         Focused ? Impl::kSelection | Impl::kScroll : Impl::kWholeState);
}
void WebEnginePageView::SelectAll() { D_->Js("selectAll", {}, Impl::kSelection); }
bool WebEnginePageView::SelectText(Handle Element, std::int32_t Start, std::int32_t Length) {
  const bool Done =
      D_->Read(Impl::Call("selectText", QJsonArray{static_cast<qint64>(Element), Start, Length}), false).toBool();
  D_->Stale = Impl::kWholeState;
  return Done;
}
void WebEnginePageView::ClearSelection() { D_->Js("clearSel", {}, Impl::kSelection); }
std::string WebEnginePageView::SelectionType() { return D_->CurrentState(Impl::kSelection).SelType.toStdString(); }
std::string WebEnginePageView::SelectedText() { return FromQt(D_->CurrentState(Impl::kSelection).SelText); }
void WebEnginePageView::ReplaceSelection(const std::string& Text) {
  D_->Js("type", QJsonArray{ToQt(Text)});
}

void WebEnginePageView::RunScript(const std::string& Script, const std::string&) {
  if (!D_->WebPage || !D_->Loaded) return;
  D_->Read(ToQt(Script), {}, nullptr, QWebEngineScript::MainWorld);
  D_->Stale = Impl::kWholeState;
  // What the script changed is in the model before this returns.
  D_->SyncEdits();
}

namespace {

// Up to three parts of a header or footer line (TAB separates them).
QJsonArray BandParts(const std::string& Text) {
  QJsonArray Parts;
  if (Text.empty()) return Parts;
  std::size_t Start = 0;
  for (int k = 0; k < 3; ++k) {
    const std::size_t Tab = k < 2 ? Text.find('\t', Start) : std::string::npos;
    Parts.append(ToQt(Text.substr(Start, Tab == std::string::npos ? std::string::npos : Tab - Start)));
    if (Tab == std::string::npos) break;
    Start = Tab + 1;
  }
  return Parts;
}

// A print job waited for through a local event loop: Finish ends the wait
// at once; after Ms it ends anyway (Done stays false).
struct PrintWait {
  bool Done = false;
  bool Ok = false;
  QEventLoop Loop;
  void Finish(bool Success) {
    Ok = Success;
    Done = true;
    Loop.quit();
  }
  void Run(int Ms) {
    if (Done) return;
    QTimer::singleShot(Ms, &Loop, &QEventLoop::quit);
    Loop.exec();
  }
};

constexpr double kBandInches = 0.3;
constexpr int kPrintTimeoutMs = 300000;

}  // namespace

void WebEnginePageView::Print(PagePrint Kind, PagePrintSetup& Setup) {
  if (!D_->WebPage || !D_->Loaded || !D_->View) throw EInvalidOperation("The page is not ready to print");
  D_->Flush();
  const QPageLayout Layout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                           QMarginsF(Setup.MarginLeft, Setup.MarginTop, Setup.MarginRight, Setup.MarginBottom),
                           QPageLayout::Inch);
  auto MakePrinter = [&]() {
    std::unique_ptr<QPrinter> P;
    if (!Setup.Printer.empty()) {
      const QPrinterInfo Info = QPrinterInfo::printerInfo(ToQt(Setup.Printer));
      if (Info.isNull()) throw EPrinter("Printer not found: " + Setup.Printer);
      P = std::make_unique<QPrinter>(Info, QPrinter::HighResolution);
    } else {
      P = std::make_unique<QPrinter>(QPrinter::HighResolution);
    }
    P->setPageLayout(Layout);
    if (!Setup.PdfFile.empty()) {
      P->setOutputFormat(QPrinter::PdfFormat);
      P->setOutputFileName(ToQt(Setup.PdfFile));
    }
    return P;
  };

  if (Kind == PagePrint::PageSetup) {
    std::unique_ptr<QPrinter> P = MakePrinter();
    QPageSetupDialog Dialog(P.get(), D_->View);
    if (Dialog.exec() != QDialog::Accepted) return;
    const QMarginsF M = P->pageLayout().margins(QPageLayout::Inch);
    Setup.MarginLeft = M.left();
    Setup.MarginTop = M.top();
    Setup.MarginRight = M.right();
    Setup.MarginBottom = M.bottom();
    return;
  }

  const double HeadH = Setup.Header.empty() ? 0 : kBandInches;
  const double FootH = Setup.Footer.empty() ? 0 : kBandInches;
  // The page wears its header and footer only while it prints.
  // Without a header and a footer the page prints as it is.
  struct Dressed {
    Impl* D = nullptr;
    Dressed(Impl* Di, const PagePrintSetup& S, double HH, double FH) {
      if (HH <= 0 && FH <= 0) return;
      D = Di;
      D->Read(Impl::Call("printBegin", QJsonArray{BandParts(S.Header), BandParts(S.Footer), HH, FH}));
    }
    ~Dressed() {
      if (D) D->Read("nyB.printEnd()");
    }
  };
  // One printout on Printer, waited for through the event loop.
  auto PrintOn = [&](QPrinter* Printer) {
    Dressed Dress(D_.get(), Setup, HeadH, FootH);
    PrintWait W;
    QMetaObject::Connection C = QObject::connect(D_->View, &QWebEngineView::printFinished, D_->Bridge,
                                                 [&](bool Success) { W.Finish(Success); });
    D_->View->print(Printer);
    W.Run(kPrintTimeoutMs);
    QObject::disconnect(C);
    return W.Done && W.Ok;
  };

  if (Kind == PagePrint::NoPrompt && !Setup.PdfFile.empty()) {
    // Straight into a PDF file: the browser's own PDF, text kept as text.
    Dressed Dress(D_.get(), Setup, HeadH, FootH);
    PrintWait W;
    QMetaObject::Connection C = QObject::connect(D_->WebPage, &QWebEnginePage::pdfPrintingFinished, D_->Bridge,
                                                 [&](const QString&, bool Success) { W.Finish(Success); });
    D_->WebPage->printToPdf(ToQt(Setup.PdfFile), Layout);
    W.Run(kPrintTimeoutMs);
    QObject::disconnect(C);
    if (!W.Done || !W.Ok) throw EInOutError("Cannot print the page to " + Setup.PdfFile);
    return;
  }

  // Without a dialog the page goes to the default printer, which there
  // must be.
  if (Kind == PagePrint::NoPrompt && Setup.PdfFile.empty() && Setup.Printer.empty() &&
      QPrinterInfo::defaultPrinter().isNull())
    throw EPrinter("There is no default printer");
  std::unique_ptr<QPrinter> P = MakePrinter();
  if (Kind == PagePrint::Preview) {
    QPrintPreviewDialog Dialog(P.get(), D_->View);
    QObject::connect(&Dialog, &QPrintPreviewDialog::paintRequested, [&](QPrinter* Printer) { PrintOn(Printer); });
    Dialog.exec();
    return;
  }
  if (Kind == PagePrint::Prompt) {
    const std::unique_ptr<QDialog> Dialog = NewPagePrintDialog(P.get(), D_->View);
    if (Dialog->exec() != QDialog::Accepted) return;
  }
  if (!PrintOn(P.get())) throw EInOutError("Cannot print the page");
}

bool WebEnginePageView::WaitReady(int Ms) {
  QElapsedTimer T;
  T.start();
  while (!IsReady() && T.elapsed() < Ms) {
    QEventLoop L;
    QTimer::singleShot(10, &L, &QEventLoop::quit);
    L.exec();
  }
  return IsReady();
}

std::string WebEnginePageView::Evaluate(const std::string& Expression) {
  const QVariant V = D_->Read(Q8(Expression), {}, nullptr, QWebEngineScript::MainWorld);
  D_->Stale = Impl::kWholeState;
  return V.toString().toStdString();
}

void WebEnginePageView::Settle() {
  if (!D_->WebPage || !D_->Loaded) return;
  const int N = ++D_->PingSeq;
  D_->Js("ping", QJsonArray{N}, 0);
  D_->Flush();
  D_->WaitFor([this, N] { return D_->PingSeen >= N; }, 5000, "the page's reports", false);
}

int WebEnginePageView::TimedOutWaits() { return gTimedOutWaits.load(); }
int WebEnginePageView::ReadNestingPeak() { return gSyncPeak; }

}  // namespace ny

#include "WebEnginePageView_qt.moc"
