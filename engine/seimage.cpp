/*
 * Loads a compiled script image into a TSeExec, reading the header and then the types, procedures
 * and global variables in that fixed order, appending each to the executor's tables. Any bad value
 * or read past the end throws a LoadError. Load catches it, raises the error on the executor,
 * clears the globals, procedures and types, and trims the exported variables back to their count
 * at entry. SeReadDebugInfo parses a separate debug stream for an already loaded executor,
 * attaching name lists and code positions to its procedures by number.
 */
#include "engine/seimage.h"

#include <cstring>
#include <new>

namespace ny {

namespace {

// A failure while reading: the error code and its parameter.
struct LoadError {
  TSeException Code;
  std::string Param;
};

// Bounds-checked little-endian reader over the image; running out of bytes
// is erUnexpectedEof.
class Reader {
 public:
  explicit Reader(std::string_view Data) : D(Data) {}

  std::uint8_t U8() {
    Need(1);
    return static_cast<std::uint8_t>(D[P++]);
  }
  std::uint32_t U32() {
    Need(4);
    std::uint32_t v;
    // memcpy copies the four bytes into an aligned local, so the image offset needs no alignment.
    std::memcpy(&v, D.data() + P, 4);
    P += 4;
    return v;
  }
  std::string Bytes(std::uint32_t N) {
    Need(N);
    std::string s(D.substr(P, N));
    P += N;
    return s;
  }
  // Bytes not yet consumed; P never exceeds the size because every read checks first.
  std::size_t Left() const { return D.size() - P; }

 private:
  void Need(std::size_t N) const {
    // Written as size minus P rather than P plus N, so a huge N cannot wrap around and pass the
    // check.
    if (D.size() - P < N) throw LoadError{erUnexpectedEof, {}};
  }
  std::string_view D;
  std::size_t P = 0;
};

}  // namespace

namespace {
// Cells a value of type T takes when created (itself and the items of its
// static arrays and records), saturated just above kSeMaxGlobalCells.
std::uint64_t CellCount(const TSeTypeRec* T, int Depth = 0) {
  // One above the limit, so a saturated count still trips the caller's greater-than-limit test.
  constexpr std::uint64_t kOver = kSeMaxGlobalCells + 1;
  // Types only refer to earlier types, so there are no cycles; the depth guard just bounds
  // recursion.
  if (!T || Depth > 64) return 1;
  std::uint64_t n = 1;
  // Example: three items of a record with two plain fields gives an item count of 1+1+1=3, so the
  // array takes 1+3*3=10 cells.
  if (T->BaseType == btStaticArray) {
    std::uint64_t item = CellCount(T->ElementType, Depth + 1);
    n += item * T->ElementCount;  // both below 2^32: no overflow
  } else if (T->BaseType == btRecord) {
    for (const TSeTypeRec* f : T->Fields) {
      n += CellCount(f, Depth + 1);
      // Stops summing once past the cap; the result is clamped below anyway.
      if (n > kOver) break;
    }
  }
  return n > kOver ? kOver : n;
}
}  // namespace

bool TSeImageLoader::Load(TSeExec& Exec, std::string_view Image) {
  // Remembered so undo removes only the exported variables this load added.
  const std::size_t firstExported = Exec.FExportedVars.size();
  auto undo = [&] {
    SeDisposeValueList(Exec.FGlobals);
    Exec.FExportedVars.resize(firstExported);
    Exec.FProcs.clear();
    // Reverse creation order frees each type before the earlier types it points to.
    for (auto it = Exec.FTypes.rbegin(); it != Exec.FTypes.rend(); ++it) delete *it;
    Exec.FTypes.clear();
  };
  // Returns false so every failure path can end with return fail(...).
  auto fail = [&](TSeException Code, const std::string& Param) {
    Exec.RaiseErrorEx(Code, Param, nullptr);
    undo();
    Exec.Status = isNotLoaded;
    return false;
  };

  try {
    // Gives erInvalidHeader for a short image instead of the reader's erUnexpectedEof.
    if (Image.size() < kSeImageHeaderSize) return fail(erInvalidHeader, {});
    Reader r(Image);
    const std::uint32_t magic = r.U32();
    const std::uint32_t build = r.U32();
    // The build must lie between the minimum supported build and the current one, inclusive.
    if (magic != kSeImageMagic || build < kSeImageMinBuild || build > kSeImageBuild)
      return fail(erInvalidHeader, {});
    const std::uint32_t typeCount = r.U32();
    const std::uint32_t procCount = r.U32();
    const std::uint32_t varCount = r.U32();
    const std::uint32_t mainProc = r.U32();
    r.U32();  // import table size: not used

    // Types. Every type number inside a record refers to a type read before.
    for (std::uint32_t i = 0; i < typeCount; ++i) {
      std::uint8_t code = r.U8();
      // The high flag bit marks an exported type and is stripped before the code is validated.
      const bool exported = code & kSeExportedTypeFlag;
      code &= static_cast<std::uint8_t>(~kSeExportedTypeFlag);
      if (code == 0 || code > kSeLastTypeCode) throw LoadError{erInvalidType, {}};
      TSeTypeRec* t = SeNewType(static_cast<TSeTypeCode>(code));
      // Stored before its extra data is read, so undo frees it if that read throws.
      Exec.FTypes.push_back(t);
      switch (code) {
        case btRecord: {
          const std::uint32_t n = r.U32();
          if (n == 0) throw LoadError{erUnexpectedEof, {}};
          for (std::uint32_t f = 0; f < n; ++f) {
            const std::uint32_t no = r.U32();
            // Rejecting no >= i forbids self and forward references, so FTypes[no] already exists.
            if (no >= i) throw LoadError{erInvalidType, {}};
            t->Fields.push_back(Exec.FTypes[no]);
          }
          break;
        }
        case btArray: {
          const std::uint32_t no = r.U32();
          if (no >= i) throw LoadError{ErTypeMismatch, {}};
          t->ElementTypeNo = no;
          t->ElementType = Exec.FTypes[no];
          break;
        }
        case btStaticArray: {
          const std::uint32_t no = r.U32();
          if (no >= i) throw LoadError{ErTypeMismatch, {}};
          t->ElementTypeNo = no;
          t->ElementType = Exec.FTypes[no];
          const std::uint32_t n = r.U32();
          // Capping the count keeps the cell arithmetic in CellCount bounded.
          if (n > kSeMaxStaticArrayCount) throw LoadError{erUnexpectedEof, {}};
          t->ElementCount = n;
          break;
        }
        case btSet: {
          const std::uint32_t bits = r.U32();
          if (bits > kSeMaxSetBits) throw LoadError{ErTypeMismatch, {}};
          t->SetBits = bits;
          // Rounds up to whole bytes, e.g. 10 bits take 2 bytes.
          t->SetBytes = (bits + 7) / 8;
          break;
        }
        case btResourcePointer: {
          const std::uint32_t n = r.U32();
          if (n > kSeMaxResourceKindLength) throw LoadError{erUnexpectedEof, {}};
          std::string kind = r.Bytes(n);
          t->Handler = Exec.FindResourceType(kind);
          // An unknown resource kind fails with the kind name as the error parameter.
          if (!t->Handler) throw LoadError{erCannotImport, kind};
          break;
        }
        default:
          break;
      }
      if (exported) {
        const std::uint32_t n = r.U32();
        if (n > kSeMaxExportNameLength) throw LoadError{erInvalidType, {}};
        t->ExportName = r.Bytes(n);
        t->ExportNameHash = SeNameHash(t->ExportName);
      }
    }

    // Procedures.
    for (std::uint32_t i = 0; i < procCount; ++i) {
      const std::uint8_t flags = r.U8();
      auto p = std::make_unique<TSeProcRec>();
      p->Number = i;
      p->External = flags & kSeProcExternal;
      TSeProcRec* proc = p.get();
      // The record object is owned by FProcs from here on; proc stays valid because only the
      // unique_ptr moves.
      Exec.FProcs.push_back(std::move(p));
      if (proc->External) {
        // The name length is a single byte, so an import name is at most 255 bytes.
        proc->Name = r.Bytes(r.U8());
        if ((flags & (kSeProcExternal | kSeProcExported)) == (kSeProcExternal | kSeProcExported)) {
          const std::uint32_t n = r.U32();
          if (n > r.Left()) throw LoadError{erUnexpectedEof, {}};
          proc->ExportDecl = r.Bytes(n);
        }
        if (!Exec.ResolveImport(proc->Name, proc)) {
          // The error parameter is the first non-empty of the name, the declaration and the export
          // name.
          const std::string& param =
              !proc->Name.empty() ? proc->Name : !proc->ExportDecl.empty() ? proc->ExportDecl : proc->ExportName;
          throw LoadError{erCannotImport, param};
        }
      } else {
        const std::uint32_t offset = r.U32();
        const std::uint32_t length = r.U32();
        // Code must start at a non-negative signed offset inside the image and end within it. The
        // sum is taken in 64 bits so it cannot wrap. Example: in a 100-byte image, offset 90 with
        // length 20 gives 110 and is rejected. Empty code is rejected too.
        if (static_cast<std::int32_t>(offset) < 0 || offset >= Image.size() ||
            std::uint64_t(offset) + length > Image.size() || length == 0)
          throw LoadError{erUnexpectedEof, {}};
        proc->Code.assign(Image.substr(offset, length));
        if (flags & kSeProcExported) {
          std::uint32_t n = r.U32();
          if (n > kSeMaxExportNameLength) throw LoadError{erUnexpectedEof, {}};
          proc->ExportName = r.Bytes(n);
          proc->ExportNameHash = SeNameHash(proc->ExportName);
          n = r.U32();
          if (n > kSeMaxExportNameLength) throw LoadError{erUnexpectedEof, {}};
          proc->ExportDecl = r.Bytes(n);
        }
      }
    }

    // Global variables. Static arrays may nest, so a few bytes of an image
    // can ask for more cells than the machine has: the globals together get
    // at most kSeMaxGlobalCells cells, beyond that the load fails with
    // erOutOfMemory before anything is allocated for them.
    TSeVariantMemoryManager& mm = Exec.MemoryManager();
    std::uint64_t cells = 0;
    for (std::uint32_t i = 0; i < varCount; ++i) {
      const std::uint32_t typeNo = r.U32();
      const std::uint8_t flags = r.U8();
      if (typeNo >= Exec.FTypes.size()) throw LoadError{erInvalidType, {}};
      // Counted before SeCreateValue, so a variable over the limit is never allocated.
      cells += CellCount(Exec.FTypes[typeNo]);
      if (cells > kSeMaxGlobalCells) throw LoadError{erOutOfMemory, {}};
      TSeValueRec* v = SeCreateValue(mm, Exec.FTypes[typeNo]);
      if (!v) throw LoadError{erInvalidType, {}};
      Exec.FGlobals.Add(v);
      if (flags & kSeVarExported) {
        const std::uint32_t n = r.U32();
        if (n > r.Left()) throw LoadError{erUnexpectedEof, {}};
        std::string name = r.Bytes(n);
        std::uint32_t hash = SeNameHash(name);
        // The exported entry keeps i, the variable's index among the globals.
        Exec.FExportedVars.push_back({std::move(name), hash, i});
      }
    }

    // kSeNoProc means there is no main procedure; any other value must index a procedure read
    // above.
    if (mainProc != kSeNoProc && mainProc >= procCount) return fail(erNoMainProc, {});
    Exec.MainProc = mainProc;
    Exec.Status = isLoaded;
    return true;
  } catch (const LoadError& e) {
    return fail(e.Code, e.Param);
  } catch (const std::bad_alloc&) {
    return fail(erOutOfMemory, {});
  } catch (const std::length_error&) {
    // Length errors from string or vector growth are reported as out of memory as well.
    return fail(erOutOfMemory, {});
  }
}

// ---------------------------------------------------------------------------
// Debug information

void TSeDebugInfo::Clear() {
  ProcNames.Clear();
  GlobalVarNames.Clear();
  Procs.clear();
}

// Linear search; the returned pointer stays owned by Procs.
TSeProcDebugInfo* TSeDebugInfo::Find(const TSeProcRec* Proc) const {
  for (const auto& d : Procs)
    if (d->Proc == Proc) return d.get();
  return nullptr;
}

namespace {

// Unlike Reader, it reports a short read by returning false instead of throwing.
struct DebugReader {
  std::string_view D;
  std::size_t P = 0;

  bool U8(std::uint8_t& Out) {
    if (P >= D.size()) return false;
    Out = static_cast<std::uint8_t>(D[P++]);
    return true;
  }
  bool U32(std::uint32_t& Out) {
    // P never exceeds the size, so the subtraction cannot wrap.
    if (D.size() - P < 4) return false;
    std::memcpy(&Out, D.data() + P, 4);
    P += 4;
    return true;
  }
  // Reads a name list into List; false when the string ends first (the names
  // read so far stay).
  bool Names(TSeStringList& List) {
    while (true) {
      std::size_t start = P;
      while (P < D.size() && D[P] != 0 && D[P] != 1) ++P;
      if (P >= D.size()) return false;
      char terminator = D[P++];
      if (terminator == 0) return true;  // end of the list
      List.Add(std::string(D.substr(start, P - 1 - start)));
    }
  }
};

}  // namespace

void SeReadDebugInfo(const TSeExec& Exec, std::string_view Info, TSeDebugInfo& Out) {
  Out.Clear();
  // Nothing is read unless an image is loaded, since records name procedures by number.
  if (Exec.GetStatus() == isNotLoaded) return;
  DebugReader r{Info};
  TSeProcDebugInfo* last = nullptr;
  std::uint8_t kind;
  // Each record starts with a kind byte. A truncated record ends parsing and keeps what was read
  // so far.
  while (r.U8(kind)) {
    switch (kind) {
      case 0:
        if (!r.Names(Out.ProcNames)) return;
        break;
      case 1:
        if (!r.Names(Out.GlobalVarNames)) return;
        break;
      case 2:
      case 3:
      case 4: {
        std::uint32_t no;
        if (!r.U32(no)) return;
        TSeProcRec* proc = no == kSeNoProc ? nullptr : Exec.GetProcNo(no);
        // An unknown procedure number stops parsing.
        if (!proc) return;
        // Caches the last entry so consecutive records for the same procedure skip the search.
        if (!last || last->Proc != proc) {
          last = Out.Find(proc);
          if (!last) {
            auto d = std::make_unique<TSeProcDebugInfo>();
            d->Proc = proc;
            d->ProcNo = no;
            last = d.get();
            Out.Procs.push_back(std::move(d));
          }
        }
        if (kind == 2) {
          if (!r.Names(last->ParamNames)) return;
        } else if (kind == 3) {
          if (!r.Names(last->VarNames)) return;
        } else {
          TSePositionRec pos;
          // A position record is four words: the code position, the source position, the row and
          // the column.
          if (!r.U32(pos.CodePos) || !r.U32(pos.SourcePos) || !r.U32(pos.Row) || !r.U32(pos.Col)) return;
          last->Positions.push_back(pos);
        }
        break;
      }
      default:
        // An unknown kind discards everything parsed so far.
        Out.Clear();
        return;
    }
  }
}

}  // namespace ny
