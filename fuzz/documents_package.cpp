// Any bytes read as a file with appended blocks, as a package archive text or
// as an encoded document give a result or a clean error: the chain walk ends,
// lookups and the walk stay inside the text, the damage check agrees with the
// walk, and inflation is bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "documents/nyLfs.h"
#include "documents/nyZipFiles.h"
#include "platform/core/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view in(reinterpret_cast<const char*>(Data), Size);

  // The block chain.
  std::string block;
  try {
    for (const char* name : {"$L$F$S$", "$L$F$S$S$", "a", ""}) {
      if (ny::FindAppendedBlock(in, name, block) && block.size() > Size) std::abort();
    }
  } catch (const ny::Exception&) {
  }

  // Archive lookups and the walk.
  std::string out;
  for (const char* path : {"", "/", "a", "A/b", "a/b/c", " a / b ", "help/index.xml", "{", "["}) {
    for (bool list : {false, true}) {
      if (ny::ArchiveTextLookup(in, path, list, out) && !list && out.size() > Size) std::abort();
    }
  }
  std::size_t seen = 0;
  const char* topEnd = in.data();  // after the last top-level entry walked
  ny::ArchiveTextWalk(
      in,
      [&](const std::string&, const std::string& Folder, const std::string&, bool, std::uint64_t EntrySize,
          std::string_view Content) {
        if (Content.size() != EntrySize || Content.data() < in.data() ||
            Content.data() + Content.size() > in.data() + in.size())
          std::abort();
        if (Folder.empty()) topEnd = Content.data() + Content.size() + 1;
        return ++seen < 100000;
      },
      "");
  // A text the check calls well-formed is a run of whole entries to its end.
  if (seen < 100000 && ny::ArchiveTextDamage(in).empty() && topEnd != in.data() + in.size()) std::abort();

  // The input as a program file: its package, checked, or a clean error.
  if (Size <= 16384) {
    try {
      std::string archive;
      if (ny::ReadPackageArchive(in, "fuzz", archive) && !ny::ArchiveTextDamage(archive).empty()) std::abort();
    } catch (const ny::Exception&) {
    }
  }

  // Encoded documents, with the input as the form and as its body.
  if (Size <= 16384) {
    try {
      ny::DecodeDocument(in);
    } catch (const ny::Exception&) {
    }
    try {
      ny::DecodeDocument("ny01" + std::string(in) + "ny");
    } catch (const ny::Exception&) {
    }
  }
  return 0;
}
