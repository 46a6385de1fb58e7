// The package writer behind the nypack command: turns a folder into the
// archive text and appends it, with its MD5, to a program file as the blocks
// "$L$F$S$" and "$L$F$S$S$". All names and paths are Windows-1250.
#pragma once

#include <string>
#include <vector>

namespace ny {

// The archive text of Folder: its regular files and sub-folders, names sorted
// without regard to case, folders written with their nested entries. Links to
// folders are not followed. Raises for a name holding "|" or a character
// outside Windows-1250.
//
// RootFiles are added at the top of the package under their names (taking
// the place of a same-named entry of Folder): the build adds the program's
// linker map so. Raises for a name that is empty or holds "|", "/" or "\".
struct NyPackRootFile {
  std::string Name;  // the name in the package
  std::string Path;  // the file it is read from
};
std::string NyPackArchive(const std::string& Folder, const std::vector<NyPackRootFile>& RootFiles = {});

// Appends the package of Folder to File. Package blocks already at the end of
// File are replaced, not kept, so packing again does not grow the file; other
// blocks stay. The file is replaced atomically and keeps its permissions; a
// File that does not exist is made, holding the package alone.
void NyPackWrite(const std::string& Folder, const std::string& File, const std::vector<NyPackRootFile>& RootFiles = {});

// The listing of Path ("" or "/" for the top) in the package of File, read by
// the program's own package reader; False when Path is no folder of it.
// Raises when File carries no package, and EPackageError (naming the offset
// and the fault) when its package is damaged.
bool NyPackList(const std::string& File, const std::string& Path, std::string& Listing);

}  // namespace ny
