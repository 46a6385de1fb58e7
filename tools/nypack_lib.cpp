/*
 * Packs a folder tree into an archive appended to a program file, and lists a folder of a file's
 * package. AppendEntries walks the tree through FolderItems, writing each file as
 * "[name|size|bytes]" and each folder as "{name|size|entries}", size being the byte count of what
 * follows. NyPackWrite cuts earlier archive and digest blocks off the end of the file, appends the
 * compressed archive and the MD5 of the uncompressed archive as two blocks, and saves. NyPackList
 * loads the package through the shared package functions before calling ArchiveList.
 */
#include "tools/nypack_lib.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "common/Crypto.h"
#include "documents/nyLfs.h"
#include "documents/nyZipFiles.h"
#include "platform/text/Cp1250.h"
#include "platform/core/Exceptions.h"

namespace ny {

namespace {

struct Item {
  std::string Name;  // Windows-1250
  bool Folder;
  std::string Source;  // a file added from elsewhere: its path; else ""
};

// Native is the UTF-8 path that is opened, Folder the Windows-1250 one used in messages. Only
// regular files and links to regular files are kept as files; other kinds are skipped.
std::vector<Item> FolderItems(const std::string& Native, const std::string& Folder) {
  DIR* dir = ::opendir(Native.c_str());
  if (!dir) throw EFOpenError("Cannot open folder " + Folder);
  std::vector<Item> items;
  while (const dirent* e = ::readdir(dir)) {
    const std::string utf8 = e->d_name;
    if (utf8 == "." || utf8 == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bool folder = S_ISDIR(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      // A link to a file counts as the file; a link to a folder is skipped.
      if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      folder = false;
    } else if (!folder && !S_ISREG(st.st_mode)) {
      continue;
    }
    const std::string name = Utf8ToCp1250(utf8);
    // A name that does not survive the round trip through Windows-1250 cannot be stored, so
    // packing fails; the folder is closed first because throwing skips the closedir below.
    if (Cp1250ToUtf8(name) != utf8) {
      ::closedir(dir);
      throw Exception("Name outside Windows-1250: " + Folder + "/" + name);
    }
    // "|" ends the name in the archive format, so no name may hold it.
    if (name.find('|') != std::string::npos) {
      ::closedir(dir);
      throw Exception("Name holds \"|\": " + Folder + "/" + name);
    }
    items.push_back({name, folder, {}});
  }
  ::closedir(dir);
  // Case-insensitive order first, byte order to break ties, so names differing only in case keep a
  // fixed order.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    const int c = AnsiCompareText(a.Name, b.Name);
    return c != 0 ? c < 0 : a.Name < b.Name;
  });
  return items;
}

void AppendEntries(const std::string& Folder, std::string& Out, const std::vector<NyPackRootFile>& RootFiles = {}) {
  std::vector<Item> items = FolderItems(Cp1250ToUtf8(Folder), Folder);
  for (const NyPackRootFile& f : RootFiles) {
    // A root file name must be a single name: "/" and "\" would make it a path, and "|" would
    // break the format.
    if (f.Name.empty() || f.Name.find_first_of("|/\\") != std::string::npos)
      throw Exception("Bad package file name: " + f.Name);
    // A root file replaces any item whose name matches ignoring case, file or folder. Only the top
    // call receives root files; nested calls pass none.
    auto same = std::find_if(items.begin(), items.end(), [&f](const Item& I) { return AnsiSameText(I.Name, f.Name); });
    if (same != items.end()) items.erase(same);
    items.push_back({f.Name, false, f.Path});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    const int c = AnsiCompareText(a.Name, b.Name);
    return c != 0 ? c < 0 : a.Name < b.Name;
  });
  for (const Item& item : items) {
    const std::string path = Folder + "/" + item.Name;
    if (item.Folder) {
      std::string inner;
      AppendEntries(path, inner);
      // The size counts the inner text's bytes: a folder "sub" holding only a.txt with "hi" gives
      // "{sub|12|[a.txt|2|hi]}".
      Out += "{" + item.Name + "|" + std::to_string(inner.size()) + "|";
      Out += inner;
      Out += "}";
    } else {
      const std::string content = LoadFileAsString(item.Source.empty() ? path : item.Source);
      Out += "[" + item.Name + "|" + std::to_string(content.size()) + "|";
      Out += content;
      Out += "]";
    }
  }
}

}  // namespace

std::string NyPackArchive(const std::string& Folder, const std::vector<NyPackRootFile>& RootFiles) {
  std::string out;
  AppendEntries(Folder, out, RootFiles);
  return out;
}

void NyPackWrite(const std::string& Folder, const std::string& File, const std::vector<NyPackRootFile>& RootFiles) {
  const std::string archive = NyPackArchive(Folder, RootFiles);
  // A file that does not exist yet is made: it then holds the package alone
  // (a start file the program is pointed to).
  std::string file;
  struct stat st;
  // An existing regular file keeps its contents and a missing one starts empty; any other stat
  // failure reads the file anyway so LoadFileAsString reports the error.
  if (::stat(Cp1250ToUtf8(File).c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw Exception("Cannot pack into " + File + ": it is a folder; name the program file");
    if (!S_ISREG(st.st_mode)) throw Exception("Cannot pack into " + File + ": it is not a regular file");
    file = LoadFileAsString(File);
  } else if (errno != ENOENT) {
    file = LoadFileAsString(File);
  }
  // Where the package blocks at the end begin.
  std::uint64_t cut = file.size();
  // Each archive or digest block the walk reports moves cut to that block's start, so an earlier
  // package is replaced rather than stacked.
  WalkAppendedBlocks(
      file.size(),
      [&file](std::uint64_t Offset, char* Buffer, std::size_t Count) { file.copy(Buffer, Count, Offset); },
      [&cut](const TAppendedBlock& b) {
        if (!AnsiSameText(b.Name, kPackageArchiveBlock) && !AnsiSameText(b.Name, kPackageDigestBlock)) return false;
        cut = b.Start;
        return true;
      });
  file.resize(cut);
  // Block bytes depend on the offset they start at, so the archive must be appended before the
  // digest; the digest covers the uncompressed archive text.
  file += AppendedBlockBytes(file.size(), kPackageArchiveBlock, CompressString(archive));
  file += AppendedBlockBytes(file.size(), kPackageDigestBlock, nyMd5(archive));
  SafeSaveStringToFile(File, file);
}

bool NyPackList(const std::string& File, const std::string& Path, std::string& Listing) {
  // Sets the start file, discards any package loaded before, loads it and raises its load error,
  // so ArchiveList sees this file's package.
  SetPackageStartFile(File);
  ResetPackage();
  EnsurePackage();
  RaisePackageLoadError();
  // An empty archive is an empty package, or none at all.
  std::string ignored;
  // An empty archive text alone cannot tell an empty package from none, so the block itself is
  // read.
  if (PackageArchiveText().empty() && !ReadAppendedBlock(File, std::string(kPackageArchiveBlock), ignored))
    throw Exception(File + " carries no package");
  return ArchiveList(Path, Listing);
}

}  // namespace ny
