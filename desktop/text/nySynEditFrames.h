// nySynEditFrames: the text editor frame TNySynEditFrame, shared by the text
// dialog (nyTextEdits.h) and the script debugger window. A QPlainTextEdit
// with our own highlighters (Pascal, CSS, XML, HTML, SQL) chosen by a file
// extension, a gutter with line numbers that reports clicks, line colours
// for an execution line, marked lines and a profile, a status bar and six
// actions (numbers, gutter, save, open, e-mail, clipboard).
//
// Text is Windows-1250: it crosses to Qt only through ToQt/FromQt. The
// frame's text has CR LF line ends; the editor has lines.
//
// An owner window can take over an action's shortcut: it clears the
// frame's (SynEditSaveAction->SetShortCut(0)) and binds its own.
//
// The plain rules (highlighter by extension, save filter, profile colour,
// the text's line ends) build without Qt (nySynEditFrames.cpp); the widget
// is in nySynEditFrames_qt.cpp.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/frames/nyFrames.h"
#include "platform/core/Event.h"

class QPlainTextEdit;
class QRect;
class QSyntaxHighlighter;

namespace ny {

class TAction;
class TActionList;
struct FileFilter;

enum class TNyHighlighter { None, Pascal, Css, Xml, Html, Sql };

// ---- plain rules --------------------------------------------------------------------

// The highlighter of an extension, compared without case and unchanged: "PAS"
// and "NYS" Pascal, "CSS", "XML" and "XSL" XML, "HTM" and "HTML", "SQL";
// anything else (a dotted ".pas" too) none.
TNyHighlighter HighlighterOfExtension(const std::string& Ext);
// The highlighter's name ("Pascal", "CSS", "XML", "HTML", "SQL", '' for none).
const char* HighlighterName(TNyHighlighter H);

// The save dialog's filters for an extension: "Soubor typu EXT" (*.ext),
// then "Textový soubor (*.txt)" unless EXT is TXT, then all files; an empty
// extension counts as "TXT".
std::vector<FileFilter> SynEditSaveFilters(const std::string& Ext);
// The open dialog's one filter: all files.
std::vector<FileFilter> SynEditOpenFilters();

// The background of a profiled line, $00BBGGRR: Percent clamped to 0..100,
// v := Percent * 224 div 100, plus 31 when not 0; RGB(255, 255 - v, 255 - v).
std::uint32_t ProfileLineColor(int Percent);
constexpr std::uint32_t kExecutionLineColor = 0x000080;  // RGB(128, 0, 0)
constexpr std::uint32_t kMarkedLineColor = 0x6464FF;     // RGB(255, 100, 100)

// The lines of a text given to SetText: every CR removed, then split at LF.
// "a\r\nb\rc\n" gives "a", "bc" and a final empty line (the final break).
std::string SynEditStripCR(const std::string& S);
// The frame's text of the editor's plain text (LF line ends): CR LF.
std::string SynEditJoinCRLF(const std::string& LfText);

// ---- the frame ----------------------------------------------------------------------

struct TNyCaretXY {
  int X = 1;  // character, from 1
  int Y = 1;  // line, from 1
  bool operator==(const TNyCaretXY&) const = default;
};

using TNyLineProfileEvent = Event<void(TObject* Sender, int Line, int& Percent)>;
using TNyLineMarkEvent = Event<void(TObject* Sender, int Line, bool& Marked)>;
using TNyGutterClickEvent = Event<void(TObject* Sender, int Line)>;
using TNyNotifyEvent = Event<void(TObject* Sender)>;

class TNySynEditFrame : public TNyFrame {
  NY_CLASS(TNySynEditFrame)
 public:
  explicit TNySynEditFrame(TComponent* AOwner);
  ~TNySynEditFrame() override;

  // The whole text, lines joined with CR LF (a final line break kept).
  std::string GetText() const;
  // Removes every CR of S, replaces the lines and resets the execution line.
  // The current highlighter colours the whole text before SetText returns
  // (the lines are not laid out for it), so choose the extension first.
  void SetText(const std::string& S);

  TNyCaretXY GetCaretXY() const;
  // Moves the caret (clamped to the text) and scrolls it into view.
  void SetCaretXY(const TNyCaretXY& P);

  int GetExecutionLine() const { return ExecutionLine_; }
  // 0: none. Repaints the old and the new line when it changes.
  void SetExecutionLine(int Line);
  bool GetProfiled() const { return Profiled_; }
  // Profiled: OnLineProfile colours the lines (else OnLineMark); the
  // gutter's left offset becomes 17 (else 16).
  void SetProfiled(bool Value);
  bool GetReadOnly() const;
  void SetReadOnly(bool Value);
  bool GetWordWrap() const;
  void SetWordWrap(bool Value);
  std::string GetExtension() const { return Extension_; }
  // Chooses the highlighter and shows Ext upper-cased in status panel 3.
  void SetExtension(const std::string& Ext);
  TNyHighlighter Highlighter() const { return Highlighter_; }

  // The status bar's five panels: 0 row, 1 column, 2 INS/OVR, 3 the
  // extension, 4 RO/RW.
  void SetStatusText(int Panel, const std::string& Text);
  std::string StatusText(int Panel) const;

  // The gutter.
  bool GutterVisible() const;
  void SetGutterVisible(bool Value);
  bool LineNumbersVisible() const;
  void SetLineNumbersVisible(bool Value);
  // Whether line numbers are on screen: switched on and the gutter shown.
  bool NumbersShown() const;
  int GutterLeftOffset() const { return GutterLeftOffset_; }
  // The gutter's width in pixels (0 while hidden).
  int GutterWidth() const;

  // Repaints one line (from 1), e.g. when its mark or profile changed.
  void InvalidateLine(int Line);
  // Repaints every visible line.
  void InvalidateLines();

  QPlainTextEdit* Editor() const;
  // The highlighter in use, nullptr for none.
  QSyntaxHighlighter* SyntaxHighlighter() const;
  // A line's (from 1) rectangle in the editor's viewport; empty when the
  // line is not laid out on screen.
  QRect LineRect(int Line) const;

  // The frame's actions (in FrameActionList), named as their members.
  TActionList* FrameActionList = nullptr;
  TAction* SynEditShowNumbersAction = nullptr;
  TAction* SynEditShowGutterAction = nullptr;
  TAction* SynEditSaveAction = nullptr;
  TAction* SynEditOpenAction = nullptr;
  TAction* SynEditEmailAction = nullptr;
  TAction* SynEditClipboardAction = nullptr;

  TNyLineProfileEvent OnLineProfile;
  TNyLineMarkEvent OnLineMark;
  // The caret moved to another line or column.
  TNyNotifyEvent OnPositionChange;
  // A click in the gutter on a line (from 1); the debugger toggles breakpoints.
  TNyGutterClickEvent OnGutterClick;

  // The background of a line (from 1) as the editor paints it, $00BBGGRR;
  // false when the line has none of its own.
  bool LineBackground(int Line, std::uint32_t& Color, bool& WhiteText);

  // The status bar follows the editor's caret, insert mode and read-only
  // state (also called on each change by the editor).
  void StatusChanged();
  // Fires OnPositionChange when the caret is not where it was last seen.
  void CheckPosition();

  // The actions' work (also reachable without the actions).
  void SaveToFile();
  void OpenFromFile();
  void MailText();
  void CopyToClipboard();

  struct Impl;

 private:
  Impl* Q_ = nullptr;
  bool LastInsertMode_ = false;
  bool Profiled_ = false;
  int ExecutionLine_ = 0;
  TNyCaretXY LastPosition_{0, 0};
  std::string Extension_;
  TNyHighlighter Highlighter_ = TNyHighlighter::Pascal;
  int GutterLeftOffset_ = 12;
};

}  // namespace ny
