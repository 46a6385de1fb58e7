/*
 * A source-text editor frame built on a plain-text edit widget, with syntax colouring chosen by
 * file extension, a line-number gutter, a five-panel status bar and actions to save, open, mail
 * and copy the text. The frame owns an Impl that holds the editor widget, the status labels and a
 * parentless highlighter. The widget calls back into the frame for the gutter width, per-line
 * background colours and caret changes, and the gutter asks the widget for block geometry. Each
 * highlighter scans a line once and passes any unfinished comment or tag to the next line through
 * block states. SetText swaps in a fresh document so the highlighter colours lines as they are
 * inserted.
 */
#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QWidget>

#include <array>
#include <memory>
#include <set>

#include "common/nyCommonFiles.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/frames/nyActionTables.h"
#include "desktop/text/nySynEditFrames.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtActions.h"
#include "platform/ui/UiServices.h"

namespace ny {

namespace {

// The low byte is red, the next green and the third blue, so 0x00FF8000 gives R=0x00, G=0x80,
// B=0xFF.
QColor ColorOf(std::uint32_t C) { return QColor(C & 0xFF, (C >> 8) & 0xFF, (C >> 16) & 0xFF); }

// The weight is set only for bold, while italics is always set explicitly, so a non-italic format
// switches italics off.
QTextCharFormat Format(const QColor& Color, bool Bold, bool Italic) {
  QTextCharFormat f;
  f.setForeground(Color);
  if (Bold) f.setFontWeight(QFont::Bold);
  f.setFontItalic(Italic);
  return f;
}

const QColor kMaroon(128, 0, 0), kNavy(0, 0, 128), kGray(128, 128, 128), kGreen(0, 128, 0), kTeal(0, 128, 128),
    kBlue(0, 0, 255), kPurple(128, 0, 128);

// Block states kept from one line to the next: inside a comment of one of
// the block-comment forms, or inside a markup tag.
enum BlockState : int { stNone = 0, stBrace = 1, stParenStar = 2, stSlashStar = 3, stMarkupComment = 4, stTag = 5,
                        stCData = 6 };

// Words are stored as given, and lookups compare lowercased text, so every entry must be lowercase
// to be matched.
std::set<QString> Words(std::initializer_list<const char*> L) {
  std::set<QString> s;
  for (const char* w : L) s.insert(QString::fromLatin1(w));
  return s;
}

// The function-local static builds the set once, on the first call, and then shares it among all
// highlighters.
const std::set<QString>& PascalKeywords() {
  static const auto k = Words(
      {"and", "array", "as", "asm", "begin", "case", "class", "const", "constructor", "destructor", "div", "do",
       "downto", "else", "end", "except", "exit", "external", "finally", "for", "forward", "function", "goto", "if",
       "implementation", "in", "inherited", "interface", "is", "label", "mod", "nil", "not", "object", "of", "or",
       "out", "override", "private", "procedure", "program", "property", "protected", "public", "published", "raise",
       "record", "repeat", "set", "shl", "shr", "string", "then", "to", "try", "type", "unit", "until", "uses", "var",
       "virtual", "while", "with", "xor", "true", "false", "break", "continue", "result"});
  return k;
}

const std::set<QString>& SqlKeywords() {
  static const auto k = Words(
      {"add", "all", "alter", "and", "any", "as", "asc", "begin", "between", "by", "case", "cast", "check", "commit",
       "constraint", "create", "cross", "declare", "default", "delete", "desc", "distinct", "drop", "else", "end",
       "exists", "foreign", "from", "full", "grant", "group", "having", "if", "in", "index", "inner", "insert", "into",
       "is", "join", "key", "left", "like", "not", "null", "on", "or", "order", "outer", "primary", "procedure",
       "references", "return", "returns", "right", "rollback", "select", "set", "table", "then", "top", "trigger",
       "union", "unique", "update", "values", "view", "when", "where", "while", "with", "exec", "execute", "go"});
  return k;
}

// QChar letters of any script count as identifier starts; digits are allowed only after the first
// character.
bool IsIdentStart(QChar c) { return c.isLetter() || c == u'_'; }
bool IsIdentPart(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

// Our highlighters: one scanner per language, each line scanned once from
// the state the line before left.
class TNySyntaxHighlighter : public QSyntaxHighlighter {
 public:
  // QSyntaxHighlighter's constructor attaches to Doc and makes Doc its parent.
  TNySyntaxHighlighter(TNyHighlighter Kind, QTextDocument* Doc) : QSyntaxHighlighter(Doc), Kind_(Kind) {}
  TNyHighlighter Kind() const { return Kind_; }

  // There is one format per token class; the scanners pick among these members when they call
  // setFormat.
  QTextCharFormat Keyword = Format(kMaroon, true, true);
  QTextCharFormat Literal = Format(kNavy, false, true);  // numbers and strings
  QTextCharFormat Comment = Format(kGray, false, true);
  QTextCharFormat Tag = Format(kMaroon, true, false);
  QTextCharFormat Attribute = Format(kTeal, false, false);
  QTextCharFormat Entity = Format(kPurple, false, false);
  QTextCharFormat SqlKeyword = Format(kBlue, true, false);
  QTextCharFormat CssProperty = Format(kNavy, false, false);
  QTextCharFormat CssSelector = Format(kMaroon, true, false);

 protected:
  // Qt calls this for each block that needs colouring. XML and HTML share one scanner, and None
  // leaves the block unformatted.
  void highlightBlock(const QString& Text) override {
    switch (Kind_) {
      case TNyHighlighter::Pascal: Pascal(Text); break;
      case TNyHighlighter::Sql: Sql(Text); break;
      case TNyHighlighter::Css: Css(Text); break;
      case TNyHighlighter::Xml:
      case TNyHighlighter::Html: Markup(Text); break;
      case TNyHighlighter::None: break;
    }
  }

 private:
  // Ends a block comment opened before Start: the position after its end,
  // or -1 when it runs past the line (the state stays).
  int EndComment(const QString& T, int Start, const QString& Close, int State) {
    // The search starts at Start, and when called mid-line Start is the opener's position, so the
    // opener is coloured too. For example, with T = "a {x} b", Start=2 and Close "}", e=4,
    // characters 2..4 are coloured and the result is 5.
    const int e = T.indexOf(Close, Start);
    if (e < 0) {
      setFormat(Start, T.size() - Start, Comment);
      setCurrentBlockState(State);
      return -1;
    }
    setFormat(Start, e + Close.size() - Start, Comment);
    return e + Close.size();
  }

  // A '$' starts a hex run of digits and a–f; otherwise the run takes digits, dots and e/E. For
  // example, "$1F;" at 0 colours three characters and returns 3.
  int Number(const QString& T, int i) {
    const int s = i;
    if (T[i] == u'$') {
      ++i;
      while (i < T.size() && (T[i].isDigit() || (T[i].toLower() >= u'a' && T[i].toLower() <= u'f'))) ++i;
    } else {
      while (i < T.size() && (T[i].isDigit() || T[i] == u'.' || T[i] == u'e' || T[i] == u'E')) ++i;
    }
    setFormat(s, i - s, Literal);
    return i;
  }

  // A doubled quote stands for one quote inside the string, and an unclosed string runs to the end
  // of the line without carrying any state. For example, "'a''b'x" from 0 skips the pair at 2–3,
  // stops after the quote at 5 and returns 6.
  int Quoted(const QString& T, int i, QChar Q) {
    const int s = i++;
    while (i < T.size()) {
      if (T[i] == Q) {
        if (i + 1 < T.size() && T[i + 1] == Q) {
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      ++i;
    }
    setFormat(s, i - s, Literal);
    return i;
  }

  // The whole identifier run is lowercased for the lookup, so keywords match in any case; other
  // words keep the default format.
  int Word(const QString& T, int i, const std::set<QString>& Keys, const QTextCharFormat& F) {
    const int s = i;
    while (i < T.size() && IsIdentPart(T[i])) ++i;
    if (Keys.count(T.mid(s, i - s).toLower())) setFormat(s, i - s, F);
    return i;
  }

  // The state is reset first, so only EndComment, which runs when a comment stays open, passes a
  // state to the next line. Pascal comments are {…}, (*…*) and // to the end of the line.
  void Pascal(const QString& T) {
    setCurrentBlockState(stNone);
    int i = 0;
    const int prev = previousBlockState();
    if (prev == stBrace) i = EndComment(T, 0, QStringLiteral("}"), stBrace);
    else if (prev == stParenStar) i = EndComment(T, 0, QStringLiteral("*)"), stParenStar);
    // The scan stops when i is -1, meaning a block comment has run past the line.
    while (i >= 0 && i < T.size()) {
      const QChar c = T[i];
      if (c == u'{') i = EndComment(T, i, QStringLiteral("}"), stBrace);
      else if (c == u'(' && i + 1 < T.size() && T[i + 1] == u'*') i = EndComment(T, i, QStringLiteral("*)"), stParenStar);
      else if (c == u'/' && i + 1 < T.size() && T[i + 1] == u'/') {
        setFormat(i, T.size() - i, Comment);
        return;
      } else if (c == u'\'') i = Quoted(T, i, u'\'');
      else if (c == u'#') {
        const int s = i++;
        while (i < T.size() && (T[i].isDigit() || T[i] == u'$')) ++i;
        setFormat(s, i - s, Literal);
      } else if (c.isDigit() || c == u'$') i = Number(T, i);
      else if (IsIdentStart(c)) i = Word(T, i, PascalKeywords(), Keyword);
      else ++i;
    }
  }

  void Sql(const QString& T) {
    setCurrentBlockState(stNone);
    int i = 0;
    if (previousBlockState() == stSlashStar) i = EndComment(T, 0, QStringLiteral("*/"), stSlashStar);
    while (i >= 0 && i < T.size()) {
      const QChar c = T[i];
      if (c == u'/' && i + 1 < T.size() && T[i + 1] == u'*') i = EndComment(T, i, QStringLiteral("*/"), stSlashStar);
      else if (c == u'-' && i + 1 < T.size() && T[i + 1] == u'-') {
        setFormat(i, T.size() - i, Comment);
        return;
      } else if (c == u'\'' || c == u'"') i = Quoted(T, i, c);
      else if (c.isDigit()) i = Number(T, i);
      else if (IsIdentStart(c) || c == u'@') {
        if (c == u'@') ++i;
        i = Word(T, i, SqlKeywords(), SqlKeyword);
      } else ++i;
    }
  }

  void Css(const QString& T) {
    // The state's high bits: inside a rule's braces.
    const int prev = std::max(previousBlockState(), 0);
    bool inRule = (prev & 0x100) != 0;
    int i = 0;
    setCurrentBlockState(inRule ? 0x100 : 0);
    // EndComment stores the bare comment state, so keep writes it again with the rule bit, which
    // would otherwise be lost.
    auto keep = [&](int State) { setCurrentBlockState(State | (inRule ? 0x100 : 0)); };
    if ((prev & 0xFF) == stSlashStar) {
      i = EndComment(T, 0, QStringLiteral("*/"), stSlashStar);
      if (i < 0) keep(stSlashStar);
    }
    while (i >= 0 && i < T.size()) {
      const QChar c = T[i];
      if (c == u'/' && i + 1 < T.size() && T[i + 1] == u'*') {
        i = EndComment(T, i, QStringLiteral("*/"), stSlashStar);
        if (i < 0) keep(stSlashStar);
      } else if (c == u'{') {
        inRule = true;
        keep(0);
        ++i;
      } else if (c == u'}') {
        inRule = false;
        keep(0);
        ++i;
      } else if (c == u'\'' || c == u'"') i = Quoted(T, i, c);
      else if (c.isDigit() || (c == u'#' && inRule)) {
        const int s = i++;
        while (i < T.size() && (T[i].isLetterOrNumber() || T[i] == u'.' || T[i] == u'%')) ++i;
        setFormat(s, i - s, Literal);
      } else if (IsIdentStart(c) || c == u'-' || c == u'@' || c == u'.' || c == u'#') {
        const int s = i++;
        while (i < T.size() && (IsIdentPart(T[i]) || T[i] == u'-')) ++i;
        if (!inRule) setFormat(s, i - s, CssSelector);
        else {
          int j = i;
          while (j < T.size() && T[j].isSpace()) ++j;
          if (j < T.size() && T[j] == u':') setFormat(s, i - s, CssProperty);
        }
      } else ++i;
    }
  }

  // XML and HTML (braces are not parsed).
  void Markup(const QString& T) {
    // Three states can carry over from the line before: an open comment, an open CDATA section or
    // an unfinished tag.
    setCurrentBlockState(stNone);
    int i = 0;
    const int prev = previousBlockState();
    if (prev == stMarkupComment) i = EndComment(T, 0, QStringLiteral("-->"), stMarkupComment);
    else if (prev == stCData) {
      // The CDATA section is searched from column 0, and 3 is the length of "]]>".
      const int e = T.indexOf(QStringLiteral("]]>"));
      if (e < 0) {
        setFormat(0, T.size(), Literal);
        setCurrentBlockState(stCData);
        return;
      }
      setFormat(0, e + 3, Literal);
      i = e + 3;
    } else if (prev == stTag) i = Attributes(T, 0);
    while (i >= 0 && i < T.size()) {
      const QChar c = T[i];
      // The view avoids copying the tail. Comment and CDATA openers are tested before the plain
      // '<' case, which would otherwise take them as tag names.
      const QStringView rest = QStringView(T).mid(i);
      if (c == u'<' && rest.startsWith(u"<!--")) i = EndComment(T, i, QStringLiteral("-->"), stMarkupComment);
      else if (c == u'<' && rest.startsWith(u"<![CDATA[")) {
        const int e = T.indexOf(QStringLiteral("]]>"), i);
        if (e < 0) {
          setFormat(i, T.size() - i, Literal);
          setCurrentBlockState(stCData);
          return;
        }
        setFormat(i, e + 3 - i, Literal);
        i = e + 3;
      } else if (c == u'<') {
        // The name run also takes '/', '?', '!', ':', '-' and '.', so "</a:b" and "<?xml" are each
        // coloured as one token.
        const int s = i++;
        while (i < T.size() && (IsIdentPart(T[i]) || T[i] == u'/' || T[i] == u'?' || T[i] == u'!' || T[i] == u':' ||
                                T[i] == u'-' || T[i] == u'.'))
          ++i;
        setFormat(s, i - s, Tag);
        i = Attributes(T, i);
      } else if (c == u'&') {
        // An entity is coloured only when ';' comes within 11 characters after '&', as in "&amp;"
        // where e-i is 4; otherwise the '&' alone is skipped.
        const int e = T.indexOf(u';', i);
        if (e > i && e - i < 12) {
          setFormat(i, e + 1 - i, Entity);
          i = e + 1;
        } else ++i;
      } else ++i;
    }
  }

  // Inside a tag from I: attribute names and values up to ">"; the position
  // after it, or -1 when the tag goes on to the next line.
  int Attributes(const QString& T, int i) {
    while (i < T.size()) {
      const QChar c = T[i];
      if (c == u'>') {
        setFormat(i, 1, Tag);
        return i + 1;
      }
      if (c == u'/' || c == u'?') {
        setFormat(i, 1, Tag);
        ++i;
      } else if (c == u'"' || c == u'\'') {
        // A value with no closing quote on this line is coloured to the end, and the next line
        // resumes in the tag state.
        const int e = T.indexOf(c, i + 1);
        const int end = e < 0 ? T.size() : e + 1;
        setFormat(i, end - i, Literal);
        i = end;
      } else if (IsIdentStart(c)) {
        const int s = i;
        while (i < T.size() && (IsIdentPart(T[i]) || T[i] == u':' || T[i] == u'-' || T[i] == u'.')) ++i;
        setFormat(s, i - s, Attribute);
      } else ++i;
    }
    // This is reached only when the line has no '>', so the next line starts inside the tag.
    setCurrentBlockState(stTag);
    return -1;
  }

  TNyHighlighter Kind_;
};

}  // namespace

class TNySynEditWidget;

// The gutter: line numbers right-aligned after the left offset.
class TNyGutter : public QWidget {
 public:
  // The gutter is a child of the editor, placed in the left viewport margin that UpdateMargins
  // reserves.
  TNyGutter(TNySynEditWidget* Editor, TNySynEditFrame* Frame);
  void paintEvent(QPaintEvent* E) override;
  void mousePressEvent(QMouseEvent* E) override;

 private:
  TNySynEditWidget* Editor_;
  TNySynEditFrame* Frame_;
};

// The editor widget: no wrapping, a fixed-width system font, and a gutter; it leaves line colours,
// gutter width and the status panels to the frame.
class TNySynEditWidget : public QPlainTextEdit {
 public:
  explicit TNySynEditWidget(TNySynEditFrame* Frame) : Frame_(Frame) {
    setObjectName("SynEdit");
    viewport()->setCursor(Qt::IBeamCursor);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(f);
    Gutter = new TNyGutter(this, Frame);
    // When the view scrolls (Dy nonzero), the gutter scrolls by the same number of pixels;
    // otherwise only the strip matching R is repainted.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& R, int Dy) {
      if (Dy) Gutter->scroll(0, Dy);
      else Gutter->update(0, R.y(), Gutter->width(), R.height());
    });
    // A change in line count can change how many digits the gutter needs, and so its width.
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this](int) { UpdateMargins(); });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
      Frame_->StatusChanged();
      Frame_->CheckPosition();
    });
  }

  // The first block that shows and the painting offset (for the gutter).
  QTextBlock FirstVisible() const { return firstVisibleBlock(); }
  // contentOffset includes scrolling, so the rectangle is in viewport coordinates, the same ones
  // the gutter and the paint code use.
  QRectF BlockRect(const QTextBlock& B) const { return blockBoundingGeometry(B).translated(contentOffset()); }

  // A width of zero hides the gutter. Its geometry is in contents-rect coordinates, covering the
  // left margin that setViewportMargins reserves.
  void UpdateMargins() {
    const int w = Frame_->GutterWidth();
    setViewportMargins(w, 0, 0, 0);
    Gutter->setVisible(w > 0);
    const QRect cr = contentsRect();
    Gutter->setGeometry(QRect(cr.left(), cr.top(), w, cr.height()));
    Gutter->update();
  }

  TNyGutter* Gutter;

 protected:
  void resizeEvent(QResizeEvent* E) override {
    QPlainTextEdit::resizeEvent(E);
    UpdateMargins();
  }

  void keyPressEvent(QKeyEvent* E) override {
    // Only an unmodified Insert toggles overwrite mode; Shift+Insert and the others reach the base
    // handler.
    if (E->key() == Qt::Key_Insert && E->modifiers() == Qt::NoModifier) {
      setOverwriteMode(!overwriteMode());
      Frame_->StatusChanged();
      E->accept();
      return;
    }
    QPlainTextEdit::keyPressEvent(E);
  }

  // The line colours first (visible lines only), then the text over them.
  void paintEvent(QPaintEvent* E) override {
    {
      // The painter lives in its own scope so it ends before the base paintEvent opens another
      // painter on the same viewport, since a device allows only one active painter.
      QPainter p(viewport());
      const QRect er = E->rect();
      for (QTextBlock b = firstVisibleBlock(); b.isValid(); b = b.next()) {
        const QRectF r = BlockRect(b);
        // Blocks run top to bottom, so the loop stops at the first block below the exposed area
        // and skips hidden blocks or those above it.
        if (r.top() > er.bottom()) break;
        if (!b.isVisible() || r.bottom() < er.top()) continue;
        // The white-text flag is unused here; the execution line gets white text from the extra
        // selection set in SetExecutionLine.
        std::uint32_t color = 0;
        bool white = false;
        if (Frame_->LineBackground(b.blockNumber() + 1, color, white))
          p.fillRect(QRectF(0, r.top(), viewport()->width(), r.height()), ColorOf(color));
      }
    }
    QPlainTextEdit::paintEvent(E);
    // Any caret move is also reported after each repaint; CheckPosition fires only when the
    // position differs from the last one.
    Frame_->CheckPosition();
  }

 private:
  TNySynEditFrame* Frame_;
};

TNyGutter::TNyGutter(TNySynEditWidget* Editor, TNySynEditFrame* Frame)
    : QWidget(Editor), Editor_(Editor), Frame_(Frame) {
  setObjectName("Gutter");
}

// The background is always filled, while the numbers appear only when switched on, right-aligned 4
// px from the gutter's edge.
void TNyGutter::paintEvent(QPaintEvent* E) {
  QPainter p(this);
  p.fillRect(E->rect(), palette().color(QPalette::Button));
  if (!Frame_->LineNumbersVisible()) return;
  p.setFont(Editor_->font());
  p.setPen(palette().color(QPalette::ButtonText));
  const int right = width() - 4;
  for (QTextBlock b = Editor_->FirstVisible(); b.isValid(); b = b.next()) {
    const QRectF r = Editor_->BlockRect(b);
    if (r.top() > E->rect().bottom()) break;
    if (!b.isVisible() || r.bottom() < E->rect().top()) continue;
    const int lineHeight = Editor_->fontMetrics().height();
    p.drawText(QRect(0, static_cast<int>(r.top()), right, lineHeight), Qt::AlignRight | Qt::AlignVCenter,
               QString::number(b.blockNumber() + 1));
  }
}

// This finds the visible block under the click and reports its 1-based number; a click below the
// last block does nothing.
void TNyGutter::mousePressEvent(QMouseEvent* E) {
  const int y = static_cast<int>(E->position().y());
  for (QTextBlock b = Editor_->FirstVisible(); b.isValid(); b = b.next()) {
    const QRectF r = Editor_->BlockRect(b);
    if (r.top() > y) break;
    if (b.isVisible() && r.bottom() >= y) {
      if (Frame_->OnGutterClick) Frame_->OnGutterClick(Frame_, b.blockNumber() + 1);
      return;
    }
  }
}

namespace {
// A highlighter on Doc owned by the frame alone (not a child of the document,
// which SetText replaces).
std::unique_ptr<TNySyntaxHighlighter> MakeHighlighter(TNyHighlighter Kind, QTextDocument* Doc) {
  // The parent is dropped so the document never deletes the highlighter and only the unique_ptr
  // does; the highlighter stays attached to Doc for colouring.
  auto h = std::make_unique<TNySyntaxHighlighter>(Kind, Doc);
  h->setParent(nullptr);
  return h;
}
}  // namespace

// The QPointer fields become null once Qt deletes their widgets, which is why the methods test
// Edit before using it.
struct TNySynEditFrame::Impl {
  QPointer<TNySynEditWidget> Edit;
  std::array<QPointer<QLabel>, 5> Panels;
  std::unique_ptr<TNySyntaxHighlighter> Hl;
  bool GutterVisible = true;
  bool Numbers = true;
};

// The class info links to the base frame's info and supplies a factory that builds the frame for
// an owner.
const ClassInfo& TNySynEditFrame::StaticClassInfo() {
  static const ClassInfo info("TNySynEditFrame", &TNyFrame::StaticClassInfo(),
                              [](TComponent* Owner) -> TObject* { return new TNySynEditFrame(Owner); });
  return info;
}

// The editor takes all spare height (stretch 1), and below it a status row of five sunken labels
// starts with placeholder captions that StatusChanged and SetExtension later replace.
TNySynEditFrame::TNySynEditFrame(TComponent* AOwner) : TNyFrame(AOwner), Q_(new Impl) {
  QWidget* w = Widget();
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Q_->Edit = new TNySynEditWidget(this);
  layout->addWidget(Q_->Edit, 1);
  auto* status = new QWidget(w);
  status->setObjectName("StatusBar1");
  auto* sl = new QHBoxLayout(status);
  sl->setContentsMargins(2, 1, 2, 1);
  static const char* const kInitial[5] = {"Row", "Col", "Mode", "Type", "R/W"};
  for (int i = 0; i < 5; ++i) {
    auto* l = new QLabel(QString::fromLatin1(kInitial[i]), status);
    l->setObjectName(QStringLiteral("Panel%1").arg(i));
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setMinimumWidth(50);
    sl->addWidget(l);
    Q_->Panels[i] = l;
  }
  sl->addStretch(1);
  layout->addWidget(status);

  FrameActionList = new TActionList(this);
  FrameActionList->SetName("FrameActionList");
  MakeActions(
      {this, FrameActionList},
      {
          {.Into = &SynEditShowNumbersAction, .Name = "SynEditShowNumbersAction", .Caption = "Čísla",
           .Hint = "Zobrazit čísla řádků",
           // Ticked while numbers are on screen: a hidden gutter shows none,
           // whatever its numbers setting.
           .Execute = [this] {
             // For example, with the gutter hidden and numbers on, NumbersShown is false, so on
             // becomes true and the gutter is shown with numbers. Turning numbers off leaves the
             // gutter as it is.
             const bool on = !NumbersShown();
             SetLineNumbersVisible(on);
             if (on) SetGutterVisible(true);
           },
           .Update = CheckedWhen([this] { return NumbersShown(); })},
          {.Into = &SynEditShowGutterAction, .Name = "SynEditShowGutterAction", .Caption = "Záložky",
           .Hint = "Zobrazit záložky", .Execute = [this] { SetGutterVisible(!GutterVisible()); },
           .Update = CheckedWhen([this] { return GutterVisible(); })},
          {.Into = &SynEditSaveAction, .Name = "SynEditSaveAction", .Caption = "Uložit",
           .Hint = "Uložit data do souboru", .Key = scCtrl | 'S', .Execute = [this] { SaveToFile(); }},
          {.Into = &SynEditOpenAction, .Name = "SynEditOpenAction", .Caption = "Načíst", .Hint = "Načíst soubor",
           .Key = scCtrl | 'O', .Execute = [this] { OpenFromFile(); },
           .Update = EnabledWhen([this] { return !GetReadOnly(); })},
          {.Into = &SynEditEmailAction, .Name = "SynEditEmailAction", .Caption = "Email",
           .Hint = "Odelsat obsah okna elektronickou poštou", .Execute = [this] { MailText(); }},
          {.Into = &SynEditClipboardAction, .Name = "SynEditClipboardAction", .Caption = "Schránka",
           .Hint = "Vložit celý obsah okna do schránky", .Execute = [this] { CopyToClipboard(); }},
      });
  AttachActionList(FrameActionList, w, false);

  // This sets the extension and the type panel; any highlighter it creates is replaced two lines
  // down.
  SetExtension("");
  Highlighter_ = TNyHighlighter::Pascal;  // the editor starts with the Pascal highlighter
  Q_->Hl = MakeHighlighter(TNyHighlighter::Pascal, Q_->Edit->document());
  SetStatusText(3, "Type");
  // At start overwriteMode is false, so LastInsertMode_ differs from insert=true and the first
  // StatusChanged writes "INS".
  LastInsertMode_ = Q_->Edit->overwriteMode();  // the opposite of the insert mode
  // Besides hiding the gutter, this syncs both actions' checks and the margins.
  SetGutterVisible(false);
  StatusChanged();
  // Seeding the last position means the first CheckPosition fires only after a real move.
  LastPosition_ = GetCaretXY();
}

TNySynEditFrame::~TNySynEditFrame() {
  Q_->Hl.reset();  // parentless: it outlives any document safely
  delete Q_;
}

QPlainTextEdit* TNySynEditFrame::Editor() const { return Q_->Edit; }
QSyntaxHighlighter* TNySynEditFrame::SyntaxHighlighter() const { return Q_->Hl.get(); }

std::string TNySynEditFrame::GetText() const {
  if (!Q_->Edit) return {};
  // The raw text keeps no-break spaces (plain text would make them spaces).
  QString t = Q_->Edit->document()->toRawText();
  // Qt separates blocks in raw text with U+2029, and these are turned into '\n' before
  // SynEditJoinCRLF.
  for (QChar& c : t)
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = u'\n';
  return SynEditJoinCRLF(FromQt(t));
}

void TNySynEditFrame::SetText(const std::string& S) {
  if (!Q_->Edit) return;
  // The execution line is dropped with the old text; the old value decides below whether its extra
  // selection must be cleared.
  const int old = ExecutionLine_;
  ExecutionLine_ = 0;
  const QString text = ToQt(SynEditStripCR(S));
  if (Q_->Hl) {
    // The text goes into a fresh document that has no layout yet: the
    // highlighter colours the inserted lines as they arrive (it joined the
    // document while it was empty, so nothing is queued), and no line is laid
    // out for it. Then the document gets the editor's layout and replaces
    // the old one, which lays out only what shows, as for plain text.
    QTextDocument* before = Q_->Edit->document();
    // A document whose parent is the editor was created by an earlier SetText call (see the new
    // below).
    const bool ours = before->parent() == Q_->Edit;
    auto* doc = new QTextDocument(Q_->Edit);
    doc->setDefaultFont(before->defaultFont());
    doc->setDocumentMargin(before->documentMargin());
    doc->setDefaultTextOption(before->defaultTextOption());
    Q_->Hl->setDocument(doc);
    doc->setPlainText(text);
    doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
    Q_->Edit->setDocument(doc);
    // The editor's first document went with setDocument; ours go here.
    if (ours) delete before;
  } else {
    Q_->Edit->setPlainText(text);
  }
  // The old execution-line selection pointed into the replaced document, so it is cleared.
  if (old) Q_->Edit->setExtraSelections({});
  StatusChanged();
}

TNyCaretXY TNySynEditFrame::GetCaretXY() const {
  if (!Q_->Edit) return {};
  const QTextCursor c = Q_->Edit->textCursor();
  // X is the 1-based column and Y the 1-based line.
  return {c.positionInBlock() + 1, c.blockNumber() + 1};
}

void TNySynEditFrame::SetCaretXY(const TNyCaretXY& P) {
  if (!Q_->Edit) return;
  QTextDocument* d = Q_->Edit->document();
  const int line = std::clamp(P.Y, 1, d->blockCount());
  const QTextBlock b = d->findBlockByNumber(line - 1);
  const int col = std::clamp(P.X, 1, b.length());
  QTextCursor c(b);
  c.setPosition(b.position() + col - 1);
  Q_->Edit->setTextCursor(c);
  Q_->Edit->ensureCursorVisible();
}

void TNySynEditFrame::SetExecutionLine(int Line) {
  // Setting the same line again does nothing. A Line of 0, or one past the end, clears the
  // highlight.
  if (Line == ExecutionLine_ || !Q_->Edit) return;
  const int old = ExecutionLine_;
  ExecutionLine_ = Line;
  QList<QTextEdit::ExtraSelection> sel;
  if (Line > 0 && Line <= Q_->Edit->document()->blockCount()) {
    QTextEdit::ExtraSelection s;
    s.cursor = QTextCursor(Q_->Edit->document()->findBlockByNumber(Line - 1));
    s.format.setBackground(ColorOf(kExecutionLineColor));
    s.format.setForeground(Qt::white);
    // FullWidthSelection paints the whole row, not just the text; the old row and the new row are
    // then repainted.
    s.format.setProperty(QTextFormat::FullWidthSelection, true);
    sel.push_back(s);
  }
  Q_->Edit->setExtraSelections(sel);
  InvalidateLine(old);
  InvalidateLine(Line);
}

void TNySynEditFrame::SetProfiled(bool Value) {
  Profiled_ = Value;
  // The gutter's left offset changes, so the margins are recomputed and every line is repainted,
  // since the colours now come from the other callback.
  GutterLeftOffset_ = Value ? 17 : 16;
  if (Q_->Edit) Q_->Edit->UpdateMargins();
  InvalidateLines();
}

// This returns false when there is no editor.
bool TNySynEditFrame::GetReadOnly() const { return Q_->Edit && Q_->Edit->isReadOnly(); }

void TNySynEditFrame::SetReadOnly(bool Value) {
  if (!Q_->Edit) return;
  Q_->Edit->setReadOnly(Value);
  // A read-only editor still shows its caret for moving and selecting.
  Q_->Edit->setTextInteractionFlags(Value ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                          : Qt::TextEditorInteraction);
  // This keeps the open action in step at once, without waiting for its Update handler.
  SynEditOpenAction->SetEnabled(!Value);
  StatusChanged();
}

bool TNySynEditFrame::GetWordWrap() const {
  return Q_->Edit && Q_->Edit->lineWrapMode() != QPlainTextEdit::NoWrap;
}

void TNySynEditFrame::SetWordWrap(bool Value) {
  if (Q_->Edit) Q_->Edit->setLineWrapMode(Value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TNySynEditFrame::SetExtension(const std::string& Ext) {
  // The extension and kind are recorded even without an editor. When the kind is unchanged the
  // current highlighter stays; for None there is none.
  Extension_ = Ext;
  SetStatusText(3, nyUpperCase(Ext));
  const TNyHighlighter h = HighlighterOfExtension(Ext);
  Highlighter_ = h;
  if (!Q_->Edit) return;
  if (Q_->Hl && Q_->Hl->Kind() == h) return;
  Q_->Hl.reset();
  // A new highlighter on the current document colours the whole existing text.
  if (h != TNyHighlighter::None) Q_->Hl = MakeHighlighter(h, Q_->Edit->document());
}

void TNySynEditFrame::SetStatusText(int Panel, const std::string& Text) {
  // Panels run from 0 to 4; other indexes are ignored, and StatusText returns an empty string for
  // them.
  if (Panel >= 0 && Panel < 5 && Q_->Panels[Panel]) Q_->Panels[Panel]->setText(ToQt(Text));
}

std::string TNySynEditFrame::StatusText(int Panel) const {
  return Panel >= 0 && Panel < 5 && Q_->Panels[Panel] ? FromQt(Q_->Panels[Panel]->text()) : std::string();
}

bool TNySynEditFrame::GutterVisible() const { return Q_->GutterVisible; }

void TNySynEditFrame::SetGutterVisible(bool Value) {
  Q_->GutterVisible = Value;
  // NumbersShown depends on both flags, so both action checks are refreshed.
  SynEditShowGutterAction->SetChecked(Value);
  SynEditShowNumbersAction->SetChecked(NumbersShown());
  if (Q_->Edit) Q_->Edit->UpdateMargins();
}

bool TNySynEditFrame::LineNumbersVisible() const { return Q_->Numbers; }

void TNySynEditFrame::SetLineNumbersVisible(bool Value) {
  Q_->Numbers = Value;
  SynEditShowNumbersAction->SetChecked(NumbersShown());
  if (Q_->Edit) Q_->Edit->UpdateMargins();
}

bool TNySynEditFrame::NumbersShown() const { return Q_->Numbers && Q_->GutterVisible; }

int TNySynEditFrame::GutterWidth() const {
  if (!Q_->GutterVisible || !Q_->Edit) return 0;
  int w = GutterLeftOffset_;
  if (Q_->Numbers) {
    int digits = 1;
    // The digits of the line count, with at least two. For example, 250 lines give 3 digits, so
    // the width is the offset plus 3 advances of '9' plus 6; with an offset of 16 and an advance
    // of 8, that is 46.
    for (int n = std::max(1, Q_->Edit->document()->blockCount()); n >= 10; n /= 10) ++digits;
    w += Q_->Edit->fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 2) + 6;
  }
  return w;
}

void TNySynEditFrame::InvalidateLine(int Line) {
  const QRect r = LineRect(Line);
  // An empty rectangle means the line is invalid or off screen, so nothing is repainted.
  if (!r.isEmpty()) Q_->Edit->viewport()->update(r);
}

void TNySynEditFrame::InvalidateLines() {
  if (Q_->Edit) Q_->Edit->viewport()->update();
}

QRect TNySynEditFrame::LineRect(int Line) const {
  if (!Q_->Edit || Line < 1 || Line > Q_->Edit->document()->blockCount()) return {};
  const QTextBlock b = Q_->Edit->document()->findBlockByNumber(Line - 1);
  const QRectF r = Q_->Edit->BlockRect(b);
  // The rectangle spans the full viewport width in viewport coordinates, and is empty for hidden
  // lines or those scrolled out of view.
  if (!b.isVisible() || r.bottom() < 0 || r.top() > Q_->Edit->viewport()->height()) return {};
  return QRect(0, static_cast<int>(r.top()), Q_->Edit->viewport()->width(), static_cast<int>(r.height()));
}

// The execution line wins first. Without profiling, OnLineMark decides whether the line gets the
// marked colour. With profiling, OnLineProfile's percent picks the colour, and every line is
// painted when that callback is set.
bool TNySynEditFrame::LineBackground(int Line, std::uint32_t& Color, bool& WhiteText) {
  WhiteText = false;
  if (Line == ExecutionLine_) {
    Color = kExecutionLineColor;
    WhiteText = true;
    return true;
  }
  if (!Profiled_) {
    bool marked = false;
    if (OnLineMark) OnLineMark(this, Line, marked);
    if (marked) Color = kMarkedLineColor;
    return marked;
  }
  if (!OnLineProfile) return false;
  int percent = 0;
  OnLineProfile(this, Line, percent);
  Color = ProfileLineColor(percent);
  return true;
}

// Panel 0 shows the row, 1 the column and 4 RO/RW; panel 2 is written only when the insert mode
// changes.
void TNySynEditFrame::StatusChanged() {
  if (!Q_->Edit) return;
  const TNyCaretXY p = GetCaretXY();
  SetStatusText(0, std::to_string(p.Y));
  SetStatusText(1, std::to_string(p.X));
  SetStatusText(4, GetReadOnly() ? "RO" : "RW");
  const bool insert = !Q_->Edit->overwriteMode();
  if (insert != LastInsertMode_) {
    SetStatusText(2, insert ? "INS" : "OVR");
    LastInsertMode_ = insert;
  }
}

void TNySynEditFrame::CheckPosition() {
  const TNyCaretXY p = GetCaretXY();
  if (p == LastPosition_) return;
  LastPosition_ = p;
  // The callback runs only when the caret has actually moved since the last check.
  if (OnPositionChange) OnPositionChange(this);
}

namespace {

// The file dialog's answer: the first chosen name, '' when none.
std::string AskFile(DialogKind Kind, const std::string& Title, const std::vector<FileFilter>& Filters) {
  DialogRequest r;
  r.Kind = Kind;
  r.Caption = r.Text = Title;
  std::string suffix;
  // QtFilterOf also reports a suffix, which a save dialog uses as the default extension.
  r.Fields["filter"] = QtFilterOf(Filters, &suffix);
  if (Kind == DialogKind::SaveFile) r.Fields["default-suffix"] = suffix;
  const DialogAnswer a = Ui().Dialogs->show(r);
  // A cancelled dialog gives an empty name, and the callers then do nothing.
  if (a.Result != mrOk) return {};
  return FieldOf(a.Fields, "filename.0");
}

}  // namespace

void TNySynEditFrame::SaveToFile() {
  const std::string name = AskFile(DialogKind::SaveFile, Utf8ToCp1250("Uložit"), SynEditSaveFilters(Extension_));
  // The file gets the same text as GetText, with its line joins.
  if (!name.empty()) nyStringToFile(name, GetText());
}

void TNySynEditFrame::OpenFromFile() {
  // The guard also holds when this is called directly, not just through the action that is
  // disabled when read-only.
  if (GetReadOnly()) return;
  const std::string name = AskFile(DialogKind::OpenFile, Utf8ToCp1250("Otevřít"), SynEditOpenFilters());
  if (!name.empty()) SetText(nyFileToString(name));
}

void TNySynEditFrame::MailText() {
  std::string subject;
  // The mail subject is the top-level window's title, and empty when the frame has no widget.
  if (QWidget* w = Widget()) subject = FromQt(w->window()->windowTitle());
  nyMail(subject, GetText(), "", "", "", "", "");
}

// The clipboard gets the same joined text that GetText returns.
void TNySynEditFrame::CopyToClipboard() { Ui().Clipboard->setText(GetText()); }

}  // namespace ny
