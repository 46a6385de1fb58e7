// Package archives for tests: the archive's text form and a start file that
// carries it after its image.
#pragma once

#include <string>

#include "common/Crypto.h"
#include "documents/nyLfs.h"
#include "documents/nyZipFiles.h"

namespace ny::test {

inline std::string FileEntry(const std::string& Name, const std::string& Content) {
  return "[" + Name + "|" + std::to_string(Content.size()) + "|" + Content + "]";
}
inline std::string FolderEntry(const std::string& Name, const std::string& Entries) {
  return "{" + Name + "|" + std::to_string(Entries.size()) + "|" + Entries + "}";
}

// An image followed by the package blocks (archive and digest) and Extra.
inline std::string StartFile(const std::string& Archive, const std::string& ExtraName = "",
                             const std::string& Extra = "") {
  std::string file = "IMAGE-BYTES";
  file += AppendedBlockBytes(file.size(), kPackageArchiveBlock, CompressString(Archive));
  file += AppendedBlockBytes(file.size(), kPackageDigestBlock, nyMd5(Archive));
  if (!ExtraName.empty()) file += AppendedBlockBytes(file.size(), ExtraName, Extra);
  return file;
}

}  // namespace ny::test
