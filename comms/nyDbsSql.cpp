// SQL text to clause elements and back (nySqlToXml, nyXmlToSql).
#include <cctype>

#include "comms/nyDbs.h"
#include "common/nyCommonText.h"
#include "documents/nyDocuments.h"
#include "documents/nyXml.h"
#include "platform/core/Exceptions.h"

namespace ny {

namespace {

// Letters, digits, '_', '$' and every byte from 0x80 up count as part of a word, so "where" inside
// "nowhere" or "where_x" is not a keyword.
bool IsWordByte(char C) {
  const auto u = static_cast<unsigned char>(C);
  return std::isalnum(u) || C == '_' || C == '$' || u >= 0x80;
}

// The cast to unsigned char keeps tolower defined for bytes above 0x7F. Keywords are given in
// lower case, so matching ignores case.
char Fold(char C) { return static_cast<char>(std::tolower(static_cast<unsigned char>(C))); }

// Where Keyword (lower case; a blank in it matches any run of blanks)
// begins in Q as a whole word outside '...' and "..." literals, and where
// it ends; npos when it is not there.
std::size_t FindKeyword(const std::string& Q, std::string_view Keyword, std::size_t& End) {
  // Holds the opening quote while inside a literal and 0 outside one; only the same quote
  // character ends the literal.
  char quote = 0;
  for (std::size_t i = 0; i < Q.size(); ++i) {
    const char c = Q[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    // A match may only start at a word boundary.
    if (i > 0 && IsWordByte(Q[i - 1])) continue;
    std::size_t j = i, k = 0;
    while (k < Keyword.size() && j < Q.size()) {
      // A blank in Keyword needs at least one whitespace byte and then eats all that follow, so
      // "ORDER \t BY" matches "order by".
      if (Keyword[k] == ' ') {
        if (!std::isspace(static_cast<unsigned char>(Q[j]))) break;
        while (j < Q.size() && std::isspace(static_cast<unsigned char>(Q[j]))) ++j;
        ++k;
      } else if (Fold(Q[j]) == Keyword[k]) {
        ++j;
        ++k;
      } else {
        break;
      }
    }
    // The keyword must also end at a word boundary: "order byx" fails. End is set just past the
    // last matched byte.
    if (k == Keyword.size() && (j >= Q.size() || !IsWordByte(Q[j]))) {
      End = j;
      return i;
    }
  }
  return std::string::npos;
}

}  // namespace

void nySqlToXml(const std::string& q, TNyDocument* d) {
  if (!d) throw Exception("No document given");
  // Taken from the end: each clause is cut off the text once it is written.
  static constexpr std::pair<std::string_view, const char*> kClauses[] = {
      {"order by", "order"}, {"having", "having"}, {"where", "where"}, {"from", "from"}, {"select", "select"}};
  std::string rest = q;
  for (const auto& [keyword, element] : kClauses) {
    std::size_t end = 0;
    const std::size_t at = FindKeyword(rest, keyword, end);
    if (at == std::string::npos) continue;
    {
      TNyCursorScope clause(d, TNyCursorEntry::New, element);
      // The braces end the clause's cursor scope before the next keyword is searched.
      d->SetXValue(nyTrim(rest.substr(end)));
    }
    // Removes the keyword and everything after it. Text before "select" is never written.
    rest.erase(at);
  }
}

std::string nyXmlToSql(TNyDocument* d) {
  if (!d) throw Exception("No document given");
  std::vector<std::string> select, from, where, having, order;
  xmlNodePtr node = d->CurrentNode();
  // Child elements with other names are ignored. Several elements with the same name are all
  // joined.
  for (xmlNodePtr e = node ? xml::FirstChildElement(node) : nullptr; e; e = xml::NextElement(e)) {
    const std::string name = xml::NodeName(e);
    const std::string text = xml::TextCp(e);
    if (name == "select") select.push_back(text);
    else if (name == "from") from.push_back(text);
    else if (name == "where") where.push_back(text);
    else if (name == "having") having.push_back(text);
    else if (name == "order") order.push_back(text);
  }
  auto join = [](const std::vector<std::string>& Parts, const char* Before, const char* Between, const char* After) {
    // An absent clause adds nothing, not even its keyword.
    if (Parts.empty()) return std::string();
    std::string out = Before;
    for (std::size_t i = 0; i < Parts.size(); ++i) {
      if (i) out += Between;
      out += Parts[i];
    }
    return out + After;
  };
  // Where elements "a=1" and "b=2" give " where (a=1) and (b=2)". The clause order is fixed
  // whatever the element order, and the result starts with a blank.
  return join(select, " select ", ",", "") + join(from, " from ", ", ", "") + join(where, " where (", ") and (", ")") +
         join(having, " having (", ") and (", ")") + join(order, " order by ", ", ", "");
}

}  // namespace ny
