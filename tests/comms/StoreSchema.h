// The stores' test schema (tests/comms/sql/stores.sql, its path given by
// the source folder NY_SOURCE_DIR): run statement by statement on an attachment,
// with isql's "set term" for the triggers.
#pragma once

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/db/FbClient.h"

namespace ny::test {

inline std::string StoreSchemaPath() { return std::string(NY_SOURCE_DIR) + "/tests/comms/sql/stores.sql"; }

// Runs every statement of the script and commits.
inline void RunSqlScript(FbAttachment& A, const std::string& Path) {
  std::ifstream in(Path);
  if (!in) throw Exception("Cannot read " + Path);
  std::string text, line;
  while (std::getline(in, line)) {
    const std::size_t dash = line.find("--");
    if (dash != std::string::npos) line.erase(dash);
    text += line + "\n";
  }
  std::string term = ";";
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find(term, at);
    if (end == std::string::npos) break;
    std::string stmt = text.substr(at, end - at);
    at = end + term.size();
    const std::size_t b = stmt.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) continue;
    stmt = stmt.substr(b);
    std::string lower;
    for (char c : stmt.substr(0, 9)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "set term ") {
      std::istringstream words(stmt.substr(9));
      words >> term;
      continue;
    }
    A.Execute(stmt);
  }
  A.Commit();
}

// A new database file at Path holding the stores' tables.
inline void CreateStoreDatabase(const std::string& Path) {
  FbAttachment maker;
  maker.Create({Path, "SYSDBA", "", ""});
  RunSqlScript(maker, StoreSchemaPath());
}

}  // namespace ny::test
