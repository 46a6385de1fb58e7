/*
 * Escapes text one byte at a time. ReferenceFor decides, for each character and set, whether a
 * reference replaces it. AppendMarkupEscaped appends the result to a caller's buffer, and
 * MarkupEscape wraps that to return a new string.
 */
#include "platform/text/Markup.h"

namespace ny {

namespace {

// The reference for C in Set, nullptr when C stands as it is.
const char* ReferenceFor(char C, MarkupSet Set) {
  // '&' is replaced in every set. TAB, LF and CR are replaced only in AttributeKeepingSpace, and
  // the single quote only in Any (as &#39;) and AnyXml (as &apos;).
  switch (C) {
    case '&': return "&amp;";
    case '<': return Set == MarkupSet::HtmlAttribute ? nullptr : "&lt;";
    case '>': return Set == MarkupSet::HtmlAttribute ? nullptr : "&gt;";
    case '"': return Set == MarkupSet::Text ? nullptr : "&quot;";
    case '\'':
      if (Set == MarkupSet::Any) return "&#39;";
      return Set == MarkupSet::AnyXml ? "&apos;" : nullptr;
    case '\t': return Set == MarkupSet::AttributeKeepingSpace ? "&#9;" : nullptr;
    case '\n': return Set == MarkupSet::AttributeKeepingSpace ? "&#10;" : nullptr;
    case '\r': return Set == MarkupSet::AttributeKeepingSpace ? "&#13;" : nullptr;
    default: return nullptr;
  }
}

}  // namespace

void AppendMarkupEscaped(std::string& Out, std::string_view S, MarkupSet Set) {
  for (char c : S) {
    if (const char* r = ReferenceFor(c, Set))
      Out += r;
    else
      Out += c;
  }
}

std::string MarkupEscape(std::string_view S, MarkupSet Set) {
  std::string out;
  out.reserve(S.size());
  AppendMarkupEscaped(out, S, Set);
  return out;
}

}  // namespace ny
