// What the messaging object takes from the network, fed as it arrives: a
// discovery reply (first byte even) or a text-protocol reply turned into
// response elements (first byte odd). Whatever arrives, nothing crashes; a
// listed host is only a host name with an optional port; records never hold
// their separator; lines never hold a line break or begin with "#"; escaped
// text holds no line break; and the elements made are well-formed names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "comms/nyNets.h"
#include "documents/nyDocuments.h"

namespace {

void Check(bool Ok) {
  if (!Ok) std::abort();
}

void Discovery(std::string_view Data) {
  const std::string host = ny::ParseDiscoveryReply(Data);
  if (host.empty()) return;
  Check(Data.size() <= ny::kDiscoveryMaxReply);
  const std::size_t colon = host.find(':');
  const std::string name = host.substr(0, colon);
  Check(!name.empty() && name.size() <= 253);
  for (unsigned char c : name) Check(std::isalnum(c) || c == '.' || c == '-' || c == '_');
  if (colon != std::string::npos) {
    const std::string port = host.substr(colon + 1);
    Check(!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos);
    const int p = std::stoi(port);
    Check(p >= 1 && p <= 65535 && port != ny::DiscoveryPort);
  }
}

void Records(std::string_view Data, bool LowerNames, bool Reversal) {
  for (const std::string& r : ny::KurimoTextRecords(Data)) {
    Check(r.find("\r\n.\r\n") == std::string::npos);
    for (const std::string& l : ny::KurimoTextLines(r)) {
      Check(!l.empty() && l[0] != '#' && l.find('\n') == std::string::npos);
      Check(ny::EscapeLineBreaks(ny::UnescapeLineBreaks(l)).find_first_of("\r\n") == std::string::npos);
    }
  }
  static ny::TNyDocument* response = new ny::TNyDocument(ny::NyUnownedOwner);
  response->SetXmlString("<response/>");
  ny::KurimoRecordsToDocument(Data, response, "record", LowerNames, Reversal);
  // What was made reads back as a document.
  ny::TNyDocument again(ny::NyUnownedOwner);
  again.SetXmlString(response->XmlString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  if (Data[0] % 2 == 0) Discovery(input);
  else Records(input, Data[0] & 2, Data[0] & 4);
  return 0;
}
