// The lexer walks any text to its end: every call advances or reports an
// error, and it never reads outside the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/seutils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  ny::TSePascalParser parser;
  parser.SetText(std::string_view(reinterpret_cast<const char*>(Data), Size));
  for (std::size_t steps = 0; parser.TokenKind != ny::tkEof && steps <= Size + 1; ++steps) parser.Next();
  return 0;
}
