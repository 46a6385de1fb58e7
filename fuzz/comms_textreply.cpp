// The text protocol's reply rules fed arbitrary replies: the first record
// never holds the record end, the lines of a record hold no line break and
// none is empty or a comment, and the records together are no longer than
// the reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "comms/nyNets.h"
#include "comms/nySimpleMails.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view reply(reinterpret_cast<const char*>(Data), Size);
  const std::string first = ny::KurimoTextFirstRecord(reply);
  if (first.find("\r\n.\r\n") != std::string::npos) __builtin_trap();
  for (const std::string& line : ny::KurimoTextLines(first)) {
    if (line.empty() || line[0] == '#') __builtin_trap();
    if (line.find('\n') != std::string::npos) __builtin_trap();
  }
  std::size_t total = 0;
  for (const std::string& r : ny::KurimoTextRecords(reply)) total += r.size();
  if (total > reply.size()) __builtin_trap();
  // The mail's conversion keeps the length and leaves no byte of 0x80-0x9F
  // (ISO-8859-2's control codes).
  const std::string iso = ny::MailWin1250ToIso88592(reply);
  if (iso.size() != reply.size()) __builtin_trap();
  for (unsigned char c : iso)
    if (c >= 0x80 && c < 0xA0) __builtin_trap();
  return 0;
}
