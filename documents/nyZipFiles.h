// Plain helpers on whole files and byte strings shared by the document
// reader, the package preload, the data-server packets and the start-up:
// a file as one string, safe replacement of a file, folder listing, zlib
// compression and the encoded-document form.
//
// Every string here is a byte string kept as it is; file names are
// Windows-1250 and reach the file system as UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/core/Exceptions.h"

namespace ny {

// zlib failures: the message is zlib's own text of the error ("data error",
// "buffer error" ...) or the size limit of DecompressString.
NY_DECLARE_EXCEPTION(EZLibError, Exception);
NY_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
NY_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);

// The most DecompressString inflates by default: far above any package or
// document, low enough that a small hostile stream cannot exhaust memory.
inline constexpr std::size_t kMaxInflatedSize = std::size_t{256} << 20;

// The whole file (EFOpenError "Cannot open file X" when it cannot be opened).
std::string LoadFileAsString(const std::string& Path);
// The bytes of the regular file at the native path Native: opened without
// waiting (a FIFO or a device would hold the reader), without following a
// link when NoFollow. kNotRegular when it cannot be opened or is no regular
// file, kTooLarge past MaxSize bytes.
enum class TRegularRead { kRead, kNotRegular, kTooLarge };
TRegularRead ReadRegularFile(const std::string& Native, std::string& Out, std::int64_t MaxSize, bool NoFollow);
// LoadFileAsString for a file that must be regular: anything else (a FIFO, a
// device, a folder) raises EFOpenError "Cannot open file X" without waiting.
std::string LoadRegularFileAsString(const std::string& Path);
// Creates or overwrites the file with Text (EFCreateError, EWriteError).
void SaveStringToFile(const std::string& Path, std::string_view Text);
// Replaces the file at Path with Text so that Path always holds either the old
// or the new bytes: written beside it (created exclusively), flushed to disk
// and renamed over Path. A failed write raises EWriteError / EFCreateError, a
// failed rename "Cannot rename " + Path, as does a backup Path + ".$$$" left
// by an earlier replacement; the old file is untouched either way.
void SafeSaveStringToFile(const std::string& Path, std::string_view Text);
// Replaces a file only this user may read (a cache that can be rebuilt):
// written beside it, created exclusively with mode 0600 without following a
// link, and renamed over Path; not flushed to disk. Errors as above.
void SavePrivateFile(const std::string& Path, std::string_view Text);
// The names of the regular files in Folder (no folders, no special files),
// sorted without regard to case, joined by CR LF. A folder that cannot be read
// gives the empty text.
std::string ListDirectory(const std::string& Folder);

// The zlib stream (with header, default level) of Text.
std::string CompressString(std::string_view Text);
// The inflated bytes of a zlib stream. The stream must end properly: a
// truncated or damaged stream raises EZDecompressionError with zlib's text, as
// does output beyond MaxSize bytes.
std::string DecompressString(std::string_view Data, std::size_t MaxSize = kMaxInflatedSize);
// The CRC-32 of Data (zlib's).
std::uint32_t Crc32Of(std::string_view Data);

// Encoded documents: "ny01" + the zlib stream of the text, each byte XOR the
// low 8 bits of its 1-based position + "ny".
bool IsEncodedDocument(std::string_view Text);
// Exception "Document not encoded" for a text not in the form. An empty body
// (the markers alone) is the empty text. A body that does not inflate
// raises EZDecompressionError naming the document (Name, its URL or path,
// when given) and its encoded form, with zlib's text at the end.
std::string DecodeDocument(std::string_view Text, const std::string& Name = {});
std::string EncodeDocument(std::string_view Text);
// Rewrites the file in the encoded form unless it is in it already.
void EncodeFileInPlace(const std::string& Path);

}  // namespace ny
