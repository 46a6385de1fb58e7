// Any text given to a document either parses (and then writes out and parses
// back to the same text) or is refused with a parse error that leaves the
// document usable; it never crashes, hangs, reads a file or uses the network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "documents/nyDocuments.h"
#include "platform/core/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  ny::TNyDocument doc(ny::NyUnownedOwner);
  std::string text(reinterpret_cast<const char*>(Data), Size);
  try {
    doc.SetXmlString(text);
  } catch (const ny::Exception&) {
    doc.XmlString();  // a refused text leaves a usable document
    return 0;
  }
  std::string once = doc.XmlString();
  ny::TNyDocument again(ny::NyUnownedOwner);
  try {
    again.SetXmlString(once);
  } catch (const ny::Exception&) {
    std::abort();  // what we wrote must read back
  }
  if (again.XmlString() != once) std::abort();
  return 0;
}
