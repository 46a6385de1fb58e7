// nyPageSetups: the print page-setup values of the browser frames. They live
// in the program's settings file, section "PageSetup", under the names
// "margin_left", "margin_top", "margin_right", "margin_bottom" (inches),
// "header" and "footer". A page-setup list is a string list of
// name=value lines with those names.
#pragma once

#include <string>

#include "platform/html/PageView.h"

namespace ny {

class TStrings;

inline constexpr const char* kPageSetupSection = "PageSetup";

// Into List: each margin stored non-empty becomes List's value (others
// leave List as it is); a stored header that is not empty becomes List's
// "header" (" " when it is all blanks), an empty or missing one leaves the
// line; "footer" takes the stored value, and an empty, missing or blank one
// removes the line.
void ReadPageSetup(TStrings& List);
// From List: each margin whose value is not empty; "header" and "footer"
// always (List's value, '' when it is empty or blank). Raises when the
// settings file cannot be written.
void WritePageSetup(TStrings& List);

// The stored page-setup values exactly as they are, to be put back
// (a name that was not there is removed again).
struct TNyStoredPageSetup {
  std::string Value[6];
  bool Present[6] = {};
};
TNyStoredPageSetup SavePageSetup();
void RestorePageSetup(const TNyStoredPageSetup& Saved);

// The printout's layout from a page-setup list: margins in inches (a
// missing or unreadable one keeps the default 0.75), the header and footer
// with their codes replaced: "&w" the title, "&u" the address, "&d" the
// date, "&t" the time, "&&" an "&", "&b" starts the next part (centre, then
// right: TAB in the answer); "&p" and "&P" (page numbers) give ''.
PagePrintSetup PrintSetupOf(TStrings& List, const std::string& Title, const std::string& Url);
std::string ExpandPageSetupText(const std::string& Text, const std::string& Title, const std::string& Url);

}  // namespace ny
