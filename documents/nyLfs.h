// The package inside the program's file: the chain of named blocks appended
// after the image, the package archive text held in one of them, its preload
// cache in the private temporary folder, and the environment document made
// with the package on first use.
//
// Chain layout, read from the end of the file backwards; each block is
//   NameLength u16 | Name bytes + 0x83 | Data | BlockStart u32 | "nyZip"
// (little-endian; NameLength counts the terminator; BlockStart is the offset
// of the NameLength field). The package is the block "$L$F$S$" (a zlib stream
// of the archive text) followed by "$L$F$S$S$" (the MD5 of that text in 32
// lower-case hex digits).
//
// Archive text: file entries "[" name "|" size "|" content "]" and folder
// entries "{" name "|" size "|" entries "}", sizes in decimal bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Exceptions.h"

namespace ny {

class TNyDocument;

inline constexpr std::string_view kPackageArchiveBlock = "$L$F$S$";
inline constexpr std::string_view kPackageDigestBlock = "$L$F$S$S$";
inline constexpr std::string_view kBlockMagic = "nyZip";
inline constexpr unsigned char kBlockNameEnd = 0x83;

// A package that is there but cannot be read (a damaged block chain, an
// archive that does not inflate or whose entries do not add up, a digest that
// does not match): the message names the file, the offset and what is wrong.
NY_DECLARE_EXCEPTION(EPackageError, Exception);

// ---- block chain ------------------------------------------------------------

// One block of a chain: its name (terminator dropped), where its NameLength
// field starts, where its data starts and how long the data is.
struct TAppendedBlock {
  std::string Name;
  std::uint64_t Start = 0;
  std::uint64_t DataStart = 0;
  std::uint64_t DataLength = 0;
};

// Reads Count bytes at Offset of the chain's file into Buffer (raises when it
// cannot).
using TBlockReader = std::function<void(std::uint64_t Offset, char* Buffer, std::size_t Count)>;

// Walks the chain of a file of Size bytes from the newest block backwards,
// calling Visit for each until it returns False. Each step must end the next
// block strictly earlier and keep the name inside the block, else Exception
// "File corrupted" (also for a name of length 0 or without its terminator).
// On "File corrupted" Why (when given) first says which block and what is
// wrong with it, with file offsets.
void WalkAppendedBlocks(std::uint64_t Size, const TBlockReader& Read,
                        const std::function<bool(const TAppendedBlock&)>& Visit, std::string* Why = nullptr);

// The data of the newest block named BlockName (without regard to case) of
// the file: True and Data, or False when there is no such block. The file's
// open error passes to the caller (EFOpenError).
bool ReadAppendedBlock(const std::string& FileName, const std::string& BlockName, std::string& Data);
// The same over a file image held in memory.
bool FindAppendedBlock(std::string_view File, const std::string& BlockName, std::string& Data);
// The bytes that append one block at offset Start of a file.
std::string AppendedBlockBytes(std::uint64_t Start, std::string_view Name, std::string_view Data);

// ---- archive text -----------------------------------------------------------

// Looks Path up in an archive text. File mode (List false): the content of the
// entry at Path (a folder's nested entries text). List mode: the names of the
// folder's entries, CR LF between, folders as "<name>"; "" or "/" lists the
// top. Segments are trimmed and compared without regard to case; each is
// searched only among the entries of its folder.
bool ArchiveTextLookup(std::string_view Archive, std::string Path, bool List, std::string& Result);

// "" when the archive text is well-formed: every folder (and the text
// itself) is exactly a run of whole entries. Else what is wrong with the first
// entry that is not, with its offset in the text and its folder.
std::string ArchiveTextDamage(std::string_view Archive);

// Callback of ArchiveWalk: user text, folder path ("" at the top, else "/a/b"),
// entry name, folder or file, size, content (a folder's nested entries).
// False stops the walk.
using TArchiveWalkProc = std::function<bool(const std::string& User, const std::string& FolderPath,
                                            const std::string& Name, bool IsFolder, std::uint64_t Size,
                                            std::string_view Content)>;
// Calls Proc for every entry in stored order, folders before their contents;
// a malformed entry ends the walk.
void ArchiveTextWalk(std::string_view Archive, const TArchiveWalkProc& Proc, const std::string& User);

// ---- the program's package ----------------------------------------------------

// The start file whose blocks hold the package. Until the common unit gives
// the start file (switch S, else the program's own file), it is the running
// program unless set here; setting "" goes back to the running program.
std::string PackageStartFile();
void SetPackageStartFile(const std::string& Path);
// The private per-user temporary folder (mode 0700, ours, no link), with a
// trailing "/"; "" when it cannot be made safe. Settable for tests ("" goes
// back to the default).
std::string PackageTempFolder();
void SetPackageTempFolder(const std::string& Path);

// The preload cache of the start file: temporary folder + the start file's
// name + ".$preload$". It holds a line naming the archive it was made from
// (where its block begins, its length, the CRC-32 of its bytes, the digest),
// then the inflated archive text; without a digest block the text alone.
std::string PackageCacheFile();

// On the first call only (whichever thread makes it; a concurrent caller waits
// for it): creates the environment document and preloads the package.
void EnsurePackage();
// Fills the archive text from the cache when it was made from this very
// archive block and its MD5 equals the package's digest, else by
// inflating the archive block and rewriting the cache. Any
// failure leaves the package empty; nothing is raised, and why it failed is
// kept for PackageLoadError.
void PreloadPackage();
// The archive text as loaded (empty before EnsurePackage).
const std::string& PackageArchiveText();
// Why the last load left the package empty: the start file could not be
// read, its package is damaged (a program file cut short after its image
// counts as damaged), or the cache could not be written; a message naming the
// file and, for damage, the offset and what is wrong. "" when it loaded,
// before the first load, and for a start file that carries no package at all.
std::string PackageLoadError();
// Raises EPackageError with PackageLoadError when there is one: a package
// that could not be loaded is told as such, not as a path missing from an
// empty package.
void RaisePackageLoadError();
// The archive text of the package of a file held in memory (File: its bytes,
// Name: its name for messages); raises EPackageError naming what is damaged
// and returns False when the file carries no package. The digest, when the
// file has one, must be the MD5 of the text.
bool ReadPackageArchive(std::string_view File, const std::string& Name, std::string& Archive);
// Empties the archive and frees the environment document; the next use loads
// the package again (the unit's finalisation, and tests).
void ResetPackage();

bool ArchiveFind(const std::string& Path, std::string& Text);
bool ArchiveList(const std::string& Path, std::string& Text);
void ArchiveWalk(const TArchiveWalkProc& Proc, const std::string& User);

// The environment document (root "env"), made by EnsurePackage.
TNyDocument* EnvDocument();
// The environment document when it has been made, else nullptr (it is not
// made here).
TNyDocument* EnvDocumentIfMade();
// Copies the children of the file's root into /env/persist (an unreadable file
// counts as empty), or saves /env/persist to the file. An empty Path means the
// program's path with the extension ".env". True on success.
bool nyDocEnvLoad(const std::string& Path);
bool nyDocEnvSave(const std::string& Path);

// Checks every package file read so far against what the local HTTP server
// answers for it.
void nyLfsCheck();

}  // namespace ny
