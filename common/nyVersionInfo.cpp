/*
 * Reads the version record that the build places in the program file's ELF section, together with
 * the kernel's release, into a TVersionInfo. The constructor loads the raw section into Buffer
 * first and then fills the named fields through Query. Query therefore works on whatever Buffer
 * holds, and a caller may also use it for names other than the three read here.
 */
#include "common/nyVersionInfo.h"

#include <cerrno>

#include "common/nyCommonSwitches.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileSystem.h"

#ifndef NY_PROJECT_NAME
// These are defaults for a build that does not pass these macros; the record below is assembled
// from them when the program is compiled.
#define NY_PROJECT_NAME "raZorure"
#endif
#ifndef NY_PROJECT_VERSION
#define NY_PROJECT_VERSION "0.0.0.0"
#endif
#ifndef NY_COMPANY_NAME
#define NY_COMPANY_NAME "Corvane"
#endif

namespace ny {

namespace {
constexpr const char* kSection = "ny_version";

// The record of this build, kept in its own section of the program file.
[[gnu::used, gnu::section("ny_version")]] const char kVersionRecord[] =
    "Project\0" NY_PROJECT_NAME "\0CompanyName\0" NY_COMPANY_NAME "\0FileVersion\0" NY_PROJECT_VERSION "\0";
}  // namespace

TVersionInfo::TVersionInfo(const std::string& FileName) {
  const OsVersion os = FsOsVersion();
  Major = os.Major;
  Minor = os.Minor;
  // Only the low 16 bits of the kernel's build number are kept.
  Build = os.Build & 0xFFFF;
  ServicePack = os.Release;
  std::string name = FileName;
  // An empty name falls back to argument 0, and to the running executable's path when the program
  // has no argument.
  if (name.empty()) name = nyParamCount() > 0 ? nyParamItem(0) : FsSelfExe();
  int err = FsReadElfSection(name, kSection, Buffer);
  // A section that holds no zero byte has no complete pair, so it counts as missing and raises
  // with ENODATA.
  if (err == 0 && Buffer.find('\0') == std::string::npos) err = ENODATA;
  if (err != 0) throw Exception("Cannot obtain versio info about " + name + " [" + std::to_string(err) + "]");
  Project = Query("Project");
  CompanyName = Query("CompanyName");
  FileVersion = Query("FileVersion");
  ShortVersion = ShortVersionOf(FileVersion);
}

std::string TVersionInfo::Query(const std::string& Name) const {
  // name, zero, value, zero, ...
  std::size_t pos = 0;
  while (pos < Buffer.size()) {
    std::size_t nameEnd = Buffer.find('\0', pos);
    if (nameEnd == std::string::npos) break;
    std::size_t valueEnd = Buffer.find('\0', nameEnd + 1);
    if (valueEnd == std::string::npos) valueEnd = Buffer.size();
    // The name must match the whole stored name, because compare takes exactly the stored name's
    // length. For a record of the pairs Project/P and FileVersion/1.2, Query("FileVersion") skips
    // the first pair and answers "1.2". A last value without its ending zero runs to the end of
    // Buffer.
    if (Buffer.compare(pos, nameEnd - pos, Name) == 0) return Buffer.substr(nameEnd + 1, valueEnd - nameEnd - 1);
    pos = valueEnd + 1;
  }
  return std::string();
}

std::string TVersionInfo::ShortVersionOf(const std::string& FileVersion) {
  std::size_t first = FileVersion.find('.');
  std::size_t second = first == std::string::npos ? std::string::npos : FileVersion.find('.', first + 1);
  // "3.4.5" gives "3.4", while "2.10" has one point and comes back whole.
  return second == std::string::npos ? FileVersion : FileVersion.substr(0, second);
}

// Each call builds a TVersionInfo, so the program file is read again every time and a missing
// record raises.
std::string nyVersion() { return TVersionInfo().FileVersion; }

}  // namespace ny
