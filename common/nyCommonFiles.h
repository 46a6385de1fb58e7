// Files, paths and temporary files of the common unit.
//
// Scripts keep Windows paths: every routine here takes "\" and "/" alike (the
// file-system layer turns "\" into "/" at the system call), and the folders
// it answers end in "/". Queries (nyFileExists, nyFileSize ...) answer False
// or 0 and never raise; reading and writing raise the platform's errors.
//
// Temporary files live in a private per-user folder (nyTemporary, made 0700
// and refused when it is a link, belongs to another user or is open to
// others); the names each running instance gave out stand on a list of its
// own that it holds locked, so the start-up clean-up of one instance never
// touches another's files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ny {

// ---- whole files -------------------------------------------------------------------

// The whole file; EFOpenError when it cannot be opened.
std::string nyFileToString(const std::string& Path);
// Creates or replaces the file with exactly the bytes of Value, as
// ReplaceFileContent (platform/core/Streams.h) does: through a symbolic link
// its target is written and the link stays; the file is written beside the
// target and renamed over it, so a failed write leaves the old content
// (EFCreateError "Cannot create file " + Path + ": " + the cause, such as
// "the disk is full"); a file with several names (hard links), another
// user's file and a file in a folder the user may not write are written in
// place, keeping what they are. A file that may hold a secret (a key, a
// password) is its owner's alone (0600) after the write, whatever it was
// before: one in the temporary folder or in the user's configuration folder
// ($XDG_CONFIG_HOME), and any settings file (*.ini). Any other replaced file
// keeps its owner and permissions.
void nyStringToFile(const std::string& Path, std::string_view Value);
// The same, but a target that may not be replaced (read-only) raises
// "Cannot rename " + Path and stays untouched.
void nyStringToFile2(const std::string& Path, std::string_view Value);
// The text behind URL through the DocLoadFromURL hook, the busy cursor on for
// the call; "Method DocLoadFromURL not implemented/linked" without a reader.
std::string nyLoadDocument(const std::string& URL, bool FromCache);

// ---- file facts ---------------------------------------------------------------------

// A leading "FILE:" (any case) is dropped by these three.
bool nyFileExists(const std::string& Path);
bool nyFileCanCreate(const std::string& Path);
bool nyFileCanWrite(const std::string& Path);
// Size in bytes, 0 when the file cannot be read; a file of 2 GB or more
// answers the largest 32-bit size rather than a wrapped one.
std::int32_t nyFileSize(const std::string& Path);
// Last-write time as a local date-time; 0 when there is no such file.
double nyFileAge(const std::string& Path);
// Raises "Cannot change file age (" + the system's error number + ")".
void nyFileSetAge(const std::string& Path, double T);
// Whether Name matches a file mask: "*" any run of characters, "?" one
// character, without regard to case; a final ".*" matches a name without a
// "." as well, so "*.*" matches every name.
bool nyMatchesMask(std::string_view Name, std::string_view Mask);
// Names of the entries of folder Path (ending in a separator) that are not
// folders and match Mask, in the system's order, joined by CR LF.
std::string nyGetDirList(const std::string& Path, const std::string& Mask);
// Path is a folder and a mask. Keeps at most Count of the matching files
// (hidden ones and folders left out), newest first, and no file older than
// Days days (one of exactly Days days goes unless it is under 1 KB).
void nyCleanupDir(const std::string& Path, int Days, int Count);
// Makes every missing folder of the folder part of Path.
void nyPreparePath(const std::string& Path);

// ---- paths ----------------------------------------------------------------------------

// "\" to "/" ("/" to "\"), then doubled separators collapsed except at the
// very start.
std::string nySlashPath(std::string_view Path);
std::string nyBackslashPath(std::string_view Path);
// The part after the last "\", ":" or "/".
std::string nyExtractFileName(std::string_view Path);
// For URLs and package paths: cut at the first "#", in "/" form, cut after
// its last "/"; empty without one.
std::string nyExtractFilePath(std::string_view Path);
// The text after the last "." of the "\" form (a "." in a folder name counts
// too: "C:\dir.old\file" gives "old\file"); empty without a ".".
std::string nyExtractFileExt(std::string_view Path);
// Path with the part from the last "." of its last segment replaced by Ext,
// or Ext appended.
std::string nyChangeFileExt(std::string_view Path, std::string_view Ext);
// Path as a full "/"-form path: a relative one is taken against Base (the
// current folder when Base is empty); "." and ".." segments are resolved.
std::string nyExpandFileName(std::string_view Path, std::string_view Base = {});
// The folder of a special folder id, ending in "/": "ExeDir" the start file's
// folder; the shell-folder ids (Desktop, Personal, AppData, Local AppData ...)
// the user's XDG folders. An unknown id raises
// "Special folder \"" + Id + "\" - not found".
std::string nySpecDir(const std::string& Id);
// "ExeDir" as nySpecDir, "ExeFile" the start file, any other id its folder or
// empty when unknown.
std::string nySpecFile(const std::string& Id);
// Every "$(" Id ")" replaced by nySpecDir(Id); the result in "/" form.
std::string nyResolvePath(std::string_view Path);
// The blank-trimmed Path (there are no substituted drives here).
std::string nyResolveSubstDrive(std::string_view Path);
std::string nyGetBasePath();
// An empty Path is ignored.
void nySetBasePath(const std::string& Path);
// Reference resolved against Base (the base path when Base is empty) through
// ResolveUriHook; Reference unchanged without the hook.
std::string nyResolveUrl(const std::string& Reference, const std::string& Base);

// ---- the program's own files -----------------------------------------------------------

std::string nyExeFile();  // the start file, as nySelfPath
double nyExeDateTime();   // last-write time of the running program file
std::int32_t nyExeSize();
// The running program file's path with its extension replaced by Ext.
std::string nyExeWithExt(const std::string& Ext);

// ---- temporary files --------------------------------------------------------------------

inline constexpr const char* NyTemporaryPrefix = "NY";
// The private per-user temporary folder, ending in "/": "raZorure" under
// $XDG_RUNTIME_DIR when that folder exists, else "raZorure-" + the user id
// under $TMPDIR, else under /tmp. Raises "Cannot use temporary
// folder " + folder + ": " + reason when the folder is not private.
std::string nyTemporary();
// A new name in nyTemporary: nyUnCzech("NY" + AppPrefix), the tick as 8
// upper-case hexadecimal digits, a counter modulo 2048 as 4, Extension. The
// name's file is made at once, empty and its owner's alone, exclusively: a
// name is handed out once, whatever other instances, threads or runs ask at
// the same moment; a name whose file is already there is passed over. The
// name goes on the running instance's list (a locked file of the folder,
// made with the first name), which keeps it from the clean-up of other
// instances while this one runs; an empty file nobody wrote goes at the
// instance's end (nyTemporaryDone). EFCreateError "Cannot create file " +
// the name + ": " + the cause when the file cannot be made. Any thread.
std::string nyTemporaryFileName(const std::string& AppPrefix, const std::string& Extension);
// The same made as a new folder (0700) in place of a file.
std::string nyTemporaryFolder(const std::string& AppPrefix, const std::string& Extension);
// Deletes the temporary files of Prefix in nyTemporary whose time differs
// from now by more than MaxAge days, except those that another running
// instance named; the lists of instances that are gone go too. An old
// folder named like such a file (a mailed page's private folder) goes with
// the plain files in it. Folders that earlier versions made for their
// instances are cleaned the same way and go once empty. Failures are
// ignored.
void nyCleanupTemporary(const std::string& Prefix, double MaxAge);
// The instance's end: its list goes, and the empty files of names nobody
// wrote (the unit's finalisation).
void nyTemporaryDone();
// Forgets the temporary folder (the next use looks at the environment
// again) after nyTemporaryDone. For tests.
void nyTemporaryReset();

}  // namespace ny
