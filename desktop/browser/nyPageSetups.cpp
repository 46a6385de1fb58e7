/*
 * Moves the print page-setup values between the settings file and a name=value string list, takes
 * and puts back snapshots of the stored section, and turns a list into a printout layout. Every
 * call opens the settings file afresh through Store, so nothing is cached between calls.
 * ReadPageSetup and WritePageSetup treat the first four names as margins and the last two as
 * header and footer. SavePageSetup and RestorePageSetup treat all six alike. PrintSetupOf parses
 * the margins through Inches and expands the header and footer codes through ExpandPageSetupText.
 */
#include "desktop/browser/nyPageSetups.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "common/nyCommonSystem.h"
#include "platform/core/StringLists.h"
#include "platform/sys/SysSettings.h"

namespace ny {

namespace {

// The order matters: indexes 0 to 3 are the margins that the four-step loops take, 4 and 5 are
// header and footer, and TNyStoredPageSetup's arrays follow the same order.
constexpr const char* kNames[6] = {"margin_left", "margin_top", "margin_right", "margin_bottom", "header", "footer"};

// True for an empty string as well, since find_first_not_of then finds nothing.
bool Blank(const std::string& S) { return S.find_first_not_of(' ') == std::string::npos; }

IniSettings Store() { return IniSettings(nyProgramSettingsFile()); }

// A margin in inches; Default when it is not a number.
double Inches(const std::string& Text, double Default) {
  std::string t = Text;
  // A comma decimal separator is accepted, so "1,5" reads as 1.5.
  for (char& c : t)
    if (c == ',') c = '.';
  const char* b = t.c_str();
  char* e = nullptr;
  const double v = std::strtod(b, &e);
  // Nothing parsed, a negative value or one above 20 falls back: "abc" and "25" both give Default.
  // Text after a number is ignored, so "2in" gives 2.
  if (e == b || v < 0 || v > 20) return Default;
  return v;
}

}  // namespace

void ReadPageSetup(TStrings& List) {
  const IniSettings S = Store();
  for (int i = 0; i < 4; ++i) {
    const std::string v = S.Read(kPageSetupSection, kNames[i]);
    if (!v.empty()) List.SetValue(kNames[i], v);
  }
  const std::string header = S.Read(kPageSetupSection, "header");
  // An all-blank header is kept as a single space, so the line stays in List instead of being
  // taken as empty.
  if (!header.empty()) List.SetValue("header", Blank(header) ? " " : header);
  const std::string footer = S.Read(kPageSetupSection, "footer");
  if (Blank(footer)) {
    const std::int32_t i = List.IndexOfName("footer");
    if (i >= 0) List.Delete(i);
  } else {
    List.SetValue("footer", footer);
  }
}

void WritePageSetup(TStrings& List) {
  // One replacement of the settings file for all six.
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  for (int i = 0; i < 4; ++i) {
    const std::string v = List.GetValue(kNames[i]);
    if (!v.empty()) changes.emplace_back(kNames[i], v);
  }
  for (const char* name : {"header", "footer"}) {
    const std::string v = List.GetValue(name);
    // Header and footer are always written, blank ones as an empty string, so a cleared one
    // overwrites the stored text.
    changes.emplace_back(name, Blank(v) ? std::string() : v);
  }
  Store().Apply(kPageSetupSection, changes);
}

TNyStoredPageSetup SavePageSetup() {
  const IniSettings S = Store();
  TNyStoredPageSetup r;
  for (int i = 0; i < 6; ++i) {
    r.Present[i] = S.Has(kPageSetupSection, kNames[i]);
    // Value is read only when the name is present, so an absent name keeps an empty Value and
    // Present false.
    if (r.Present[i]) r.Value[i] = S.Read(kPageSetupSection, kNames[i]);
  }
  return r;
}

void RestorePageSetup(const TNyStoredPageSetup& Saved) {
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  for (int i = 0; i < 6; ++i)
    changes.emplace_back(kNames[i], Saved.Present[i] ? std::optional<std::string>(Saved.Value[i]) : std::nullopt);
  Store().Apply(kPageSetupSection, changes);
}

std::string ExpandPageSetupText(const std::string& Text, const std::string& Title, const std::string& Url) {
  std::string out;
  int parts = 1;
  // The clock is read once per call, so every date and time code in one text shows the same
  // moment.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  for (std::size_t i = 0; i < Text.size(); ++i) {
    // A lone '&' at the very end of the text is copied as it is.
    if (Text[i] != '&' || i + 1 >= Text.size()) {
      out += Text[i];
      continue;
    }
    const char c = Text[++i];
    switch (c) {
      case 'w': out += Title; break;
      case 'u': out += Url; break;
      case 'd':
        std::strftime(buf, sizeof buf, "%d.%m.%Y", &tm);
        out += buf;
        break;
      case 'D':
        std::strftime(buf, sizeof buf, "%d. %m. %Y", &tm);
        out += buf;
        break;
      case 't':
      case 'T':
        std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
        out += buf;
        break;
      case '&': out += '&'; break;
      case 'b':
        // At most two tabs are emitted, giving left, centre and right parts; any further "&b" is
        // dropped, so "a&bb&bc&bd" gives "a\tb\tcd".
        if (parts < 3) {
          out += '\t';
          ++parts;
        }
        break;
      case 'p':
      case 'P': break;
      // An unknown code stays in the text with its '&', e.g. "&x".
      default:
        out += '&';
        out += c;
    }
  }
  // A text that expands only to spaces and tabs, such as "&p" or "&b", gives an empty string.
  if (out.find_first_not_of(" \t") == std::string::npos) return {};
  return out;
}

PagePrintSetup PrintSetupOf(TStrings& List, const std::string& Title, const std::string& Url) {
  PagePrintSetup r;
  // Each margin starts at the default already in r and keeps it when the list value is missing or
  // unreadable.
  r.MarginLeft = Inches(List.GetValue("margin_left"), r.MarginLeft);
  r.MarginTop = Inches(List.GetValue("margin_top"), r.MarginTop);
  r.MarginRight = Inches(List.GetValue("margin_right"), r.MarginRight);
  r.MarginBottom = Inches(List.GetValue("margin_bottom"), r.MarginBottom);
  r.Header = ExpandPageSetupText(List.GetValue("header"), Title, Url);
  r.Footer = ExpandPageSetupText(List.GetValue("footer"), Title, Url);
  return r;
}

}  // namespace ny
