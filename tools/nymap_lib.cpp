/*
 * Builds a text linker map from an ELF file. ElfFile opens the file through libelf and yields its
 * load base, executable sections and function symbols. Units reads each DWARF compile unit's
 * address ranges and line rows, keeps those inside the code sections, names and merges the units,
 * and lets KeepOwnRanges give each shared range to a single unit. NyMapText writes sections,
 * segments, publics by name and by value, and line numbers, each address printed as an offset from
 * the load base; NyMapWrite saves that text through nyStringToFile.
 */
#include "tools/nymap_lib.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "common/nyCommonFiles.h"
#include "platform/core/Exceptions.h"
#include "platform/core/SharedLibrary.h"

namespace ny {

namespace {

// Every line of the map ends with this pair, whatever the host.
constexpr const char* kCrLf = "\r\n";

// An allocated, executable PROGBITS section of nonzero size, covering [Start, End).
struct CodeSection {
  std::string Name;
  std::uint64_t Start = 0;
  std::uint64_t End = 0;
};

// A half-open span [Start, End) of one compile unit's code.
struct Range {
  std::uint64_t Start = 0;
  std::uint64_t End = 0;
};

// One line-table entry: an address and its source line, always above 0.
struct Row {
  std::uint64_t Address = 0;
  int Line = 0;
};

// After Units returns, Ranges and Rows are sorted by address, and Rows lie inside Ranges.
struct Unit {
  std::string Path;  // the source file's path as the line table names it
  std::string Base;  // its base name without extension
  std::string Folder;  // the name of its folder
  std::string Name;  // Base, or Folder/Base when Base is taken twice
  std::string FileName;  // its base name with extension
  std::vector<Range> Ranges;
  std::vector<Row> Rows;
};

// A defined function symbol: its unrelocated value and its name as Demangled returns it.
struct Public {
  std::uint64_t Address = 0;
  std::string Name;
};

// Upper-case hex, zero-padded to at least eight digits: 0x1A2B gives "00001A2B"; wider values
// simply get more digits, and the buffer holds all sixteen.
std::string Hex8(std::uint64_t V) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(V));
  return buf;
}

// Purely lexical: "/a/./b/../c.cpp" becomes "/a/c.cpp" without touching the file system, so links
// are not resolved; comparing line-table sources with a unit's Path relies on it.
std::string Normal(const std::string& Path) { return std::filesystem::path(Path).lexically_normal().string(); }

class ElfFile {
 public:
  // The descriptor is closed before throwing because a constructor that throws never reaches the
  // destructor; elf_version must be set before elf_begin.
  explicit ElfFile(const std::string& Path) : FPath(Path) {
    FFd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (FFd < 0) throw EFOpenError("Cannot open file " + Path);
    elf_version(EV_CURRENT);
    FElf = elf_begin(FFd, ELF_C_READ_MMAP, nullptr);
    if (!FElf || elf_kind(FElf) != ELF_K_ELF) {
      Close();
      throw Exception(Path + " is no ELF file");
    }
  }
  ~ElfFile() { Close(); }
  // Copies would release the same handle and descriptor twice.
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  Elf* Handle() const { return FElf; }
  int Fd() const { return FFd; }

  // The address the image's first byte is loaded at, before relocation.
  std::uint64_t LoadBase() const {
    std::size_t n = 0;
    if (elf_getphdrnum(FElf, &n) != 0) return 0;
    std::uint64_t base = UINT64_MAX;
    for (std::size_t i = 0; i < n; ++i) {
      GElf_Phdr ph;
      if (gelf_getphdr(FElf, static_cast<int>(i), &ph) && ph.p_type == PT_LOAD) base = std::min(base, ph.p_vaddr);
    }
    // Rounded down to a 4 KiB boundary: a lowest PT_LOAD address of 0x400040 gives 0x400000; a
    // file without PT_LOAD segments or with an unreadable header count gives 0.
    return base == UINT64_MAX ? 0 : base & ~std::uint64_t{0xFFF};
  }

  // Only loaded, executable sections with file bytes count; they are sorted by start so InCode can
  // search them. An unreadable section-name index gives an empty list, which NyMapText reports as
  // no code.
  std::vector<CodeSection> CodeSections() const {
    std::vector<CodeSection> out;
    std::size_t shstrndx = 0;
    if (elf_getshdrstrndx(FElf, &shstrndx) != 0) return out;
    for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(FElf, scn)) != nullptr;) {
      GElf_Shdr sh;
      if (!gelf_getshdr(scn, &sh)) continue;
      if (sh.sh_type != SHT_PROGBITS || !(sh.sh_flags & SHF_EXECINSTR) || !(sh.sh_flags & SHF_ALLOC) || sh.sh_size == 0)
        continue;
      const char* name = elf_strptr(FElf, shstrndx, sh.sh_name);
      out.push_back({name ? name : "", sh.sh_addr, sh.sh_addr + sh.sh_size});
    }
    std::sort(out.begin(), out.end(), [](const CodeSection& A, const CodeSection& B) { return A.Start < B.Start; });
    return out;
  }

  // Every defined function symbol: the full symbol table, else the dynamic
  // one.
  std::vector<Public> Functions() const {
    std::vector<Public> out;
    // The dynamic table is read only when the full one gave no function, as for a stripped file.
    for (Elf64_Word want : {SHT_SYMTAB, SHT_DYNSYM}) {
      for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(FElf, scn)) != nullptr;) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != want || sh.sh_entsize == 0) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data) continue;
        const std::size_t count = sh.sh_size / sh.sh_entsize;
        for (std::size_t i = 0; i < count; ++i) {
          GElf_Sym sym;
          if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
          const int type = GELF_ST_TYPE(sym.st_info);
          // Undefined imports and symbols at 0 are skipped; aliases may repeat names and
          // addresses, and NyMapText drops exact duplicates later.
          if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF || sym.st_value == 0) continue;
          const char* name = elf_strptr(FElf, sh.sh_link, sym.st_name);
          if (!name || !*name) continue;
          out.push_back({sym.st_value, Demangled(name)});
        }
      }
      if (!out.empty()) break;
    }
    return out;
  }

 private:
  // Resets both members, so a second call does nothing.
  void Close() {
    if (FElf) elf_end(FElf);
    FElf = nullptr;
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }
  std::string FPath;
  int FFd = -1;
  Elf* FElf = nullptr;
};

// Whether Address lies in one of the code sections (rows and ranges of code
// the linker dropped point elsewhere, mostly to 0).
bool InCode(const std::vector<CodeSection>& Sections, std::uint64_t Address) {
  // upper_bound finds the first section starting after Address; only the one before it can hold
  // it. With sections [0x1000,0x2000) and [0x3000,0x3500), 0x2800 gets the first, and 0x2800 >=
  // 0x2000 gives false. Sections must be sorted by Start.
  auto it = std::upper_bound(Sections.begin(), Sections.end(), Address,
                             [](std::uint64_t A, const CodeSection& S) { return A < S.Start; });
  return it != Sections.begin() && Address < std::prev(it)->End;
}

// A linear search; an address outside every section is labelled ".text".
std::string SectionOf(const std::vector<CodeSection>& Sections, std::uint64_t Address) {
  for (const CodeSection& s : Sections)
    if (Address >= s.Start && Address < s.End) return s.Name;
  return ".text";
}

// Code that several units hold a copy of (inline functions, templates) is
// kept once by the linker, and the other units' debug information then
// points at the kept copy too. Each range goes to one unit: the one whose
// code surrounds it (the linker lays each object's code out in one piece),
// else the first to claim it. Rows outside a unit's own ranges go with the
// ranges.
void KeepOwnRanges(std::vector<Unit>& Units) {
  // Each range, tagged with the index of the unit that claimed it.
  struct Claim {
    Range R;
    std::size_t Unit;
  };
  std::vector<Claim> claims;
  for (std::size_t i = 0; i < Units.size(); ++i)
    for (const Range& r : Units[i].Ranges) claims.push_back({r, i});
  // Stable, so claims at one start stay in unit order and the first claimant is the fallback owner
  // of its group.
  std::stable_sort(claims.begin(), claims.end(), [](const Claim& A, const Claim& B) { return A.R.Start < B.R.Start; });
  // Claims sharing one start; Unique when a single unit makes all of them. Owner starts as the
  // first claimant.
  struct Group {
    std::size_t First, Last;  // claims [First, Last)
    bool Unique;
    std::size_t Owner;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < claims.size();) {
    std::size_t j = i + 1;
    bool unique = true;
    while (j < claims.size() && claims[j].R.Start == claims[i].R.Start) {
      if (claims[j].Unit != claims[i].Unit) unique = false;
      ++j;
    }
    groups.push_back({i, j, unique, claims[i].Unit});
    i = j;
  }
  auto claims_of = [&](const Group& G, std::size_t U) {
    for (std::size_t k = G.First; k < G.Last; ++k)
      if (claims[k].Unit == U) return true;
    return false;
  };
  const std::size_t none = SIZE_MAX;
  // before[g] is the owner of the nearest unique group before g, after[g] of the nearest one
  // after; shared groups are passed over. With unique A, shared {B, A}, unique C, the shared group
  // sees A before and C after.
  std::vector<std::size_t> before(groups.size(), none), after(groups.size(), none);
  for (std::size_t g = 0, last = none; g < groups.size(); ++g) {
    before[g] = last;
    if (groups[g].Unique) last = groups[g].Owner;
  }
  for (std::size_t g = groups.size(), last = none; g-- > 0;) {
    after[g] = last;
    if (groups[g].Unique) last = groups[g].Owner;
  }
  // Ranges are rebuilt with one range per group: if the owner claimed one start twice with
  // different ends, only its first claim in stable order survives.
  for (Unit& u : Units) u.Ranges.clear();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    Group& gr = groups[g];
    if (!gr.Unique) {
      // The unique neighbour before wins over the one after, and each only if it claims the group
      // too; otherwise the first claimant keeps it.
      if (before[g] != none && claims_of(gr, before[g])) gr.Owner = before[g];
      else if (after[g] != none && claims_of(gr, after[g])) gr.Owner = after[g];
    }
    for (std::size_t k = gr.First; k < gr.Last; ++k)
      if (claims[k].Unit == gr.Owner) {
        Units[gr.Owner].Ranges.push_back(claims[k].R);
        break;
      }
  }
  for (Unit& u : Units) {
    std::sort(u.Ranges.begin(), u.Ranges.end(), [](const Range& A, const Range& B) { return A.Start < B.Start; });
    // Drops rows outside every remaining range of the unit, such as rows pointing at copies now
    // owned by another unit; the search works as in InCode.
    std::erase_if(u.Rows, [&u](const Row& R) {
      auto it = std::upper_bound(u.Ranges.begin(), u.Ranges.end(), R.Address,
                                 [](std::uint64_t A, const Range& X) { return A < X.Start; });
      return it == u.Ranges.begin() || R.Address >= std::prev(it)->End;
    });
  }
}

// The compile units with their code ranges and own rows; units of one name
// are merged.
std::vector<Unit> Units(const ElfFile& File, const std::vector<CodeSection>& Sections) {
  std::vector<Unit> units;
  // Without debug information there are no units, so the map has no segments or line numbers but
  // still lists the publics.
  Dwarf* dw = dwarf_begin_elf(File.Handle(), DWARF_C_READ, nullptr);
  if (!dw) return units;
  // dwarf_end runs on every return path.
  std::unique_ptr<Dwarf, int (*)(Dwarf*)> guard(dw, dwarf_end);
  Dwarf_Off offset = 0, next = 0;
  std::size_t headerSize = 0;
  while (dwarf_nextcu(dw, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    // The unit's DIE follows its header; offset moves on first so that a skipped unit still lets
    // the loop advance.
    const Dwarf_Off dieOffset = offset + headerSize;
    offset = next;
    // Only full compile units are read; other unit kinds are skipped.
    if (!dwarf_offdie(dw, dieOffset, &cu) || dwarf_tag(&cu) != DW_TAG_compile_unit) continue;
    const char* name = dwarf_diename(&cu);
    if (!name || !*name) continue;
    Unit u;
    Dwarf_Attribute attr;
    const char* dir = dwarf_formstring(dwarf_attr(&cu, DW_AT_comp_dir, &attr));
    const std::string compDir = dir ? dir : "";
    // Relative names are relative to the compilation's folder.
    auto resolve = [&compDir](const char* Name) {
      // Absolute names stay as they are; relative ones get DW_AT_comp_dir prefixed unless it is
      // missing: comp dir "/b" and "src/x.cpp" give "/b/src/x.cpp".
      return Normal(Name[0] == '/' || compDir.empty() ? std::string(Name) : compDir + "/" + Name);
    };
    u.Path = resolve(name);
    const std::filesystem::path p(u.Path);
    u.Base = p.stem().string();
    u.FileName = p.filename().string();
    // For "/b/src/x.cpp": Base "x", FileName "x.cpp", Folder "src".
    u.Folder = p.parent_path().filename().string();

    Dwarf_Addr base = 0, start = 0, end = 0;
    // dwarf_ranges returns the next offset, 0 at the end and -1 on error, and both end the loop.
    // Empty ranges and ranges starting outside the code sections are skipped.
    for (ptrdiff_t r = 0; (r = dwarf_ranges(&cu, r, &base, &start, &end)) > 0;)
      if (end > start && InCode(Sections, start)) u.Ranges.push_back({start, end});

    Dwarf_Lines* lines = nullptr;
    std::size_t count = 0;
    if (dwarf_getsrclines(&cu, &lines, &count) == 0) {
      std::string lastSrc;
      const char* lastPtr = nullptr;
      bool own = false;
      for (std::size_t i = 0; i < count; ++i) {
        Dwarf_Line* l = dwarf_onesrcline(lines, i);
        if (!l) continue;
        bool endSeq = false;
        // An end-of-sequence row marks the address after the code, not a line, so it is left out.
        if (dwarf_lineendsequence(l, &endSeq) == 0 && endSeq) continue;
        Dwarf_Addr addr = 0;
        int line = 0;
        if (dwarf_lineaddr(l, &addr) != 0 || dwarf_lineno(l, &line) != 0 || line <= 0) continue;
        const char* src = dwarf_linesrc(l, nullptr, nullptr);
        if (!src) continue;
        // Comparing the pointer means resolve runs only when it changes between rows; rows from
        // headers and other included files are not the unit's own.
        if (src != lastPtr) {
          lastPtr = src;
          own = resolve(src) == u.Path;
        }
        if (own && InCode(Sections, addr)) u.Rows.push_back({addr, line});
      }
    }
    // A unit with neither code ranges nor own rows is left out of the map.
    if (u.Ranges.empty() && u.Rows.empty()) continue;
    units.push_back(std::move(u));
  }

  // Names: the base name, "folder/base" where two sources share it.
  std::map<std::string, int> bases;
  // Counted before merging: a/x.cpp and b/x.cpp become "a/x" and "b/x", and a unit whose Folder is
  // empty keeps plain "x".
  for (const Unit& u : units) ++bases[u.Base];
  std::map<std::string, std::size_t> byName;
  std::vector<Unit> merged;
  for (Unit& u : units) {
    u.Name = bases[u.Base] > 1 && !u.Folder.empty() ? u.Folder + "/" + u.Base : u.Base;
    // The first unit of a name keeps its Path, FileName and place; later ones only add ranges and
    // rows.
    auto [it, fresh] = byName.emplace(u.Name, merged.size());
    if (fresh) {
      merged.push_back(std::move(u));
      continue;
    }
    Unit& m = merged[it->second];
    m.Ranges.insert(m.Ranges.end(), u.Ranges.begin(), u.Ranges.end());
    m.Rows.insert(m.Rows.end(), u.Rows.begin(), u.Rows.end());
  }
  // Runs after merging, so units of one name act as a single claimant.
  KeepOwnRanges(merged);
  for (Unit& u : merged) {
    // Ascending; rows at one address keep the table's order, so the last
    // one is what a look-up finds.
    std::stable_sort(u.Rows.begin(), u.Rows.end(), [](const Row& A, const Row& B) { return A.Address < B.Address; });
    std::sort(u.Ranges.begin(), u.Ranges.end(), [](const Range& A, const Range& B) { return A.Start < B.Start; });
  }
  return merged;
}

}  // namespace

std::string NyMapText(const std::string& ElfPath) {
  ElfFile file(ElfPath);
  const std::uint64_t loadBase = file.LoadBase();
  const std::vector<CodeSection> sections = file.CodeSections();
  if (sections.empty()) throw Exception(ElfPath + " holds no code");
  std::vector<Public> publics = file.Functions();
  if (publics.empty()) throw Exception(ElfPath + " holds no function symbols");
  std::vector<Unit> units = Units(file, sections);

  // Every printed address passes through here: load base 0x400000 and address 0x401230 give
  // 00001230. Addresses below the base or more than 0xFFFFFFFF past it throw, keeping every offset
  // to eight digits.
  auto offset = [&](std::uint64_t Address) {
    const std::uint64_t o = Address - loadBase;
    if (Address < loadBase || o > UINT32_MAX) throw Exception(ElfPath + ": code beyond 4 GiB of the image's base");
    return o;
  };

  std::string out;
  out.reserve(1 << 20);
  out += kCrLf;
  out += " Start         Length     Name                   Class";
  out += kCrLf;
  for (const CodeSection& s : sections) {
    std::string name = s.Name;
    // Pads names to 22 columns; longer names are left whole.
    name.resize(std::max<std::size_t>(name.size(), 22), ' ');
    out += " 0001:" + Hex8(offset(s.Start)) + " " + Hex8(s.End - s.Start) + "H " + name + " CODE" + kCrLf;
  }
  out += kCrLf;
  out += kCrLf;

  // Segments: each unit's ranges, the touching ones (up to alignment
  // padding) joined, all sorted by start.
  struct Segment {
    std::uint64_t Start, End;
    const Unit* U;
  };
  std::vector<Segment> segments;
  for (const Unit& u : units) {
    for (const Range& r : u.Ranges) {
      // Only consecutive ranges of one unit are joined, when the next starts at or after the
      // segment's end and less than 16 bytes past it: [0x1000,0x1038) and [0x1040,0x1080) give one
      // segment [0x1000,0x1080).
      if (!segments.empty() && segments.back().U == &u && r.Start >= segments.back().End &&
          r.Start - segments.back().End < 16)
        segments.back().End = std::max(segments.back().End, r.End);
      else
        segments.push_back({r.Start, r.End, &u});
    }
  }
  // Stable, so segments with equal starts keep unit order.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const Segment& A, const Segment& B) { return A.Start < B.Start; });
  out += "Detailed map of segments";
  out += kCrLf;
  out += kCrLf;
  for (const Segment& s : segments) {
    // A segment's section is looked up by its start alone.
    std::string section = "S=" + SectionOf(sections, s.Start);
    section.resize(std::max<std::size_t>(section.size(), 14), ' ');
    out += " 0001:" + Hex8(offset(s.Start)) + " " + Hex8(s.End - s.Start) + "H C=CODE     " + section +
           " G=(none)   M=" + s.U->Name + " ACBP=A9" + kCrLf;
  }
  out += kCrLf;
  out += kCrLf;

  // Publics: one per address and name.
  std::sort(publics.begin(), publics.end(), [](const Public& A, const Public& B) {
    return A.Address != B.Address ? A.Address < B.Address : A.Name < B.Name;
  });
  // Sorted by address, then name, so only exact duplicates go; one address can still carry several
  // names.
  publics.erase(std::unique(publics.begin(), publics.end(),
                            [](const Public& A, const Public& B) { return A.Address == B.Address && A.Name == B.Name; }),
                publics.end());
  auto publicLine = [&](const Public& P) { return " 0001:" + Hex8(offset(P.Address)) + "       " + P.Name + kCrLf; };
  // Pointers into publics, which stays unchanged from here on; the stable sort keeps equal names
  // in address order.
  std::vector<const Public*> byName;
  byName.reserve(publics.size());
  for (const Public& p : publics) byName.push_back(&p);
  std::stable_sort(byName.begin(), byName.end(), [](const Public* A, const Public* B) { return A->Name < B->Name; });
  out += "  Address         Publics by Name";
  out += kCrLf;
  out += kCrLf;
  for (const Public* p : byName) out += publicLine(*p);
  out += kCrLf;
  out += kCrLf;
  out += "  Address         Publics by Value";
  out += kCrLf;
  out += kCrLf;
  for (const Public& p : publics) out += publicLine(p);
  out += kCrLf;
  out += kCrLf;

  for (const Unit& u : units) {
    // A unit whose ranges all went to other units also lost its rows and gets no block.
    if (u.Ranges.empty()) continue;
    out += "Line numbers for " + u.Name + "(" + u.FileName + ") segment .text" + kCrLf + kCrLf;
    std::size_t onLine = 0;
    for (const Row& r : u.Rows) {
      char entry[48];
      std::snprintf(entry, sizeof entry, "%6d 0001:%s", r.Line, Hex8(offset(r.Address)).c_str());
      out += onLine ? "  " : "";
      out += entry;
      if (++onLine == 4) {
        out += kCrLf;
        onLine = 0;
      }
    }
    // Ends a last line that holds fewer than four rows.
    if (onLine) out += kCrLf;
    out += kCrLf;
  }
  // This section is always written empty.
  out += "Bound resource files";
  out += kCrLf;
  out += kCrLf;
  return out;
}

// The map is built in full before MapPath is touched, so an ELF file that fails leaves an existing
// map as it was.
void NyMapWrite(const std::string& ElfPath, const std::string& MapPath) { nyStringToFile(MapPath, NyMapText(ElfPath)); }

}  // namespace ny
