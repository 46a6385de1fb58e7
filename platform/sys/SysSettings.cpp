/*
 * Reads and edits a line-based INI settings file whose path SettingsFileFor builds from the
 * configuration folder. Every call rereads the whole file through ReadText and splits it with
 * Lines, so nothing but the file name is kept between calls. Lookups walk the lines while tracking
 * the last "[section]" header, and a name matches only as the exact text before a line's first
 * '='. Edits rebuild the full text with values passed through Escape and hand it to
 * WriteFileAtomic; Write and Apply first create the folder, and Remove and Apply write only when
 * something changes.
 */
#include "platform/sys/SysSettings.h"

#include <sys/stat.h>

#include <vector>

#include "platform/core/FileSystem.h"
#include "platform/core/Streams.h"

namespace ny {

namespace {

// Only backslash, LF and CR are rewritten, which keeps every value on one line; all other bytes,
// '=' included, are kept, so Unescape gives back the exact bytes.
std::string Escape(const std::string& V) {
  std::string out;
  for (char c : V) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// A backslash followed by 'n' or 'r' gives LF or CR, followed by any other byte gives that byte,
// and a backslash at the very end is kept as it stands.
std::string Unescape(std::string_view V) {
  std::string out;
  for (std::size_t i = 0; i < V.size(); ++i) {
    if (V[i] == '\\' && i + 1 < V.size()) {
      const char n = V[++i];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += V[i];
    }
  }
  return out;
}

// LF ends a line and one CR before it is dropped; a final LF adds no empty line, so "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < Text.size()) {
    std::size_t end = Text.find('\n', start);
    if (end == std::string::npos) end = Text.size();
    std::string line = Text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// Nothing is trimmed, so " [a]" is an ordinary line, and "[]" names the empty section.
bool IsHeader(const std::string& Line) { return Line.size() >= 2 && Line.front() == '[' && Line.back() == ']'; }

// The file's text; '' when there is no file. One that is there is read as
// a regular file of at most kMaxSettingsBytes, else the read raises why.
std::string ReadText(const std::string& FileName) {
  // When FsStat fails the file counts as empty: readers then return nothing and writers start a
  // new file.
  FsInfo info;
  if (!FsStat(FileName, info)) return {};
  return ReadWholeFile(FileName, kMaxSettingsBytes);
}

}  // namespace

// XDG_CONFIG_HOME is used only when it is an absolute path; with it unset, HOME=/home/u, Vendor
// "v" and Program "p" the result is /home/u/.config/v/p.ini.
std::string SettingsFileFor(const std::string& Vendor, const std::string& Program) {
  std::string base = FsGetEnv("XDG_CONFIG_HOME");
  if (base.empty() || base[0] != '/') base = FsGetEnv("HOME") + "/.config";
  return base + "/" + Vendor + "/" + Program + ".ini";
}

// Every block carrying this header is searched in file order and the first matching line wins; for
// Name "a" the line "a=b=c" yields "b=c".
std::string IniSettings::Read(const std::string& Section, const std::string& Name) const {
  std::string current;
  for (const std::string& line : Lines(ReadText(FileName_))) {
    if (IsHeader(line)) {
      current = line.substr(1, line.size() - 2);
      continue;
    }
    if (current != Section) continue;
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && line.compare(0, eq, Name) == 0 && eq == Name.size())
      return Unescape(std::string_view(line).substr(eq + 1));
  }
  return {};
}

void IniSettings::Write(const std::string& Section, const std::string& Name, const std::string& Value) {
  std::vector<std::string> lines = Lines(ReadText(FileName_));
  const std::string entry = Name + "=" + Escape(Value);
  std::string current;
  bool inSection = false, done = false;
  // insertAt starts at the end so that a missing section is appended. Leaving the first block of
  // Section breaks out with inSection still set, so after the loop inSection is false only when
  // Section was never found; later blocks of the same header are neither searched nor changed.
  std::size_t insertAt = lines.size();
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    if (IsHeader(lines[i])) {
      if (inSection) {
        insertAt = i;
        break;
      }
      current = lines[i].substr(1, lines[i].size() - 2);
      inSection = current == Section;
      if (inSection) insertAt = i + 1;
      continue;
    }
    if (!inSection) continue;
    // Blank lines of the block count too, so a new entry goes after the block's last line, blank
    // or not.
    insertAt = i + 1;
    const std::size_t eq = lines[i].find('=');
    if (eq == Name.size() && lines[i].compare(0, eq, Name) == 0) {
      lines[i] = entry;
      done = true;
    }
  }
  if (!done) {
    // The section was never seen: its header goes at the end with the entry right after it.
    if (!inSection && insertAt == lines.size()) {
      lines.push_back("[" + Section + "]");
      insertAt = lines.size();
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
  }
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  // A slash at index 0 means the file sits in the root folder, which needs no creating; the folder
  // gets 0700 only when FsMakeDirs reports success.
  const std::size_t slash = FileName_.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string dir = FileName_.substr(0, slash);
    if (FsMakeDirs(dir)) ::chmod(dir.c_str(), 0700);
  }
  WriteFileAtomic(FileName_, text, 0600, true);
}

// Matches in any block of the section; header lines are skipped before the name test.
bool IniSettings::Has(const std::string& Section, const std::string& Name) const {
  std::string current;
  for (const std::string& line : Lines(ReadText(FileName_))) {
    if (IsHeader(line)) {
      current = line.substr(1, line.size() - 2);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (current == Section && eq == Name.size() && line.compare(0, eq, Name) == 0) return true;
  }
  return false;
}

void IniSettings::Remove(const std::string& Section, const std::string& Name) {
  // The early return keeps an absent name from rewriting the file; below, header lines are always
  // kept and every matching line in every block of the section is dropped.
  if (!Has(Section, Name)) return;
  std::vector<std::string> lines = Lines(ReadText(FileName_));
  std::string current, text;
  for (const std::string& l : lines) {
    if (IsHeader(l)) current = l.substr(1, l.size() - 2);
    const std::size_t eq = l.find('=');
    if (!IsHeader(l) && current == Section && eq == Name.size() && l.compare(0, eq, Name) == 0) continue;
    text += l + "\n";
  }
  WriteFileAtomic(FileName_, text, 0600, true);
}

void IniSettings::Apply(const std::string& Section,
                        const std::vector<std::pair<std::string, std::optional<std::string>>>& Changes) {
  std::vector<std::string> lines = Lines(ReadText(FileName_));
  bool changed = false;
  // Changes are applied in order to one in-memory copy, and the section's range is found again for
  // each one because earlier inserts and erasures shift the lines.
  for (const auto& [name, value] : Changes) {
    // The section's range [first, end) and the name's line in it.
    std::string current;
    std::size_t first = lines.size(), end = lines.size(), at = lines.size();
    bool in = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (IsHeader(lines[i])) {
        if (in) {
          end = i;
          break;
        }
        current = lines[i].substr(1, lines[i].size() - 2);
        in = current == Section;
        if (in) first = i + 1;
        continue;
      }
      const std::size_t eq = lines[i].find('=');
      if (in && at == lines.size() && eq == name.size() && lines[i].compare(0, eq, name) == 0) at = i;
    }
    // Removing an absent name changes nothing; only the first matching line in the first block is
    // erased.
    if (!value) {
      if (at == lines.size()) continue;
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
      changed = true;
      continue;
    }
    const std::string entry = name + "=" + Escape(*value);
    if (at != lines.size()) {
      if (lines[at] == entry) continue;
      lines[at] = entry;
    } else if (first == lines.size() && end == lines.size() && !in) {
      lines.push_back("[" + Section + "]");
      lines.push_back(entry);
    } else {
      // After the section's last non-empty line.
      std::size_t insertAt = end;
      while (insertAt > first && lines[insertAt - 1].empty()) --insertAt;
      // Trailing blank lines stay after the entry: for "[a]", "x=1", "" and "[b]" a new y lands
      // between x=1 and the blank line.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
    }
    changed = true;
  }
  // When every change was already in the file it is not rewritten.
  if (!changed) return;
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  const std::size_t slash = FileName_.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string dir = FileName_.substr(0, slash);
    if (FsMakeDirs(dir)) ::chmod(dir.c_str(), 0700);
  }
  WriteFileAtomic(FileName_, text, 0600, true);
}

}  // namespace ny
