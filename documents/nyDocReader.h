// Documents by URL: the one road from a URL to the text behind it. The scheme
// (the text before the first ":", any case) picks the source:
//   file:PATH                 a disk file
//   file:MODULE!PATH          an override folder, the package archive or a
//                             block appended to the module file
//   http://...                an HTTP GET
//   db://CONN/METHOD?QUERY    a database query (DbUrlHook)
//   affinity:[/]NAME/PATH, server:PATH, smartfile:PATH
//                             a file job to a data server (DataServerJobHook)
//   anything else             the local server's volume table (InternalGet)
// A text in the encoded-document form comes back decoded.
//
// Package paths: a module whose upper-cased name holds "SELF" between
// delimiters (start, end, double quote, apostrophe, ".", "/", ":", "\") is a
// self module: it reads the start file's package archive, and its override
// folder is the start file's path without extension + the text after "SELF"
// + ".ovr". Any other module is opened as written, its override folder is
// the module + ".ovr". Messages name a self module by that path and any
// other by its upper-cased text.
//
// The reader runs on the main thread and on the local server's request
// threads; database and data-server reads from another thread are handed to
// the main thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/Exceptions.h"
#include "platform/net/HttpClient.h"

namespace ny {

// A package path found nowhere: "Module " + module + "!" + path + " not found".
NY_DECLARE_EXCEPTION(EDocNotFound, Exception);

// ---- the reader's flags (switches O, o and H) -----------------------------------

// Override folders on (O or o); strict override (o: an override file counts
// only when the package has the same path); no cache (H: ReadDocumentCached
// reads directly). Any thread.
bool ReaderOverride();
bool ReaderStrictOverride();
bool ReaderNoCache();
void SetReaderFlags(bool Override, bool StrictOverride, bool NoCache);
// Sets the flags from SwitchList: the letters O, o and H compared with their
// case (O and o are two switches here).
void ApplyReaderSwitches();

// While the package's "switches" file is merged, override folders are on and
// strict override is off, whatever the command line says; the flags come back
// when the scope ends.
class TReaderSwitchesMergeScope {
 public:
  TReaderSwitchesMergeScope();
  ~TReaderSwitchesMergeScope();
  TReaderSwitchesMergeScope(const TReaderSwitchesMergeScope&) = delete;
  TReaderSwitchesMergeScope& operator=(const TReaderSwitchesMergeScope&) = delete;

 private:
  bool Override_, Strict_;
};

// ---- the reader ---------------------------------------------------------------------

// How deep URLs may resolve through one another on one thread (a volume that
// maps back under its own alias, a database read that reads a URL ...).
inline constexpr int kMaxUrlNesting = 16;

std::string ResolveUrlContent(const std::string& URL);
// For the part after "file:".
std::string ReadFileUrl(const std::string& Path);
// Resolved: the module's name for messages (see above).
void IsSelfModule(const std::string& Module, bool& IsSelf, std::string& Resolved);
// Walks RelativePath inside Root segment by segment; a file Segment + ".LINK"
// in the current folder replaces the segment by its trimmed text, taken
// relative to that folder. True when a file (not a folder) is at the end.
// Raises for a "..", "." or empty segment or a NUL in RelativePath.
bool ResolveLinks(const std::string& Root, const std::string& RelativePath, std::string& ResultPath);
std::string ReadHttpUrl(const std::string& URL);
std::string ReadDbUrl(const std::string& URL);
std::string ReadDataServerUrl(const std::string& URL);

// Listings for the local server ("/$F$I$L$E$L$I$S$T$"): names one per line,
// folders in angle brackets; "?" for a scheme other than "file".
std::string ListUrl(const std::string& URL);
std::string ListFileUrl(const std::string& Path);

// Where script text and the documents a style sheet reads may come from:
// the package and its override folders, local files, the local HTTP server
// (http: to 127.0.0.1 or localhost on its own port), the data server and
// https: servers. Plain http: to any other host or port is refused, and so
// is every other scheme.
bool nyIsTrustedOrigin(const std::string& URL);

// URL with the value of its "password" query parameter replaced by "***",
// for every text that may be traced or shown.
std::string nyMaskUrlPassword(const std::string& URL);

// The HTTP limits of the reader (tests shorten them).
THttpGetOptions ReaderHttpOptions();
void SetReaderHttpOptions(const THttpGetOptions& Options);

// How long a request thread waits for the main thread to run a database or
// data-server read (ms).
inline constexpr int kMainThreadWaitMs = 60000;

}  // namespace ny
