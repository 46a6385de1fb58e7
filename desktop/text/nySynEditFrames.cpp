/*
 * Implements the editor frame's rules that need no Qt: picking a highlighter from an extension and
 * naming it, building the file dialog filters, deriving a profiled line's background, and
 * converting between CR LF text and the editor's LF-only text. Each function depends only on its
 * arguments.
 */
#include "desktop/text/nySynEditFrames.h"

#include <algorithm>

#include "common/nyCommonText.h"
#include "desktop/dialogs/nyDlgs.h"
#include "platform/text/Cp1250.h"

namespace ny {

TNyHighlighter HighlighterOfExtension(const std::string& Ext) {
  // Upper-cased once so the comparisons ignore case; a leading dot is kept, so ".pas" gives None.
  const std::string e = nyUpperCase(Ext);
  if (e == "PAS" || e == "NYS") return TNyHighlighter::Pascal;
  if (e == "CSS") return TNyHighlighter::Css;
  if (e == "XML" || e == "XSL") return TNyHighlighter::Xml;
  if (e == "HTM" || e == "HTML") return TNyHighlighter::Html;
  if (e == "SQL") return TNyHighlighter::Sql;
  return TNyHighlighter::None;
}

const char* HighlighterName(TNyHighlighter H) {
  switch (H) {
    case TNyHighlighter::Pascal: return "Pascal";
    case TNyHighlighter::Css: return "CSS";
    case TNyHighlighter::Xml: return "XML";
    case TNyHighlighter::Html: return "HTML";
    case TNyHighlighter::Sql: return "SQL";
    case TNyHighlighter::None: break;
  }
  return "";
}

std::vector<FileFilter> SynEditSaveFilters(const std::string& Ext) {
  std::string upper = nyUpperCase(Ext);
  if (upper.empty()) upper = "TXT";
  // For example "sql" gives "Soubor typu SQL" with "*.sql", then the text-file filter, then all
  // files.
  std::vector<FileFilter> out{{"Soubor typu " + upper, "*." + nyLowerCase(upper)}};
  if (upper != "TXT") out.push_back({std::string("Textový soubor"_cp), "*.txt"});
  out.push_back({std::string("Všechny soubory"_cp), "*.*"});
  return out;
}

std::vector<FileFilter> SynEditOpenFilters() { return {{std::string("Všechny soubory"_cp), "*.*"}}; }

std::uint32_t ProfileLineColor(int Percent) {
  const int p = std::clamp(Percent, 0, 100);
  // For example Percent 50: v = 112, plus 31 = 143, so green and blue are 112. Percent 100 gives
  // 224 + 31 = 255, so they are 0. Percent 0 stays white.
  int v = p * 224 / 100;
  if (v != 0) v += 31;
  const std::uint32_t gb = static_cast<std::uint32_t>(255 - v);
  // The low byte is red in $00BBGGRR, so red always stays 255.
  return 0xFFu | (gb << 8) | (gb << 16);
}

std::string SynEditStripCR(const std::string& S) {
  std::string out;
  out.reserve(S.size());
  for (char c : S)
    if (c != '\r') out += c;
  return out;
}

std::string SynEditJoinCRLF(const std::string& LfText) {
  std::string out;
  out.reserve(LfText.size() + LfText.size() / 32);
  for (char c : LfText) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace ny
