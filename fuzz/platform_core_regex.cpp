// The regular-expression matcher on hostile expressions and texts: the first
// byte picks the modifiers, the expression runs up to the first NUL, the rest
// is the input. Nothing may crash or hang; bad expressions and searches past
// the limits raise ERegExpr.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/RegexMatcher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 1 || Size > 4096) return 0;
  const std::uint8_t flags = Data[0];
  std::string_view rest(reinterpret_cast<const char*>(Data + 1), Size - 1);
  const std::size_t nul = rest.find('\0');
  const std::string_view expression = rest.substr(0, nul);
  const std::string_view input = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  (void)ny::RegExprSubExpressions(expression, flags & 1);
  ny::TRegExpr r;
  const char letters[] = "xigsmr";
  for (int i = 0; i < 6; ++i) r.SetModifier(letters[i], (flags >> i) & 1);
  r.SetExpression(expression);
  try {
    int steps = 0;
    for (bool found = r.Exec(input); found && steps < 32; found = r.ExecNext(), ++steps) {
      for (int g = 0; g <= r.SubExprMatchCount(); ++g)
        if (r.MatchPos(g) > 0 && r.Match(g).size() != static_cast<std::size_t>(r.MatchLen(g))) __builtin_trap();
      (void)r.Substitute(expression);
    }
    (void)r.ExecPos(static_cast<int>(flags) % 8);
  } catch (const ny::ERegExpr&) {
  }
  return 0;
}
