// Texts in the user's locale order without regard to case (Czech: "ch" after
// "h", "č" after "c"; accents count, case does not), through ICU's "cs"
// collator. Without ICU data the Windows-1250 upper-case forms are compared.
#pragma once

#include <string>
#include <string_view>

namespace ny {

// <0, 0, >0.
int LocaleCompareText(std::string_view A, std::string_view B);
// A key whose byte order (std::string comparison) is that order.
std::string LocaleCollationKey(std::string_view Text);

}  // namespace ny
