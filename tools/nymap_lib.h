// The map writer behind the nymap command: turns a program's ELF file (its
// symbol table and DWARF line tables, read through libdw) into the linker map
// the program reads back to name addresses (diagnostics/nyExeMaps.h).
//
// The map is plain text with CR LF line ends, in this order:
//   a table of the code sections;
//   "Detailed map of segments": one line per address range of each compile
//     unit, sorted by start: "0001:" start, length + "H", "C=CODE",
//     "S=" section, "G=(none)", "M=" unit, "ACBP=A9";
//   "Publics by Name" and "Publics by Value": every function symbol,
//     demangled, as "0001:" offset and the name;
//   one "Line numbers for " unit "(" file ") segment .text" per unit: the
//     rows of the unit's own source file, ascending, four to a line, each
//     the line number, a blank and "0001:" offset;
//   "Bound resource files".
// Offsets are from the program's load base, 8 hexadecimal digits. Segment 1
// is the code. A unit is the source file's base name, or "folder/base" where
// two units' base names are the same.
#pragma once

#include <string>

namespace ny {

// The map of the ELF file at ElfPath (a file system path). Raises
// EFOpenError when the file cannot be read and Exception when it is no ELF
// file, carries no symbols or its code lies beyond 4 GiB of its base.
std::string NyMapText(const std::string& ElfPath);

// Writes the map of ElfPath to MapPath (Windows-1250, as nyStringToFile
// takes it), replacing the file atomically.
void NyMapWrite(const std::string& ElfPath, const std::string& MapPath);

}  // namespace ny
