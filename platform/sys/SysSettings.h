// The settings store: one INI file per program under the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config), in a folder of
// the vendor: <config>/<Vendor>/<Program>.ini. Lines "name=value" under
// "[section]" headers; values keep their bytes, with "\\", "\n" and "\r"
// written as backslash sequences. The file is replaced atomically and is
// readable by its owner only (0600, in a 0700 folder).
//
// A settings file that is there is read only as a regular file of at most
// kMaxSettingsBytes, opened without waiting: a FIFO, a device, a folder, a
// file too large or one that cannot be read raises EFOpenError (EReadError)
// with the file's name and the reason, on reading and on writing alike, and
// is never replaced by a write (nothing in it is lost).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ny {

std::string SettingsFileFor(const std::string& Vendor, const std::string& Program);

// Far above any settings the program keeps.
inline constexpr std::int64_t kMaxSettingsBytes = std::int64_t{1} << 20;

class IniSettings {
 public:
  explicit IniSettings(std::string FileName) : FileName_(std::move(FileName)) {}
  const std::string& FileName() const { return FileName_; }
  // The value; empty when the file, the section or the name is missing.
  std::string Read(const std::string& Section, const std::string& Name) const;
  // Sets the value, creating the file and its folder when needed. Raises
  // EFCreateError when the file cannot be written; the old file then stays.
  void Write(const std::string& Section, const std::string& Name, const std::string& Value);
  // Several names of one section at once, in one replacement of the file:
  // a value sets the name, nullopt removes it. Nothing is written when the
  // file already holds exactly that. Raises as Write.
  void Apply(const std::string& Section,
             const std::vector<std::pair<std::string, std::optional<std::string>>>& Changes);
  // Whether the section holds the name (with any value, '' included).
  bool Has(const std::string& Section, const std::string& Name) const;
  // Removes the name's line; nothing when it is not there. Raises as Write.
  void Remove(const std::string& Section, const std::string& Name);

 private:
  std::string FileName_;
};

}  // namespace ny
