// Version information: the program file's version record and the system's
// version. The build embeds the record (the project's name, company and
// version) in every program that links the common unit, as the ELF section
// "ny_version": pairs of a name and a value, each ended by a zero byte.
#pragma once

#include <cstdint>
#include <string>

namespace ny {

class TVersionInfo {
 public:
  // Reads the record of FileName ('' the running program file, argument 0)
  // and the kernel's version. A file without a record (or one that cannot be
  // read) raises "Cannot obtain versio info about " + name + " [" + the
  // system's error number + "]".
  explicit TVersionInfo(const std::string& FileName = std::string());

  // The value stored under Name in the record; '' when missing.
  std::string Query(const std::string& Name) const;
  // FileVersion cut before its second "." ("1.8.0.2" gives "1.8"); the whole
  // text when it has fewer than two points.
  static std::string ShortVersionOf(const std::string& FileVersion);

  std::string Buffer;                    // the raw record
  std::string LanguageKey = "040504E2";  // Czech, Windows-1250
  int Major = 0, Minor = 0, Build = 0;   // the kernel's release numbers
  std::string ServicePack;               // the kernel's release text
  std::uint8_t Platform = 2;             // the NT family's identifier, as scripts expect
  std::string Project, CompanyName, FileVersion, ShortVersion;
};

// The running program's FileVersion.
std::string nyVersion();

}  // namespace ny
