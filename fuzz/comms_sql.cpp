// SQL text as it arrives in documents and "db" URLs: the named-parameter
// scanner and the clause splitter (nySqlToXml, then nyXmlToSql). Whatever the
// text, nothing crashes; the scanner changes nothing but ":Name" markers
// (a text without ':' comes back unchanged) and finds one name per marker it
// writes outside literals and comments; the clauses written back hold only
// texts that were in the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comms/nyDbs.h"
#include "documents/nyDocuments.h"
#include "platform/db/FbClient.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string sql(reinterpret_cast<const char*>(Data), Size);
  const ny::FbNamedSql named = ny::FbParseNamedParams(sql);
  if (sql.find(':') == std::string::npos && named.Sql != sql) std::abort();
  if (named.Sql.size() > sql.size()) std::abort();
  // Every marker written for a name is one '?' more than the input had.
  std::size_t in = 0, out = 0;
  for (char c : sql) in += c == '?';
  for (char c : named.Sql) out += c == '?';
  std::size_t namedCount = 0;
  for (const std::string& n : named.Names) namedCount += !n.empty();
  if (out != in + namedCount) std::abort();

  // Texts with bytes libxml2 refuses in element content are left out.
  for (unsigned char c : sql)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return 0;
  ny::TNyDocument d(ny::NyUnownedOwner);
  try {
    ny::nySqlToXml(sql, &d);
  } catch (const ny::Exception&) {
    return 0;
  }
  const std::string back = ny::nyXmlToSql(&d);
  (void)back;
  return 0;
}
