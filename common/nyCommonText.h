// Text routines of the common unit: case, trimming and comparison, Czech
// diacritics, identifiers, markup and blank normalisation, previews, tokens
// of separated lists, "$(name)" macros, URL query decoding and the mapping
// between character positions and rows and columns. Text is Windows-1250;
// "blank-trimmed" means without leading and trailing bytes 0..32; "without
// regard to case" uses the Windows-1250 case tables.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace ny {

std::string nyLowerCase(std::string_view S);
std::string nyUpperCase(std::string_view S);
// S without leading and trailing bytes 0..32.
std::string nyTrim(std::string_view S);
// The same, as a view into S.
std::string_view nyTrimView(std::string_view S);
// The first (last) Length(Mask) characters of S equal Mask without regard to
// case; an empty Mask always matches.
bool nyStartsWith(std::string_view S, std::string_view Mask);
bool nyEndsWith(std::string_view S, std::string_view Mask);
// Every occurrence of S2 in S1 (found without regard to case) replaced by S3.
std::string nyReplaceText(std::string_view S1, std::string_view S2, std::string_view S3);

// Czech letters to plain ones (Č to C, ů to u ...); other bytes unchanged.
char nyUnCzechChar(char C);
std::string nyUnCzech(std::string_view S);
// Letters and digits kept (Czech letters made plain), every other run of
// characters one "_", blank-trimmed.
std::string nyMakeIdentifier(std::string_view S);
// Every "<...>" becomes one blank; a ">" outside one is dropped. An
// unclosed "<" and what follows it stay as they are.
std::string nyUnTag(std::string_view S);
// Blank-trimmed, line breaks and control characters as blanks, runs of
// blanks as one, no blank before ",", ")", "]", ";", "(" or "[" nor after
// "(" or "[", no repeated commas, no "." before ";", no final comma.
std::string nyNormalizeSpaces(std::string_view S);
// The first blank of every run kept, every further blank, and a blank right
// after a line feed, made a non-breaking space (160).
std::string nyAdjustSpaces(std::string_view S);
// A one-line preview: blank-trimmed; with MaxLength > 0 every line break
// becomes the pilcrow (182), with MaxLength <= 0 line breaks stay (as
// blanks) and |MaxLength| is the limit; control characters as blanks, runs
// of blanks as one; a longer text is cut to MaxLength - 3 characters + "...".
std::string nyStringPreview(std::string_view S, int MaxLength);
std::string nyStripCR(std::string_view S);
// UTF-8 to Windows-1250 (characters outside the code page become "?").
std::string nyUtf8ToAnsi(std::string_view S);

// The blank-trimmed text before the first Separator; S loses that text and
// the separator. Without a separator the whole S is the token and S becomes
// empty.
std::string nyNextToken(std::string& S, char Separator);
// The value of the first ";"-separated, blank-trimmed part of S that begins
// with Name + "=" (case-sensitive); empty when none.
std::string nySemicolonValue(std::string_view Name, std::string_view S);
// Clears List and adds every blank-trimmed, non-empty ";"-separated part.
void nySplitToStrings(std::string_view Text, std::vector<std::string>& List);

// Replaces every "$(name)" by the value of the first "name=value" line of
// Rules with that name (names compared without regard to case); values are
// expanded again. An unknown name is kept as "$(name)" when KeepUnknown is
// true, else dropped; a "$(" without ")" takes the rest of the text as the
// name. Values nest at most nyMacroDepthLimit deep and at most
// nyMacroExpansionLimit values are inserted in all; a reference beyond
// either limit stays as written, so a rule that refers to itself ends.
constexpr int nyMacroDepthLimit = 32;
constexpr int nyMacroExpansionLimit = 100000;
std::string nyExpandMacros(std::string_view S, const std::vector<std::string>& Rules, bool KeepUnknown);
std::string nySubstitute(std::string_view S, const std::vector<std::string>& Rules);

// Clears List and adds the URL-decoded "&"-separated parts of Query; an
// empty Query adds one empty line; the empty part after a final "&" is not
// added.
void nyDecodeQuery(std::string_view Query, std::vector<std::string>& List);
// "%" and two hexadecimal digits become that byte, "+" a blank.
std::string nyUrlDecode(std::string_view S);
// Hexadecimal digits in any case; a character outside 0..9, A..F counts as
// -1 (no error). Wraps at 32 bits.
std::int32_t nyHexToInt(std::string_view S);
std::string nyNonEmpty(const std::string& A, const std::string& B);
// Everything from the stream's current position to its end.
std::string nyStreamToString(std::istream& Stream);

// A place in a text: column X and row Y, both from 1.
struct TTextPoint {
  int X = 1;
  int Y = 1;
  friend bool operator==(const TTextPoint&, const TTextPoint&) = default;
};
// Row and column of the place after the first Pos characters (Pos cut to
// the text; below 1 gives row 1, column 1). A line feed starts a new row.
void nyPosToRowCol(std::string_view Text, int Pos, int& Row, int& Col);
TTextPoint nyPosToPoint(std::string_view Text, int Pos);
// The inverse of nyPosToPoint: the position whose place is (column, row).
// A column beyond its row's end is cut to the row's end; a row beyond the
// text gives the text's length.
int nyRowColToPos(std::string_view Text, TTextPoint Point);

}  // namespace ny
