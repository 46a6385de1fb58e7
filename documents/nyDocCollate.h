// Comparison of texts in the user's locale order without regard to case
// (Czech: "ch" after "h", "č" after "c"), through ICU's collator.
#pragma once

#include <string>
#include <string_view>

namespace ny {

// A key whose byte order (std::string comparison) is the locale order of
// the Windows-1250 text, case ignored.
std::string DocCollationKey(std::string_view Text);
// <0, 0, >0 in that order.
int DocCompareText(std::string_view A, std::string_view B);

}  // namespace ny
