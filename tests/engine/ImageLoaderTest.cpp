// The image loader and the debug-information reader, with images made by the
// test image builder.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ImageBuilder.h"
#include "engine/seexec.h"
#include "engine/seimage.h"
#include "engine/setypes.h"

using namespace ny;
using namespace ny::test;

namespace {

// Two uppercase hex digits per byte, separated by single spaces, so expected code can be written
// as readable text.
std::string Hex(std::string_view B) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : B) {
    if (!s.empty()) s += ' ';
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Native handler that does nothing and reports success; tests compare ProcPtr with it to see that
// binding happened.
bool NativeOk(TSeExec*, TSeProcRec*, TSeList&, TSeList&) { return true; }

// Counts its calls in the int behind Data and binds the procedure to NativeOk.
bool ClassImport(TSeExec*, TSeProcRec* Proc, void* Data) {
  ++*static_cast<int*>(Data);
  Proc->ProcPtr = NativeOk;
  return true;
}

struct Loaded {
  TSeExec X;
  bool Ok = false;
  // Setup runs before LoadImage, so native and import handlers are registered in time to bind
  // procedures.
  explicit Loaded(const std::string& Image, std::function<void(TSeExec&)> Setup = {}) {
    if (Setup) Setup(X);
    Ok = X.LoadImage(Image);
  }
  // Every test that loads through this also checks that unloading leaves no live allocations.
  ~Loaded() {
    X.Unload();
    EXPECT_EQ(X.MemoryManager().LiveCount(), 0u);
  }
};

}  // namespace

TEST(ImageLoader, WorkedExampleRoundTrips) {
  ImageBuilder b;
  // Three types come first so that the S32 type gets number 3, which shows in the constant
  // operand's type field.
  b.Type(btU8);
  b.Type(btU16);
  b.Type(btString);
  std::uint32_t s32 = b.Type(btS32);
  ASSERT_EQ(s32, 3u);
  Asm a;
  a.Assign(Operand::Local(0), b.ConstInt(s32, 5));
  // The bytes are the assign opcode, a variable operand for local 0, and a constant operand of
  // type 3 carrying four bytes of 5.
  EXPECT_EQ(Hex(a.Code()), "00 00 01 00 00 60 01 03 00 00 00 05 00 00 00");
  a.Return();
  b.Main = b.Proc(a.Code());
  Loaded l(b.Image());
  ASSERT_TRUE(l.Ok);
  EXPECT_EQ(l.X.GetStatus(), isLoaded);
  EXPECT_EQ(l.X.MainProc, 0u);
  ASSERT_EQ(l.X.ProcCount(), 1);
  // The loaded code equals the builder's bytes plus the return added after the first check.
  EXPECT_EQ(Hex(l.X.GetProcNo(0)->Code), "00 00 01 00 00 60 01 03 00 00 00 05 00 00 00 09");
  EXPECT_EQ(l.X.GetTypeNo(3)->BaseType, btS32);
}

TEST(ImageLoader, ReadsEveryKindOfRecord) {
  ImageBuilder b;
  std::uint32_t u8 = b.Type(btU8);
  std::uint32_t str = b.Type(btString, "TEXT");
  std::uint32_t rec = b.RecordType({u8, str}, "TPAIR");
  std::uint32_t arr = b.ArrayType(rec);
  std::uint32_t fixed = b.StaticArrayType(u8, 3);
  // 256 bits should load as a SetBytes of 32.
  std::uint32_t set = b.SetType(256);
  std::uint32_t cls = b.ResourceType("Class", "TNYOBJECT");
  b.Var(arr);
  b.Var(fixed, "FIXED");
  b.Var(set);
  b.Var(cls);
  std::uint32_t ext = b.ExternalProc("NATIVE");
  // Empty name, so it is bound only through the "class" special import handler, which the check
  // further down expects to have run once.
  std::uint32_t klass = b.ExternalProc("", "class:-");
  std::uint32_t fn = b.Proc("", "DOUBLEIT", "function DoubleIt(X: Integer): Integer;");
  b.Main = b.Proc("");
  int classImports = 0;
  Loaded l(b.Image(), [&](TSeExec& x) {
    x.AddNativeHandler("NATIVE", NativeOk);
    x.AddSpecialImportHandler("class", ClassImport, &classImports);
  });
  ASSERT_TRUE(l.Ok) << SeErrorCodeText(l.X.ExceptionCode(), l.X.ExceptionString());
  TSeExec& x = l.X;
  EXPECT_EQ(x.FindTypeByName("TPAIR"), static_cast<std::int32_t>(rec));
  TSeTypeRec* r = x.GetTypeNo(rec);
  ASSERT_EQ(r->Fields.size(), 2u);
  EXPECT_EQ(r->Fields[1], x.GetTypeNo(str));
  EXPECT_EQ(x.GetTypeNo(arr)->ElementType, r);
  EXPECT_EQ(x.GetTypeNo(arr)->ElementTypeNo, rec);
  EXPECT_EQ(x.GetTypeNo(fixed)->ElementCount, 3u);
  EXPECT_EQ(x.GetTypeNo(set)->SetBytes, 32u);
  EXPECT_EQ(x.GetTypeNo(cls)->Handler, SeClassResourceHandler);
  EXPECT_EQ(x.GetTypeNo(cls)->ExportName, "TNYOBJECT");
  // Globals are fresh values of their types.
  ASSERT_EQ(x.Globals().Count(), 4);
  // A dynamic array shows as empty and the three-element static array as three zeros.
  EXPECT_EQ(SeValueToText(static_cast<TSeValueRec*>(x.Globals().GetItem(0))), "[]");
  EXPECT_EQ(SeValueToText(static_cast<TSeValueRec*>(x.Globals().GetItem(1))), "[0, 0, 0]");
  ASSERT_EQ(x.ExportedVars().size(), 1u);
  EXPECT_EQ(x.ExportedVars()[0].Name, "FIXED");
  // FIXED is the second variable added, hence number 1.
  EXPECT_EQ(x.ExportedVars()[0].VarNo, 1u);
  // Procedures: bound externals, exported internals.
  EXPECT_TRUE(x.GetProcNo(ext)->External);
  EXPECT_EQ(x.GetProcNo(ext)->ProcPtr, NativeOk);
  EXPECT_EQ(x.GetProcNo(klass)->ExportDecl, "class:-");
  EXPECT_EQ(classImports, 1);
  EXPECT_EQ(x.FindExportedProc("DOUBLEIT"), static_cast<std::int32_t>(fn));
  EXPECT_EQ(x.GetProcNo(fn)->ExportDecl, "function DoubleIt(X: Integer): Integer;");
  // Built with empty code, so it holds only the single return opcode.
  EXPECT_EQ(x.GetProcNo(fn)->Code, std::string(1, '\x09'));
}

TEST(ImageLoader, AcceptedEdges) {
  struct Case {
    const char* name;
    std::function<void(ImageBuilder&)> make;
  };
  // Each case sits just inside a limit whose other side EveryLoadError rejects: builds 11 and 21,
  // a 257-bit set, and records that refer to themselves or to later types.
  const Case cases[] = {
      {"build 12", [](ImageBuilder& b) { b.Build = 12; }},
      {"build 20", [](ImageBuilder& b) { b.Build = 20; }},
      {"no main procedure", [](ImageBuilder& b) { b.Main = kSeNoProc; }},
      {"set of 256 bits", [](ImageBuilder& b) { b.SetType(256); }},
      {"record field 290 of 300 earlier types",
       [](ImageBuilder& b) {
         // Even numbers are strings, so type 290 is a string; the record refers to a type well
         // before it.
         for (int i = 0; i < 300; ++i) b.Type(i % 2 ? btS32 : btString);
         b.RecordType({290});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuilder b;
    c.make(b);
    Loaded l(b.Image());
    EXPECT_TRUE(l.Ok) << SeErrorCodeText(l.X.ExceptionCode(), l.X.ExceptionString());
  }
  ImageBuilder b;
  for (int i = 0; i < 300; ++i) b.Type(i % 2 ? btS32 : btString);
  std::uint32_t rec = b.RecordType({290});
  Loaded l(b.Image());
  EXPECT_EQ(l.X.GetTypeNo(rec)->Fields[0], l.X.GetTypeNo(290));
}

TEST(ImageLoader, EveryLoadError) {
  // Builds the raw u32 fields that RawType and RawProc cases put together by hand.
  auto u32 = [](std::uint32_t v) {
    std::string s;
    PutU32(s, v);
    return s;
  };
  struct Case {
    const char* name;
    std::function<std::string()> image;
    TSeException error;
    std::string param;
  };
  // Each image carries one defect, and the expected error code and parameter string are checked
  // for it; only the import failures name the culprit.
  const Case cases[] = {
      {"short header", [] { return ImageBuilder().Image().substr(0, 27); }, erInvalidHeader, ""},
      {"wrong magic", [] { ImageBuilder b; b.Magic = 0x4353594F; return b.Image(); }, erInvalidHeader, ""},
      {"build 11", [] { ImageBuilder b; b.Build = 11; return b.Image(); }, erInvalidHeader, ""},
      {"build 21", [] { ImageBuilder b; b.Build = 21; return b.Image(); }, erInvalidHeader, ""},
      {"type code 0", [] { ImageBuilder b; b.RawType(std::string(1, '\0')); return b.Image(); }, erInvalidType, ""},
      {"type code 24", [] { ImageBuilder b; b.RawType("\x18"); return b.Image(); }, erInvalidType, ""},
      {"record field of its own number",
       [&] { ImageBuilder b; b.Type(btU8); b.RawType(std::string("\x0B") + u32(1) + u32(1)); return b.Image(); },
       erInvalidType, ""},
      {"record field of a later type",
       [&] { ImageBuilder b; b.RawType(std::string("\x0B") + u32(1) + u32(1)); b.Type(btU8); return b.Image(); },
       erInvalidType, ""},
      {"record without fields", [&] { ImageBuilder b; b.RawType(std::string("\x0B") + u32(0)); return b.Image(); },
       erUnexpectedEof, ""},
      {"export name too long",
       [&] { ImageBuilder b; b.RawType(std::string("\x81") + u32(0x40000001)); return b.Image(); }, erInvalidType, ""},
      {"array of an unknown element", [&] { ImageBuilder b; b.RawType(std::string("\x0C") + u32(0)); return b.Image(); },
       ErTypeMismatch, ""},
      {"static array of an unknown element",
       [&] { ImageBuilder b; b.RawType(std::string("\x16") + u32(5) + u32(1)); return b.Image(); }, ErTypeMismatch, ""},
      {"static array too long",
       [&] { ImageBuilder b; b.Type(btU8); b.RawType(std::string("\x16") + u32(0) + u32(0x20000000)); return b.Image(); },
       erUnexpectedEof, ""},
      {"set of 257 bits", [] { ImageBuilder b; b.SetType(257); return b.Image(); }, ErTypeMismatch, ""},
      {"unknown resource kind", [] { ImageBuilder b; b.ResourceType("Widget"); return b.Image(); },
       erCannotImport, "Widget"},
      {"resource kind name too long",
       [&] { ImageBuilder b; b.RawType(std::string("\x0F") + u32(256) + std::string(256, 'K')); return b.Image(); },
       erUnexpectedEof, ""},
      {"type record cut short", [&] { ImageBuilder b; b.RawType("\x0C\x01"); return b.Image(); },
       erUnexpectedEof, ""},
      {"more types than bytes", [] { ImageBuilder b; b.Type(btU8); b.TypeCountOverride = 2; return b.Image(); },
       erUnexpectedEof, ""},
      {"unbound native", [] { ImageBuilder b; b.ExternalProc("MISSING"); return b.Image(); }, erCannotImport,
       "MISSING"},
      {"import string with an unknown prefix",
       [] { ImageBuilder b; b.ExternalProc("", "widget:Foo"); return b.Image(); }, erCannotImport, "widget:Foo"},
      {"import string longer than the image",
       [&] { ImageBuilder b; b.RawProc(std::string("\x03\x00") + u32(1000)); return b.Image(); }, erUnexpectedEof, ""},
      {"code offset equal to the image length",
       [&] {
         ImageBuilder b;
         // The record is 9 bytes after the 28-byte header, so the image is exactly 37 bytes long
         // and the code offset points just past its end.
         b.RawProc(std::string(1, '\0') + u32(28 + 9) + u32(1));  // header + this record
         return b.Image();
       },
       erUnexpectedEof, ""},
      {"code past the end",
       [&] { ImageBuilder b; b.RawProc(std::string(1, '\0') + u32(30) + u32(100)); return b.Image(); },
       erUnexpectedEof, ""},
      {"negative code offset",
       [&] { ImageBuilder b; b.RawProc(std::string(1, '\0') + u32(0x80000000) + u32(1)); return b.Image(); },
       erUnexpectedEof, ""},
      {"empty code", [&] { ImageBuilder b; b.RawProc(std::string(1, '\0') + u32(0) + u32(0)); return b.Image(); },
       erUnexpectedEof, ""},
      {"exported procedure name too long",
       [&] { ImageBuilder b; b.RawProc(std::string("\x02") + u32(0) + u32(1) + u32(0x40000001)); return b.Image(); },
       erUnexpectedEof, ""},
      {"variable of an unknown type", [] { ImageBuilder b; b.Var(0); return b.Image(); }, erInvalidType, ""},
      {"variable record cut short",
       [] { ImageBuilder b; b.Type(btU8); b.Var(0); b.VarCountOverride = 2; return b.Image(); }, erUnexpectedEof,
       ""},
      {"main procedure out of range", [] { ImageBuilder b; b.Proc(""); b.Main = 1; return b.Image(); },
       erNoMainProc, ""},
      {"globals larger than memory (nested static arrays)",
       [] {
         ImageBuilder b;
         // The nested arrays come to 100000 * 100000 cells, far more than a global is given.
         std::uint32_t inner = b.StaticArrayType(b.Type(btU8), 100000);
         b.Var(b.StaticArrayType(inner, 100000));
         return b.Image();
       },
       erOutOfMemory, ""},
      {"one global of three million cells",
       [] {
         ImageBuilder b;
         // One flat array of three million cells is enough to fail the same way.
         b.Var(b.StaticArrayType(b.Type(btU8), 3000000));
         return b.Image();
       },
       erOutOfMemory, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l(c.image());
    EXPECT_FALSE(l.Ok);
    EXPECT_EQ(l.X.ExceptionCode(), c.error);
    EXPECT_EQ(l.X.ExceptionString(), c.param);
    // A failed load must leave the executor as if nothing was loaded: no types, procedures or
    // globals, and no live allocations.
    EXPECT_EQ(l.X.GetStatus(), isNotLoaded);
    EXPECT_EQ(l.X.TypeCount(), 0);
    EXPECT_EQ(l.X.ProcCount(), 0);
    EXPECT_EQ(l.X.Globals().Count(), 0);
    EXPECT_EQ(l.X.MemoryManager().LiveCount(), 0u);
  }
}

TEST(ImageLoader, FailedLoadReleasesGlobalsAlreadyMade) {
  ImageBuilder b;
  std::uint32_t s = b.Type(btString);
  std::uint32_t rec = b.RecordType({s, s});
  // Sixty records of two strings each make many allocations before the load fails on the missing
  // native.
  for (int i = 0; i < 60; ++i) b.Var(rec);
  b.ExternalProc("MISSING");
  Loaded l(b.Image());
  EXPECT_FALSE(l.Ok);
  EXPECT_EQ(l.X.MemoryManager().LiveCount(), 0u);
  // A later image loads normally on the same executor.
  ImageBuilder good;
  good.Var(good.Type(btS32));
  // The same executor must accept a good image after the failure.
  EXPECT_TRUE(l.X.LoadImage(good.Image()));
  EXPECT_EQ(l.X.Globals().Count(), 1);
}

TEST(ImageLoader, TruncatedImagesNeverLoad) {
  ImageBuilder b;
  std::uint32_t s = b.Type(btString, "T");
  b.RecordType({s});
  b.Var(s, "V");
  b.Main = b.Proc(std::string("\x09"), "MAIN", "procedure Main;");
  const std::string image = b.Image();
  // Every proper prefix, from zero bytes up to one short of the full length, must fail without
  // leaving allocations; only the whole image loads.
  for (std::size_t n = 0; n < image.size(); ++n) {
    TSeExec x;
    EXPECT_FALSE(x.LoadImage(image.substr(0, n))) << n;
    EXPECT_EQ(x.MemoryManager().LiveCount(), 0u);
  }
  TSeExec x;
  EXPECT_TRUE(x.LoadImage(image));
}

// ---------------------------------------------------------------------------
// Debug information

namespace {
// One S32 global, procedure 0 exported as "F", and procedure 1 as main.
std::string TwoProcImage() {
  ImageBuilder b;
  b.Var(b.Type(btS32));
  b.Proc("", "F");
  b.Main = b.Proc("");
  return b.Image();
}
}  // namespace

TEST(DebugInfo, ReadsAllRecordKinds) {
  Loaded l(TwoProcImage());
  ASSERT_TRUE(l.Ok);
  DebugInfoBuilder d;
  // The statement records of procedure 0 are at code positions 0 and 6, with rows 2 and 3.
  d.Params(0, {"RESULT", "X"}).Locals(0, {"I"}).Statement(0, 0, 17, 2, 3).Statement(0, 6, 30, 3, 3);
  d.Params(1, {}).Locals(1, {}).Statement(1, 0, 40, 5, 1);
  // Added after procedure 1's records, this third position of procedure 0 must still land in
  // procedure 0's list, as index 2.
  d.Statement(0, 9, 50, 4, 1);  // a later record of an earlier procedure joins its record
  d.ProcNames({"F", ""}).VarNames({"G"});
  TSeDebugInfo info;
  SeReadDebugInfo(l.X, d.Bytes, info);
  EXPECT_EQ(info.ProcNames.Count(), 2);
  EXPECT_EQ(info.ProcNames.GetItem(0), "F");
  // An empty name is kept as an entry and is not skipped.
  EXPECT_EQ(info.ProcNames.GetItem(1), "");
  EXPECT_EQ(info.GlobalVarNames.GetItem(0), "G");
  ASSERT_EQ(info.Procs.size(), 2u);
  TSeProcDebugInfo* f = info.Find(l.X.GetProcNo(0));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ParamNames.GetItem(0), "RESULT");
  EXPECT_EQ(f->ParamNames.GetItem(1), "X");
  EXPECT_EQ(f->VarNames.GetItem(0), "I");
  ASSERT_EQ(f->Positions.size(), 3u);
  EXPECT_EQ(f->Positions[1].CodePos, 6u);
  EXPECT_EQ(f->Positions[1].SourcePos, 30u);
  EXPECT_EQ(f->Positions[1].Row, 3u);
  EXPECT_EQ(f->Positions[1].Col, 3u);
  EXPECT_EQ(f->Positions[2].Row, 4u);
  EXPECT_EQ(info.Find(l.X.GetProcNo(1))->Positions.size(), 1u);
}

TEST(DebugInfo, DamagedInformationIsNeverAnError) {
  Loaded l(TwoProcImage());
  ASSERT_TRUE(l.Ok);
  TSeDebugInfo info;
  // Ending with a complete statement record keeps it.
  SeReadDebugInfo(l.X, DebugInfoBuilder().ProcNames({"F", ""}).Statement(1, 0, 0, 1, 1).Bytes, info);
  ASSERT_EQ(info.Procs.size(), 1u);
  EXPECT_EQ(info.Procs[0]->Positions.size(), 1u);
  // A record cut short ends the reading; what was read stays.
  std::string cut = DebugInfoBuilder().ProcNames({"F", ""}).Statement(1, 0, 0, 1, 1).Bytes;
  // Dropping the last two bytes cuts the 21-byte statement record, so only the procedure names
  // survive.
  SeReadDebugInfo(l.X, cut.substr(0, cut.size() - 2), info);
  EXPECT_EQ(info.ProcNames.Count(), 2);
  EXPECT_TRUE(info.Procs.empty() || info.Procs[0]->Positions.empty());
  // An unknown kind anywhere discards everything.
  SeReadDebugInfo(l.X, DebugInfoBuilder().ProcNames({"F", ""}).Raw("\x05").Bytes, info);
  EXPECT_EQ(info.ProcNames.Count(), 0);
  EXPECT_TRUE(info.Procs.empty());
  // A procedure that is not loaded ends the reading.
  SeReadDebugInfo(l.X, DebugInfoBuilder().VarNames({"G"}).Locals(7, {"X"}).ProcNames({"F"}).Bytes, info);
  EXPECT_EQ(info.GlobalVarNames.Count(), 1);
  EXPECT_EQ(info.ProcNames.Count(), 0);
  // kSeNoProc as the procedure number ends the reading the same way.
  SeReadDebugInfo(l.X, DebugInfoBuilder().Locals(kSeNoProc, {"X"}).Bytes, info);
  EXPECT_TRUE(info.Procs.empty());
  // Without a loaded image there is no debug data at all.
  TSeExec empty;
  // No image is loaded, so there are no procedures to match and nothing is kept.
  SeReadDebugInfo(empty, DebugInfoBuilder().ProcNames({"F"}).Bytes, info);
  EXPECT_EQ(info.ProcNames.Count(), 0);
}

TEST(ImageBuilderAsm, LabelOffsetsCountFromTheEndOfTheInstruction) {
  Asm a;
  // Labels top, next and end are bound after the jumps that use them, so the test also shows that
  // forward references resolve.
  Label top = a.NewLabel(), next = a.NewLabel(), fin = a.NewLabel(), end = a.NewLabel();
  a.Bind(top).Pop();                                  // 0: 04
  a.JumpIfFalse(next, Operand::Global(2));           // 1: 08 off(4) 00 var(4) -> ends at 11
  a.Bind(next).Jump(top);                            // 11: 06 off -> ends at 16, offset -16
  // Both missing parts are written as FF FF FF FF. fin is bound at the end position, 33, so its
  // offset is 0, and end at 35 gives 2.
  a.EnterTry(fin, Label{}, Label{}, end);            // 16: 13 + 16 bytes -> ends at 33
  a.Bind(fin).EndTry(1);                             // 33
  a.Bind(end).Return();                              // 35
  EXPECT_EQ(Hex(a.Code()),
            "04 "
            "08 00 00 00 00 00 02 00 00 00 "
            "06 F0 FF FF FF "
            "13 00 00 00 00 FF FF FF FF FF FF FF FF 02 00 00 00 "
            "14 01 "
            "09");
}

TEST(ImageLoader, DamagedBytesNeverCrashOrLeak) {
  // Every byte of a small image set to a few other values: the loader either
  // loads or fails cleanly, and nothing stays allocated.
  ImageBuilder b;
  std::uint32_t s = b.Type(btString, "T");
  std::uint32_t i = b.Type(btS32);
  std::uint32_t rec = b.RecordType({s, i});
  std::uint32_t arr = b.ArrayType(rec);
  b.SetType(9);
  b.Var(rec, "R");
  b.Var(arr);
  b.ExternalProc("NATIVE");
  Asm a;
  // Writes 5 into field 1 of global 0, the record's S32 field.
  a.Assign(Operand::Item(0, 1), b.ConstInt(i, 5)).Return();
  b.Main = b.Proc(a.Code(), "MAIN", "procedure Main;");
  const std::string image = b.Image();
  for (std::size_t at = 0; at < image.size(); ++at) {
    // Five replacement values per byte: zero, one, the signed byte limits and all bits set.
    for (unsigned char to : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      std::string damaged = image;
      damaged[at] = static_cast<char>(to);
      TSeExec x;
      // The native handler is registered so that the undamaged external record can bind and
      // loading gets past the procedure records.
      x.AddNativeHandler("NATIVE", NativeOk);
      // The status must agree with LoadImage's result either way.
      if (x.LoadImage(damaged)) EXPECT_EQ(x.GetStatus(), isLoaded);
      else EXPECT_EQ(x.GetStatus(), isNotLoaded);
      x.Unload();
      // The byte position is printed so a leak can be traced to the damaged byte.
      EXPECT_EQ(x.MemoryManager().LiveCount(), 0u) << at;
    }
  }
}
