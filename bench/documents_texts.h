// Document texts shared by the document benchmarks.
#pragma once

#include <string>

namespace ny::bench {

// 10 000 elements: 2 500 items with an id, a name and a value.
inline std::string TenThousandText() {
  std::string s = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<r>";
  for (int i = 0; i < 2500; ++i)
    s += "<item><id>" + std::to_string(i) + "</id><name>n" + std::to_string(i) + "</name><v>" +
         std::to_string(i * 2) + "</v></item>";
  s += "</r>";
  return s;
}

}  // namespace ny::bench
