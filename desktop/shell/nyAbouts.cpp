/*
 * Holds the application's information texts in one static record and expands "$(name)" macros in a
 * text. The names are year, user and computer, matched regardless of case, and any other name
 * expands to nothing. Only the original text is scanned, so a macro value is never expanded again.
 */
#include "desktop/shell/nyAbouts.h"

#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"

namespace ny {

namespace {
TNyAppInfo& Info() {
  static TNyAppInfo info;
  return info;
}

std::string MacroValue(const std::string& Name) {
  if (AnsiSameText(Name, "year")) {
    std::string y = std::to_string(CurrentClock().localNow().Year);
    // The year is padded to four digits with leading zeros, so year 987 gives "0987".
    return std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
  }
  if (AnsiSameText(Name, "user")) return nyUserName();
  if (AnsiSameText(Name, "computer")) return nyComputerName();
  // Unknown names, and the empty name of "$()", give an empty string, so the macro simply
  // disappears.
  return {};
}
}  // namespace

const TNyAppInfo& AppInfo() { return Info(); }

// The values are not scanned again, so an expansion never recurses.
std::string ExpandInfoMacros(const std::string& Text) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = Text.find("$(", pos);
    if (open == std::string::npos) {
      out.append(Text, pos, std::string::npos);
      return out;
    }
    out.append(Text, pos, open - pos);
    const std::size_t start = open + 2;
    const std::size_t close = Text.find(')', start);
    // An unclosed "$(" takes the rest of the text as its name: "a$(user" gives "a" followed by the
    // user name.
    if (close == std::string::npos) {
      out += MacroValue(Text.substr(start));
      return out;
    }
    out += MacroValue(Text.substr(start, close - start));
    // Scanning resumes after the ')' in the original text: "x$(foo)y" gives "xy".
    pos = close + 1;
  }
}

// Sets the texts; the Qt half refreshes an open splash.
void SetAppInfoTexts(const TNyAppInfo& Texts) { Info() = Texts; }

}  // namespace ny
