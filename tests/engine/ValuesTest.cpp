// Script values: the allocator, life cycle, assignment, deep copies, array
// lengths, the calculate and compare rules, unary operations, the argument
// helpers and the debugger texts. Every test ends with no live value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/seexec.h"
#include "engine/setypes.h"
#include "platform/core/Classes.h"
#include "platform/text/Cp1250.h"

using namespace ny;

namespace {

// Values are made through New so TearDown frees every one of them in reverse order and then checks
// the allocator has no live cell; type records stay in Owned for the whole test.
class Values : public ::testing::Test {
 protected:
  TSeExec X;
  TSeVariantMemoryManager& MM = X.MemoryManager();
  std::vector<std::unique_ptr<TSeTypeRec>> Owned;
  std::vector<TSeValueRec*> Live;
  // One cached type record per simple code, so values of the same code share it; the array copy
  // test compares an item's Type with T(btS32) by address.
  TSeTypeRec* Simple[kSeLastTypeCode + 1] = {};

  void TearDown() override {
    for (auto it = Live.rbegin(); it != Live.rend(); ++it) SeDisposeValue(*it);
    Live.clear();
    EXPECT_EQ(MM.LiveCount(), 0u);
  }

  TSeTypeRec* Own(TSeTypeRec* T) {
    Owned.emplace_back(T);
    return T;
  }
  TSeTypeRec* T(TSeTypeCode C) {
    if (!Simple[C]) Simple[C] = Own(SeNewType(C));
    return Simple[C];
  }
  TSeValueRec* New(TSeTypeRec* Type) {
    TSeValueRec* v = SeCreateValue(MM, Type);
    // A failed create is not recorded, so TearDown never disposes null.
    if (v) Live.push_back(v);
    return v;
  }
  // Writes only the field that matches the code's width, so the value is cut there: Int(btU8,
  // 0x1FF) stores 0xFF and Int(btS32, -1) stores 0xFFFFFFFF.
  TSeValueRec* Int(TSeTypeCode C, std::int64_t X) {
    TSeValueRec* v = New(T(C));
    switch (C) {
      case btU8: case btS8: case btChar: v->U8 = static_cast<std::uint8_t>(X); break;
      case btU16: case btS16: case btWideChar: v->U16 = static_cast<std::uint16_t>(X); break;
      case btS64: v->S64 = X; break;
      default: v->U32 = static_cast<std::uint32_t>(X); break;
    }
    return v;
  }
  TSeValueRec* Flt(TSeTypeCode C, long double X) {
    TSeValueRec* v = New(T(C));
    SeSetParamReal(v, X);
    return v;
  }
  TSeValueRec* Str(std::string_view S, TSeTypeCode C = btString) {
    TSeValueRec* v = New(T(C));
    // A WideString is filled by converting the bytes from Windows-1250.
    if (C == btWideString) v->WStr = Cp1250ToUtf16(S);
    else v->Str = S;
    return v;
  }
  TSeValueRec* Wide(std::u16string S) {
    TSeValueRec* v = New(T(btWideString));
    v->WStr = std::move(S);
    return v;
  }
  TSeValueRec* NullVariant() { return New(T(btVariant)); }

  // The error recorded by the last operation; resets the error state.
  TSeException TakeError() {
    TSeException c = X.ExceptionCode();
    // Reporting ErNoError clears the executor's error so the next operation starts clean.
    X.HandleError(-1, -1, nullptr, std::string(), ErNoError);
    return c;
  }

  void ExpectCalc(TSeValueRec* D, TSeValueRec* S, std::uint8_t Op, const std::string& Expected,
                  TSeException Error = ErNoError) {
    std::string before = SeValueToText(D);
    bool ok = SeCalculate(&X, D, S, Op);
    EXPECT_EQ(TakeError(), Error);
    // ok must be true exactly when no error is expected.
    EXPECT_EQ(ok, Error == ErNoError);
    // A failed operation leaves the destination as it was.
    EXPECT_EQ(SeValueToText(D), Error == ErNoError ? Expected : before);
  }

  void ExpectCompare(TSeValueRec* L, TSeValueRec* R, std::uint8_t Op, int Expected,
                     TSeException Error = ErNoError) {
    // The result starts at 7, a value no compare writes, and is read only when the compare
    // succeeds.
    TSeValueRec* res = Int(btU8, 7);
    bool ok = SeCompareValues(&X, L, R, Op, res);
    EXPECT_EQ(TakeError(), Error);
    EXPECT_EQ(ok, Error == ErNoError);
    if (ok) {
      EXPECT_EQ(res->U8, Expected);
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Allocator and life cycle

TEST_F(Values, CellSizeAndSlabBlocks) {
  // A cell is at most 48 bytes; fifty of them fill one block, so the 51st opens a second.
  static_assert(sizeof(TSeValueRec) <= 48);
  std::vector<TSeValueRec*> v;
  for (int i = 0; i < 50; ++i) v.push_back(MM.Alloc());
  EXPECT_EQ(MM.BlockCount(), 1u);
  v.push_back(MM.Alloc());
  EXPECT_EQ(MM.BlockCount(), 2u);
  EXPECT_EQ(MM.LiveCount(), 51u);
  TSeVariantMemoryManager::Free(v.back());  // the 51st releases its block at once
  v.pop_back();
  EXPECT_EQ(MM.BlockCount(), 1u);
  // A freed slot is the first one handed out again.
  TSeValueRec* a = v[10];
  TSeVariantMemoryManager::Free(a);
  EXPECT_EQ(MM.Alloc(), a);
  for (auto* p : v) TSeVariantMemoryManager::Free(p);
  // Freeing the last cell of a block releases that block, so none remain.
  EXPECT_EQ(MM.BlockCount(), 0u);
  EXPECT_EQ(MM.LiveCount(), 0u);
}

TEST_F(Values, ManyCellsComeFromOneBlock) {
  std::vector<TSeValueRec*> v(1000);
  // AllocMany hands out consecutive cells of one block, checked below by pointer steps of one
  // cell.
  MM.AllocMany(1000, v.data());
  EXPECT_EQ(MM.BlockCount(), 1u);
  EXPECT_EQ(MM.LiveCount(), 1000u);
  for (std::size_t i = 1; i < v.size(); ++i) ASSERT_EQ(v[i], v[i - 1] + 1);
  // Fresh cells come zeroed: no type, no references, no payload.
  EXPECT_EQ(v[999]->Type, nullptr);
  EXPECT_EQ(v[999]->RefCount, 0u);
  EXPECT_EQ(v[999]->S64, 0);
  // Its freed cells are handed out again before a new block is made, and
  // the block goes when its last cell is freed.
  TSeVariantMemoryManager::Free(v[500]);
  TSeVariantMemoryManager::Free(v[7]);
  // The cell freed last, v[7], comes back first, then v[500].
  EXPECT_EQ(MM.Alloc(), v[7]);
  EXPECT_EQ(MM.Alloc(), v[500]);
  EXPECT_EQ(MM.BlockCount(), 1u);
  // With all 1000 cells in use the next one needs a new block.
  TSeValueRec* other = MM.Alloc();
  EXPECT_EQ(MM.BlockCount(), 2u);
  for (auto* p : v) TSeVariantMemoryManager::Free(p);
  // Freeing all of v releases the big block, leaving only the block of other.
  EXPECT_EQ(MM.BlockCount(), 1u);
  TSeVariantMemoryManager::Free(other);
  EXPECT_EQ(MM.BlockCount(), 0u);
  EXPECT_EQ(MM.LiveCount(), 0u);
  // A block of one cell, freed while another block has free slots.
  TSeValueRec* single = MM.Alloc();
  TSeValueRec* one = nullptr;
  MM.AllocMany(1, &one);
  TSeVariantMemoryManager::Free(one);
  // After the one-cell AllocMany is freed one block is left, and the next Alloc is served from it,
  // so the count stays 1.
  EXPECT_EQ(MM.BlockCount(), 1u);
  TSeValueRec* next = MM.Alloc();
  EXPECT_EQ(MM.BlockCount(), 1u);
  TSeVariantMemoryManager::Free(next);
  TSeVariantMemoryManager::Free(single);
}

TEST_F(Values, CreateInitialisesByCode) {
  // A null type makes no value.
  EXPECT_EQ(SeCreateValue(MM, nullptr), nullptr);
  TSeTypeRec* rec = Own(SeNewRecordType({T(btS32), T(btString), T(btVariant)}));
  TSeValueRec* r = New(rec);
  ASSERT_EQ(r->Block.Count, 3u);
  EXPECT_EQ(r->Block.Items[0]->Type, T(btS32));
  EXPECT_EQ(r->Block.Items[1]->Str, "");
  EXPECT_EQ(r->Block.Items[2]->Inner->Type, nullptr);  // a Null variant
  EXPECT_EQ(SeValueToText(r), "[0, '', Null]");
  TSeTypeRec* fixed = Own(SeNewStaticArrayType(T(btU8), 3));
  EXPECT_EQ(SeValueToText(New(fixed)), "[0, 0, 0]");
  TSeTypeRec* dyn = Own(SeNewArrayType(T(btU8)));
  TSeValueRec* a = New(dyn);
  EXPECT_EQ(a->Block.Items, nullptr);
  EXPECT_EQ(SeValueToText(a), "[]");
  TSeTypeRec* set = Own(SeNewSetType(9));
  // A set takes one bit per element, rounded up to whole bytes: 9 elements need 2 bytes, 256 need
  // 32.
  EXPECT_EQ(set->SetBytes, 2u);
  EXPECT_EQ(Own(SeNewSetType(256))->SetBytes, 32u);
  // A record whose field cannot be made (no type) is not made at all.
  TSeTypeRec* broken = Own(SeNewRecordType({T(btS32), nullptr}));
  std::uint32_t live = MM.LiveCount();
  EXPECT_EQ(SeCreateValue(MM, broken), nullptr);
  // An unchanged LiveCount shows no cell of the half-made record is left behind.
  EXPECT_EQ(MM.LiveCount(), live);
}

TEST_F(Values, SharedValueLivesUntilLastRelease) {
  TSeValueRec* v = SeCreateValue(MM, T(btString));
  v->Str = "shared";
  // With the creator's own reference plus two more, the first two disposals only drop references
  // and the third releases the cell.
  v->RefCount += 2;  // pushed by reference twice
  SeDisposeValue(v);
  SeDisposeValue(v);
  EXPECT_EQ(MM.LiveCount(), 1u);
  EXPECT_EQ(v->Str, "shared");
  SeDisposeValue(v);
  EXPECT_EQ(MM.LiveCount(), 0u);
}

TEST_F(Values, PointersHoldTheirTarget) {
  TSeValueRec* target = SeCreateValue(MM, T(btS32));
  target->S32 = 42;
  TSeValueRec* p = SeCreateValue(MM, T(btPointer));
  SeSetPointer(p, target);
  SeDisposeValue(target);  // the owner lets go; the pointer still holds it
  EXPECT_EQ(MM.LiveCount(), 2u);
  // The pointer's text and integer read are those of its target.
  EXPECT_EQ(SeValueToText(p), "42");
  bool ok = true;
  EXPECT_EQ(SeGetInt(p, ok), 42);
  EXPECT_EQ(SeDerefPointer(p), target);
  SeDisposeValue(p);
  EXPECT_EQ(MM.LiveCount(), 0u);
  TSeValueRec* nil = New(T(btPointer));
  EXPECT_EQ(SeValueToText(nil), "Nil");
  EXPECT_EQ(SeDerefPointer(nil), nullptr);
}

TEST_F(Values, ChangeTypeAndDisposeList) {
  TSeValueRec* v = New(T(btString));
  v->Str = "text";
  // Changing the type rebuilds the value empty for the new type, so the old text is gone.
  ASSERT_TRUE(SeChangeValueType(v, Own(SeNewRecordType({T(btS32), T(btString)}))));
  EXPECT_EQ(SeValueToText(v), "[0, '']");
  ASSERT_TRUE(SeChangeValueType(v, nullptr));
  EXPECT_EQ(SeValueToText(v), "Null");
  TSeList list;
  for (int i = 0; i < 3; ++i) list.Add(SeCreateValue(MM, T(btWideString)));
  // Disposes every value in the list and empties it.
  SeDisposeValueList(list);
  EXPECT_EQ(list.Count(), 0);
}

// ---------------------------------------------------------------------------
// Assignment

TEST_F(Values, AssignConvertsToTheDestinationType) {
  struct Case {
    TSeValueRec* dest;
    TSeValueRec* src;
    const char* expected;
  };
  // Traced: 0x1FF keeps its low byte 255; 0xFF80 keeps 0x80, -128 as signed; 0x12345678 keeps
  // 0x5678, 22136; -1 as unsigned 32 bits is 4294967295; an unsigned 32-bit source widens to 64
  // bits without sign, a signed one with it; 0.1 passes through single precision and comes back
  // slightly above 0.1.
  const Case cases[] = {
      {Int(btU8, 0), Int(btS32, 0x1FF), "255"},
      {Int(btS8, 0), Int(btU16, 0xFF80), "-128"},
      {Int(btS16, 0), Int(btS64, 0x12345678), "22136"},
      {Int(btU32, 0), Int(btS32, -1), "4294967295"},
      {Int(btS64, 0), Int(btU32, 0xFFFFFFFF), "4294967295"},
      {Int(btS64, 0), Int(btS32, -1), "-1"},
      {Int(btChar, 0), Str("A"), "'A'"},
      {Int(btU8, 0), Wide(u"\u010D"), "13"},  // low byte of the 16-bit code
      {Flt(btDouble, 0), Int(btS32, -3), "-3.00000000000000E+0000"},
      {Flt(btSingle, 0), Flt(btExtended, 0.1L), " 1.00000001490116E-0001"},
      {Str(""), Int(btChar, 'x'), "'x'"},
      {Str(""), Wide(u"\u010Dau"), "'\xE8" "au'"},
      {Str("", btWideString), Str("\xE8", btString), "'\xE8'"},
      {Int(btProcPtr, 0), Int(btU16, 7), "Proc: 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_TRUE(SeAssignValue(&X, c.dest, c.src));
    EXPECT_EQ(SeValueToText(c.dest), c.expected);
  }
  // Sources the destination cannot read.
  const std::pair<TSeValueRec*, TSeValueRec*> bad[] = {
      {Int(btS32, 0), Flt(btDouble, 1.5)},
      {Int(btS32, 0), Str("12")},
      {Flt(btDouble, 0), Str("1")},
      {Str(""), Int(btS32, 65)},
      {New(T(btPointer)), Int(btS32, 1)},
      {Int(btS32, 0), Int(btChar, 1) /* ok */},
  };
  // The loop stops one short, so the last pair, which is allowed, is not checked.
  for (std::size_t i = 0; i + 1 < std::size(bad); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(SeAssignValue(&X, bad[i].first, bad[i].second));
    EXPECT_EQ(TakeError(), ErTypeMismatch);
  }
}

TEST_F(Values, VariantsTakeTheSourceTypeAndNull) {
  TSeValueRec* var = NullVariant();
  ASSERT_TRUE(SeAssignValue(&X, var, Str("abc")));
  // The Variant's inner value takes the source's own type record.
  EXPECT_EQ(var->Inner->Type, T(btString));
  EXPECT_EQ(SeValueToText(var), "'abc'");
  ASSERT_TRUE(SeAssignValue(&X, var, Int(btS32, 5)));
  EXPECT_EQ(SeValueToText(var), "5");
  // Null into a Variant makes it Null; Null into a number reads 0.
  ASSERT_TRUE(SeAssignValue(&X, var, NullVariant()));
  EXPECT_EQ(var->Inner->Type, nullptr);
  TSeValueRec* n = Int(btS32, 9);
  // Null read into an Integer leaves 0 and succeeds.
  EXPECT_TRUE(SeAssignValue(&X, n, var));
  EXPECT_EQ(n->S32, 0);
  // A Variant holding a WideString keeps characters outside the code page.
  TSeValueRec* wv = NullVariant();
  ASSERT_TRUE(SeAssignValue(&X, wv, Wide(u"\u4E2D")));
  TSeValueRec* w = Wide(u"");
  ASSERT_TRUE(SeAssignValue(&X, w, wv));
  EXPECT_EQ(w->WStr, u"\u4E2D");
}

TEST_F(Values, ClassValuesCopyHandlesOnly) {
  TSeTypeRec* cls = Own(SeNewResourceType(SeClassResourceHandler));
  TSeTypeRec* other = Own(SeNewResourceType(nullptr));
  TSeValueRec* a = New(cls);
  TSeValueRec* b = New(cls);
  a->Res[0] = 1234;
  // Only the handle in Res[0] is copied.
  EXPECT_TRUE(SeAssignValue(&X, b, a));
  EXPECT_EQ(b->Res[0], 1234u);
  // Through a Variant.
  TSeValueRec* var = NullVariant();
  ASSERT_TRUE(SeAssignValue(&X, var, a));
  TSeValueRec* c = New(cls);
  EXPECT_TRUE(SeAssignValue(&X, c, var));
  EXPECT_EQ(c->Res[0], 1234u);
  // A Null Variant, a number or a kind with another handler do not fit.
  EXPECT_FALSE(SeAssignValue(&X, c, NullVariant()));
  EXPECT_EQ(TakeError(), ErTypeMismatch);
  EXPECT_FALSE(SeAssignValue(&X, c, Int(btS32, 1)));
  EXPECT_EQ(TakeError(), ErTypeMismatch);
  TSeValueRec* o = New(other);
  o->Res[0] = 5;
  EXPECT_FALSE(SeAssignValue(&X, o, c));  // the Class handler refuses a foreign kind
  EXPECT_EQ(TakeError(), ErTypeMismatch);
  TSeValueRec* d = New(cls);
  d->Res[0] = 9;
  EXPECT_TRUE(SeAssignValue(&X, d, o));  // a source kind without handler clears
  EXPECT_EQ(d->Res[0], 0u);
}

TEST_F(Values, SetsNeedTheSameTypeRecord) {
  // Two set types of the same size are still different records, and assignment checks the record
  // itself.
  TSeTypeRec* s1 = Own(SeNewSetType(9));
  TSeTypeRec* s2 = Own(SeNewSetType(9));
  TSeValueRec* a = New(s1);
  TSeValueRec* b = New(s1);
  b->SetBytes[1] = 1;
  EXPECT_TRUE(SeAssignValue(&X, a, b));
  EXPECT_EQ(a->SetBytes[1], 1);
  EXPECT_FALSE(SeAssignValue(&X, a, New(s2)));
  EXPECT_EQ(TakeError(), ErTypeMismatch);
}

// ---------------------------------------------------------------------------
// Deep copies and lengths

TEST_F(Values, ArrayAssignmentIsADeepCopy) {
  TSeTypeRec* strs = Own(SeNewArrayType(T(btString)));
  TSeValueRec* a = New(strs);
  ASSERT_TRUE(SeSetArrayLength(&X, a, 2));
  a->Block.Items[0]->Str = "x";
  a->Block.Items[1]->Str = "y";
  TSeValueRec* b = New(strs);
  ASSERT_TRUE(SeAssignValue(&X, b, a));
  // After the assignment, changing either array's items leaves the other as it was.
  a->Block.Items[0]->Str = "changed";
  EXPECT_EQ(SeValueToText(b), "['x', 'y']");
  b->Block.Items[1]->Str = "also";
  EXPECT_EQ(SeValueToText(a), "['changed', 'y']");
  // Self-assignment and an empty source.
  EXPECT_TRUE(SeAssignValue(&X, a, a));
  EXPECT_EQ(SeValueToText(a), "['changed', 'y']");
  EXPECT_TRUE(SeAssignValue(&X, b, New(strs)));
  EXPECT_EQ(SeValueToText(b), "[]");
  // Nested arrays copy all the way down.
  TSeTypeRec* outer = Own(SeNewArrayType(strs));
  TSeValueRec* o1 = New(outer);
  ASSERT_TRUE(SeSetArrayLength(&X, o1, 1));
  ASSERT_TRUE(SeAssignValue(&X, o1->Block.Items[0], a));
  TSeValueRec* o2 = New(outer);
  ASSERT_TRUE(SeAssignValue(&X, o2, o1));
  // A change two levels down in the source does not reach the copy.
  o1->Block.Items[0]->Block.Items[0]->Str = "deep";
  EXPECT_EQ(SeValueToText(o2), "[['changed', 'y']]");
}

TEST_F(Values, ArrayCopyConvertsToTheDestinationElementType) {
  // Copying must not give an array of Integer the source's String items.
  TSeTypeRec* ints = Own(SeNewArrayType(T(btS32)));
  TSeTypeRec* bytes = Own(SeNewArrayType(T(btU8)));
  TSeTypeRec* strs = Own(SeNewArrayType(T(btString)));
  TSeValueRec* src = New(bytes);
  ASSERT_TRUE(SeSetArrayLength(&X, src, 2));
  src->Block.Items[0]->U8 = 200;
  src->Block.Items[1]->U8 = 3;
  TSeValueRec* dst = New(ints);
  // Each item is converted into the destination's element type, so 200 arrives as an Integer.
  ASSERT_TRUE(SeAssignValue(&X, dst, src));
  EXPECT_EQ(dst->Block.Items[0]->Type, T(btS32));
  EXPECT_EQ(SeValueToText(dst), "[200, 3]");
  // Items that do not convert fail the copy; the destination keeps its items.
  TSeValueRec* texts = New(strs);
  ASSERT_TRUE(SeSetArrayLength(&X, texts, 1));
  texts->Block.Items[0]->Str = "12";
  EXPECT_FALSE(SeAssignValue(&X, dst, texts));
  EXPECT_EQ(TakeError(), ErTypeMismatch);
  EXPECT_EQ(SeValueToText(dst), "[200, 3]");
  // A record takes an array only when the count fits its fields.
  TSeTypeRec* rec = Own(SeNewRecordType({T(btS32), T(btString)}));
  TSeValueRec* r = New(rec);
  // The counts match here, but the second byte does not go into the String field, so the copy
  // fails and r keeps its made values.
  EXPECT_FALSE(SeAssignValue(&X, r, src));
  EXPECT_EQ(TakeError(), ErTypeMismatch);
  EXPECT_EQ(SeValueToText(r), "[0, '']");
  TSeTypeRec* vars = Own(SeNewArrayType(T(btVariant)));
  TSeValueRec* mixed = New(vars);
  ASSERT_TRUE(SeSetArrayLength(&X, mixed, 2));
  ASSERT_TRUE(SeAssignValue(&X, mixed->Block.Items[0], Int(btS32, 7)));
  ASSERT_TRUE(SeAssignValue(&X, mixed->Block.Items[1], Str("q")));
  // From a Variant array each item converts on its own: 7 into the Integer field and 'q' into the
  // String field.
  ASSERT_TRUE(SeAssignValue(&X, r, mixed));
  EXPECT_EQ(SeValueToText(r), "[7, 'q']");
  // A static array is never assigned as a whole.
  TSeTypeRec* fixed = Own(SeNewStaticArrayType(T(btS32), 2));
  EXPECT_FALSE(SeAssignValue(&X, dst, New(fixed)));
  EXPECT_EQ(TakeError(), ErTypeMismatch);
  // A Variant holding an array stands for it.
  TSeValueRec* var = NullVariant();
  ASSERT_TRUE(SeAssignValue(&X, var, src));
  TSeValueRec* dst2 = New(ints);
  ASSERT_TRUE(SeAssignValue(&X, dst2, var));
  EXPECT_EQ(SeValueToText(dst2), "[200, 3]");
}

TEST_F(Values, ArrayLengths) {
  TSeTypeRec* strs = Own(SeNewArrayType(T(btString)));
  TSeValueRec* a = New(strs);
  EXPECT_EQ(SeGetArrayLength(a), 0u);
  ASSERT_TRUE(SeSetArrayLength(&X, a, 3));
  a->Block.Items[0]->Str = "keep";
  // Growing keeps the first items and creates the new ones with the element type; shrinking to 1
  // later still keeps 'keep'.
  ASSERT_TRUE(SeSetArrayLength(&X, a, 60));
  EXPECT_EQ(SeGetArrayLength(a), 60u);
  EXPECT_EQ(a->Block.Items[59]->Type, T(btString));
  ASSERT_TRUE(SeSetArrayLength(&X, a, 1));
  EXPECT_EQ(SeValueToText(a), "['keep']");
  // Through a Pointer and a Variant.
  TSeValueRec* p = New(T(btPointer));
  // The length is read through a Pointer to the array.
  SeSetPointer(p, a);
  EXPECT_EQ(SeGetArrayLength(p), 1u);
  TSeValueRec* var = NullVariant();
  ASSERT_TRUE(SeAssignValue(&X, var, a));
  // SetLength on a Variant resizes the array it holds.
  ASSERT_TRUE(SeSetArrayLength(&X, var, 4));
  EXPECT_EQ(SeGetArrayLength(var), 4u);
  ASSERT_TRUE(SeSetArrayLength(&X, a, 0));
  EXPECT_EQ(a->Block.Items, nullptr);
  // A negative length is treated as zero.
  ASSERT_TRUE(SeSetArrayLength(&X, a, -5));
  EXPECT_EQ(SeGetArrayLength(a), 0u);
  // Only dynamic arrays are resized; a Null variant fails.
  TSeValueRec* fixed = New(Own(SeNewStaticArrayType(T(btU8), 2)));
  EXPECT_EQ(SeGetArrayLength(fixed), 2u);
  // Static arrays report their fixed length but refuse a new one.
  EXPECT_FALSE(SeSetArrayLength(&X, fixed, 5));
  EXPECT_FALSE(SeSetArrayLength(&X, NullVariant(), 5));
  EXPECT_EQ(SeGetArrayLength(NullVariant()), 0u);
  EXPECT_EQ(SeGetArrayLength(Int(btS32, 3)), 0u);
}

TEST_F(Values, ArrayLengthNatives) {
  TSeTypeRec* ints = Own(SeNewArrayType(T(btS32)));
  TSeValueRec* a = New(ints);
  TSeList stack, globals;
  // SetLength(A, 3): the length below, the array (by reference) on top.
  stack.Add(Int(btS32, 3));
  TSeValueRec* ref = New(T(btPointer));
  SeSetPointer(ref, a);
  stack.Add(ref);
  // The natives take their arguments from the stack: here the length is below and a Pointer to the
  // array on top, so the array is changed in place.
  EXPECT_TRUE(SeSetArrayLengthProc(&X, nullptr, globals, stack));
  EXPECT_EQ(SeGetArrayLength(a), 3u);
  // Length(A): the array below, the result on top.
  stack.Clear();
  stack.Add(a);
  TSeValueRec* result = Int(btS32, -1);
  stack.Add(result);
  EXPECT_TRUE(SeGetArrayLengthProc(&X, nullptr, globals, stack));
  EXPECT_EQ(result->S32, 3);
  // A stack too short, or no array, fails.
  stack.Clear();
  stack.Add(result);
  // With a single item there is no array below the result.
  EXPECT_FALSE(SeGetArrayLengthProc(&X, nullptr, globals, stack));
  stack.Add(Int(btS32, 1));
  // Now the top is an Integer, not a Pointer to an array.
  EXPECT_FALSE(SeSetArrayLengthProc(&X, nullptr, globals, stack));
}

TEST_F(Values, StringLengthFillsWithZeroBytes) {
  TSeValueRec* s = Str("ab");
  // Growing pads with zero bytes, shrinking cuts and a negative length empties; a non-text value
  // is refused.
  ASSERT_TRUE(SeSetStringLength(s, 5));
  EXPECT_EQ(s->Str, std::string("ab\0\0\0", 5));
  ASSERT_TRUE(SeSetStringLength(s, 1));
  EXPECT_EQ(s->Str, "a");
  ASSERT_TRUE(SeSetStringLength(s, -1));
  EXPECT_EQ(s->Str, "");
  EXPECT_FALSE(SeSetStringLength(Int(btS32, 1), 3));
}

// ---------------------------------------------------------------------------
// Calculation

TEST_F(Values, CalculateIntegers) {
  // 250 + 10 = 260, kept to 8 bits as 4; each width wraps this way without an error.
  ExpectCalc(Int(btU8, 250), Int(btU8, 10), coAdd, "4");  // wraps at 8 bits
  ExpectCalc(Int(btS8, 127), Int(btS8, 1), coAdd, "-128");
  ExpectCalc(Int(btU16, 0), Int(btU16, 1), coSub, "65535");
  ExpectCalc(Int(btS32, INT32_MAX), Int(btS32, 1), coAdd, "-2147483648");
  ExpectCalc(Int(btS32, 0x10000), Int(btS32, 0x10000), coMul, "0");
  // Divided as unsigned: 4294967295 div 2 = 2147483647.
  ExpectCalc(Int(btU32, 0xFFFFFFFF), Int(btU32, 2), coDiv, "2147483647");  // unsigned
  ExpectCalc(Int(btS32, -7), Int(btS32, 2), coDiv, "-3");                  // truncates
  // mod takes the sign of the dividend: -7 = -3 * 2 - 1.
  ExpectCalc(Int(btS32, -7), Int(btS32, 2), coMod, "-1");
  // 128 does not fit 8 bits and wraps to -128; only the full-width cases below fault.
  ExpectCalc(Int(btS8, -128), Int(btS8, -1), coDiv, "-128");  // 8-bit wrap, no fault
  ExpectCalc(Int(btS32, 5), Int(btS32, 0), coDiv, "", ErDivideByZero);
  ExpectCalc(Int(btU8, 5), Int(btU8, 0), coMod, "", ErDivideByZero);
  TSeValueRec* lowest = Int(btS32, INT32_MIN);
  // INT32_MIN div -1 has no 32-bit result; the operation fails with a general Integer overflow
  // exception rather than a type code, and the destination stays.
  EXPECT_FALSE(SeCalculate(&X, lowest, Int(btS32, -1), coDiv));
  EXPECT_EQ(X.ExceptionCode(), erException);
  EXPECT_EQ(SeErrorCodeText(X.ExceptionCode(), X.ExceptionString()), "Exception: Integer overflow");
  EXPECT_EQ(lowest->S32, INT32_MIN);
  TakeError();
  ExpectCalc(Int(btS32, INT32_MIN), Int(btS32, -1), coMod, "", erException);
  ExpectCalc(Int(btS64, INT64_MIN), Int(btS64, -1), coDiv, "", erException);
  ExpectCalc(Int(btS64, 1), Int(btS64, 0), coDiv, "", ErDivideByZero);
  // A 32-bit source is widened for a 64-bit destination, which then wraps like the other widths.
  ExpectCalc(Int(btS64, INT64_MAX), Int(btS32, 1), coAdd, "-9223372036854775808");
  ExpectCalc(Int(btS64, -9), Int(btS32, 4), coMod, "-1");
  // Shifts: 8- and 16-bit as 32-bit numbers, 32-bit logical, counts mod 32.
  ExpectCalc(Int(btU8, 0x81), Int(btU8, 1), coShl, "2");
  // Arithmetic for 8 and 16 bits: -128 shr 4 = -8 and -2 shr 1 = -1; for 32 bits the shift is
  // logical, so -2 shr 1 = 0x7FFFFFFF.
  ExpectCalc(Int(btS8, -128), Int(btU8, 4), coShr, "-8");  // ones come down from the sign
  ExpectCalc(Int(btS16, -2), Int(btU8, 1), coShr, "-1");
  ExpectCalc(Int(btS32, -2), Int(btU8, 1), coShr, "2147483647");
  // 33 mod 32 = 1, so 1 shl 33 gives 2; 64-bit counts are not reduced this way: shl 64 gives 0 and
  // -1 shr 60 leaves the top four bits, 15.
  ExpectCalc(Int(btU32, 1), Int(btU8, 33), coShl, "2");
  ExpectCalc(Int(btS64, 1), Int(btS32, 40), coShl, "1099511627776");
  ExpectCalc(Int(btS64, -1), Int(btS32, 60), coShr, "15");
  ExpectCalc(Int(btS64, 1), Int(btS32, 64), coShl, "0");
  // 0xF0 and 0x3C = 0x30 = 48; 0x00FF xor 0x0F0F = 0x0FF0 = 4080.
  ExpectCalc(Int(btU8, 0xF0), Int(btU8, 0x3C), coAnd, "48");
  ExpectCalc(Int(btU8, 0xF0), Int(btU8, 0x0F), coOr, "255");
  ExpectCalc(Int(btS16, 0x00FF), Int(btS16, 0x0F0F), coXor, "4080");
  // The source is read as an integer: one-character texts count, floats do not.
  ExpectCalc(Int(btS32, 1), Str("A"), coAdd, "66");
  ExpectCalc(Int(btS32, 1), Flt(btDouble, 1), coAdd, "", ErTypeMismatch);
  // An op code outside the known ones fails as an invalid opcode parameter.
  ExpectCalc(Int(btS32, 1), Int(btS32, 1), 10, "", erInvalidOpcodeParameter);
}

TEST_F(Values, CalculateFloatsThroughTheStatusFlags) {
  ExpectCalc(Flt(btDouble, 1), Int(btS32, 2), coDiv, " 5.00000000000000E-0001");
  ExpectCalc(Flt(btExtended, 1.5L), Flt(btSingle, 0.25f), coMul, " 3.75000000000000E-0001");
  ExpectCalc(Flt(btSingle, 1), Flt(btDouble, 0.5), coSub, " 5.00000000000000E-0001");
  ExpectCalc(Flt(btDouble, 1), Flt(btDouble, 0), coDiv, "", ErDivideByZero);
  // 0/0 is an invalid operation and reports a math error, where 1/0 reports divide by zero.
  ExpectCalc(Flt(btDouble, 0), Flt(btDouble, 0), coDiv, "", ErMathError);  // invalid operation
  ExpectCalc(Flt(btDouble, 1e308), Flt(btDouble, 1e308), coMul, "", ErMathError);  // overflow
  // 1e60 fits the double arithmetic but not the single destination, so storing it overflows.
  ExpectCalc(Flt(btSingle, 1e30f), Flt(btDouble, 1e30), coMul, "", ErMathError);   // overflow on rounding
  // An Extended destination holds 1e616 without fault.
  ExpectCalc(Flt(btExtended, 1e308L), Flt(btDouble, 1e308), coMul, " 1.00000000000000E+0616");
  ExpectCalc(Flt(btDouble, 1e-300), Flt(btDouble, 1e-300), coMul, " 0.00000000000000E+0000");  // underflow is quiet
  // An infinity that comes in is no fault.
  ExpectCalc(Flt(btDouble, std::numeric_limits<double>::infinity()), Int(btS32, 1), coAdd,
             std::string(20, ' ') + "INF");
  // Floats take neither mod nor a text source.
  ExpectCalc(Flt(btDouble, 1), Int(btS32, 2), coMod, "", ErTypeMismatch);
  ExpectCalc(Flt(btDouble, 1), Str("1"), coAdd, "", ErTypeMismatch);
  // The error keeps the exception object with its message.
  TSeValueRec* d = Flt(btDouble, 1);
  EXPECT_FALSE(SeCalculate(&X, d, Flt(btDouble, 0), coDiv));
  EXPECT_TRUE(X.ExceptionObject() != nullptr);
  TakeError();
  // No flag leaks out of a faulting operation into the next one.
  ExpectCalc(Flt(btDouble, 2), Flt(btDouble, 2), coAdd, " 4.00000000000000E+0000");
}

TEST_F(Values, CalculateTextsCharsAndSets) {
  ExpectCalc(Str("ab"), Str("cd"), coAdd, "'abcd'");
  ExpectCalc(Str("ab"), Int(btChar, 'c'), coAdd, "'abc'");
  // A PChar destination concatenates like a String.
  ExpectCalc(Str("ab", btPChar), Str("c"), coAdd, "'abc'");
  // A text takes text or a Char, not a number, and only adds.
  ExpectCalc(Str("ab"), Int(btS32, 1), coAdd, "", ErTypeMismatch);
  ExpectCalc(Str("ab"), Str("b"), coSub, "", ErTypeMismatch);
  TSeValueRec* w = Wide(u"\u010D");
  ASSERT_TRUE(SeCalculate(&X, w, Wide(u"\u4E2D"), coAdd));
  EXPECT_EQ(w->WStr, u"\u010D\u4E2D");
  ExpectCalc(Int(btChar, 'a'), Int(btU8, 1), coAdd, "'b'");
  // 255 + 2 = 257, kept to 8 bits as 1, which prints as #1.
  ExpectCalc(Int(btChar, 255), Int(btU8, 2), coAdd, "#1");  // low 8 bits kept
  ExpectCalc(Int(btChar, 'b'), Int(btU8, 1), coSub, "'a'");
  ExpectCalc(Int(btChar, 'b'), Int(btU8, 1), coMul, "", ErTypeMismatch);
  TSeValueRec* wc = Int(btWideChar, 0x10C);
  ASSERT_TRUE(SeCalculate(&X, wc, Int(btU8, 1), coAdd));
  // A WideChar steps by the same rule on 16 bits: 0x10C + 1 = 0x10D.
  EXPECT_EQ(wc->U16, 0x10D);
  TSeTypeRec* st = Own(SeNewSetType(16));
  auto set = [&](std::uint16_t bits) {
    TSeValueRec* v = New(st);
    v->SetBytes[0] = bits & 0xFF;
    v->SetBytes[1] = bits >> 8;
    return v;
  };
  auto bits = [](TSeValueRec* v) { return v->SetBytes[0] | (v->SetBytes[1] << 8); };
  TSeValueRec* a = set(0x0F0F);
  // Sets: add is union, 0x0F0F or 0x00F0 = 0x0FFF; sub removes, 0x0FFF without 0x0101 = 0x0EFE;
  // mul is intersection, 0x0EFE and 0x0F00 = 0x0E00.
  ASSERT_TRUE(SeCalculate(&X, a, set(0x00F0), coAdd));
  EXPECT_EQ(bits(a), 0x0FFF);
  ASSERT_TRUE(SeCalculate(&X, a, set(0x0101), coSub));
  EXPECT_EQ(bits(a), 0x0EFE);
  ASSERT_TRUE(SeCalculate(&X, a, set(0x0F00), coMul));
  EXPECT_EQ(bits(a), 0x0E00);
  // An equal-sized set of another type record is refused, as is div.
  EXPECT_FALSE(SeCalculate(&X, a, New(Own(SeNewSetType(16))), coAdd));
  EXPECT_EQ(TakeError(), ErTypeMismatch);
  EXPECT_FALSE(SeCalculate(&X, a, set(1), coDiv));
  EXPECT_EQ(TakeError(), ErTypeMismatch);
  // Codes that do not calculate at all.
  ExpectCalc(NullVariant(), Int(btS32, 1), coAdd, "", ErTypeMismatch);
  TSeValueRec* r = New(Own(SeNewRecordType({T(btS32)})));
  EXPECT_FALSE(SeCalculate(&X, r, r, coAdd));
  EXPECT_EQ(TakeError(), ErTypeMismatch);
}

// ---------------------------------------------------------------------------
// Comparison

TEST_F(Values, CompareMatrix) {
  ExpectCompare(Int(btS32, -1), Int(btS32, 1), cmLess, 1);
  ExpectCompare(Int(btU32, 0xFFFFFFFF), Int(btU32, 1), cmGreater, 1);  // unsigned
  ExpectCompare(Int(btS32, -1), Int(btU32, 0xFFFFFFFF), cmEqual, 1);  // the same 32 bits
  ExpectCompare(Int(btS8, -1), Int(btS32, 0), cmLess, 1);
  ExpectCompare(Int(btS64, -5), Int(btS32, -5), cmEqual, 1);
  ExpectCompare(Int(btS64, 1LL << 40), Int(btU32, 0), cmGreaterEqual, 1);
  ExpectCompare(Int(btU8, 65), Str("A"), cmEqual, 1);   // the byte as a one-letter text
  ExpectCompare(Int(btU8, 65), Str("AB"), cmLess, 1);
  // The result is 0 for not-equal, so a ProcPtr of 3 equals a byte of 3.
  ExpectCompare(Int(btProcPtr, 3), Int(btU8, 3), cmNotEqual, 0);
  ExpectCompare(Flt(btDouble, 0.5), Int(btS32, 1), cmLessEqual, 1);
  // 0.1 in single precision is not the double 0.1, so they differ.
  ExpectCompare(Flt(btSingle, 0.1f), Flt(btDouble, 0.1), cmEqual, 0);
  ExpectCompare(Str("abc"), Str("abd"), cmLess, 1);
  ExpectCompare(Str("\xE8"), Str("z"), cmGreater, 1);  // byte order, not case or locale
  ExpectCompare(Str("a"), Int(btChar, 'a'), cmEqual, 1);
  ExpectCompare(Int(btChar, 'a'), Str("ab"), cmLess, 1);
  ExpectCompare(Wide(u"\u4E2D"), Wide(u"z"), cmGreater, 1);
  ExpectCompare(Int(btWideChar, 'x'), Str("x"), cmEqual, 1);
  // Null inner values: only equality is defined.
  TSeValueRec* null1 = NullVariant()->Inner;
  TSeValueRec* null2 = NullVariant()->Inner;
  ExpectCompare(null1, null2, cmEqual, 1);
  ExpectCompare(null1, null2, cmNotEqual, 0);
  ExpectCompare(null1, Int(btS32, 5), cmEqual, 0);
  ExpectCompare(null1, Int(btS32, 5), cmNotEqual, 1);
  ExpectCompare(Int(btS32, 5), null1, cmNotEqual, 1);
  ExpectCompare(null1, null2, cmLess, 0, ErTypeMismatch);
  ExpectCompare(null1, Int(btS32, 5), cmGreaterEqual, 0, ErTypeMismatch);
  // Combinations that do not compare.
  ExpectCompare(Int(btS32, 120), Str("x"), cmEqual, 1);  // a one-letter text reads as its code
  ExpectCompare(Int(btS32, 1), Str("xy"), cmEqual, 0, ErTypeMismatch);
  // A text on the left does not take a number on the right, though a number on the left takes a
  // one-letter text.
  ExpectCompare(Str("1"), Int(btS32, 1), cmEqual, 0, ErTypeMismatch);
  TSeValueRec* rec = New(Own(SeNewRecordType({T(btS32)})));
  // Records do not compare, even with themselves.
  ExpectCompare(rec, rec, cmEqual, 0, ErTypeMismatch);
  ExpectCompare(Int(btS32, 1), Int(btS32, 1), 7, 0, erInvalidOpcodeParameter);
}

TEST_F(Values, CompareSetsAndIn) {
  // A set of 9 elements in 2 bytes: big holds 0 to 3 and 8, small holds 0 and 1.
  TSeTypeRec* st = Own(SeNewSetType(9));
  TSeValueRec* big = New(st);
  big->SetBytes[0] = 0x0F;
  big->SetBytes[1] = 0x01;  // element 8
  TSeValueRec* small = New(st);
  small->SetBytes[0] = 0x03;
  // >= and <= test superset and subset; > and < are not defined for sets.
  ExpectCompare(big, small, cmGreaterEqual, 1);
  ExpectCompare(big, small, cmLessEqual, 0);
  ExpectCompare(small, big, cmLessEqual, 1);
  ExpectCompare(big, small, cmEqual, 0);
  ExpectCompare(big, small, cmNotEqual, 1);
  ExpectCompare(big, small, cmGreater, 0, ErTypeMismatch);
  // Sets of different type records do not compare.
  ExpectCompare(big, New(Own(SeNewSetType(9))), cmEqual, 0, ErTypeMismatch);
  ExpectCompare(Int(btU8, 8), big, cmIn, 1);
  ExpectCompare(Int(btU8, 4), big, cmIn, 0);
  // 9 is past the last element of a 9-element set and fails as out of range rather than answering
  // 0.
  ExpectCompare(Int(btU8, 9), big, cmIn, 0, erOutofRecordRange);
  // in needs a set on the right.
  ExpectCompare(Int(btU8, 1), Int(btU8, 1), cmIn, 0, ErTypeMismatch);
}

TEST_F(Values, CompareResultWidths) {
  // Results of 8 to 32 bits take the answer, 1 for true; a 64-bit result is refused.
  for (TSeTypeCode c : {btU8, btS8, btU16, btS16, btU32, btS32}) {
    TSeValueRec* res = Int(c, -1);
    ASSERT_TRUE(SeCompareValues(&X, Int(btS32, 1), Int(btS32, 1), cmEqual, res));
    EXPECT_EQ(SeValueToText(res), "1");
  }
  EXPECT_FALSE(SeCompareValues(&X, Int(btS32, 1), Int(btS32, 1), cmEqual, Int(btS64, 0)));
  EXPECT_EQ(TakeError(), ErTypeMismatch);
}

// ---------------------------------------------------------------------------
// Unary operations

TEST_F(Values, UnaryOperations) {
  struct Case {
    TSeValueRec* v;
    bool (*op)(TSeExec*, TSeValueRec*);
    const char* expected;  // nullptr: type mismatch
  };
  // Not is logical on integers, so 0 gives 1 and 5 gives 0; negation wraps, so 1 becomes 255 in U8
  // while -128 and INT32_MIN stay; 64-bit values take bit not but neither logical not nor
  // negation.
  const Case cases[] = {
      {Int(btU8, 0), SeNotValue, "1"},
      {Int(btS32, 5), SeNotValue, "0"},
      {Int(btS64, 0), SeNotValue, nullptr},
      {Int(btU8, 1), SeNegateValue, "255"},
      {Int(btS8, -128), SeNegateValue, "-128"},
      {Int(btS32, INT32_MIN), SeNegateValue, "-2147483648"},
      {Flt(btDouble, 2), SeNegateValue, "-2.00000000000000E+0000"},
      {Int(btS64, 1), SeNegateValue, nullptr},
      {Int(btU16, 0), SeBitNotValue, "65535"},
      {Int(btS16, 0), SeBitNotValue, "-1"},
      {Int(btS64, 0), SeBitNotValue, "-1"},
      {Flt(btDouble, 1), SeBitNotValue, nullptr},
      {Str("x"), SeNotValue, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected ? c.expected : "mismatch");
    std::string before = SeValueToText(c.v);
    bool ok = c.op(&X, c.v);
    EXPECT_EQ(ok, c.expected != nullptr);
    EXPECT_EQ(TakeError(), c.expected ? ErNoError : ErTypeMismatch);
    // A refused operation leaves the value as it was.
    EXPECT_EQ(SeValueToText(c.v), c.expected ? c.expected : before);
  }
}

// ---------------------------------------------------------------------------
// Argument helpers

TEST_F(Values, ArgumentHelpers) {
  TSeList stack;
  TSeValueRec* s64 = Int(btS64, 0);
  TSeValueRec* u8 = Int(btU8, 0);
  TSeValueRec* str = Str("");
  TSeValueRec* wide = Wide(u"");
  TSeValueRec* dbl = Flt(btDouble, 0);
  TSeValueRec* ptr = New(T(btPointer));
  TSeValueRec* target = Int(btS32, 0);
  SeSetPointer(ptr, target);
  for (auto* v : {s64, u8, str, wide, dbl, ptr}) stack.Add(v);

  // The plain setter stores -1 as 32 bits with a zero high word, 0xFFFFFFFF; the Signed one widens
  // with the sign.
  SeSetParamInteger(stack, 0, -1);
  EXPECT_EQ(s64->S64, 0xFFFFFFFFLL);  // zero high word
  SeSetParamIntegerSigned(stack, 0, -1);
  EXPECT_EQ(s64->S64, -1);
  EXPECT_EQ(SeGetParamInteger(stack, 0), -1);
  // U8 keeps the low byte of 0x1FF.
  SeSetParamInteger(stack, 1, 0x1FF);
  EXPECT_EQ(u8->U8, 0xFF);
  // A text target gets the one character with that code, and reads back as that code.
  SeSetParamInteger(stack, 2, 'A');
  EXPECT_EQ(str->Str, "A");
  EXPECT_EQ(SeGetParamInteger(stack, 2), 'A');
  // A WideString target gets the 16-bit code 0x10D.
  SeSetParamInteger(stack, 3, 0x10D);
  EXPECT_EQ(wide->WStr, u"\u010D");
  SeSetParamReal(stack, 4, 2.5L);
  EXPECT_EQ(SeGetParamReal(stack, 4), 2.5L);
  EXPECT_EQ(SeGetParamReal(stack, 1), 0);  // not a float
  // A Pointer argument writes through to its target.
  SeSetParamInteger(stack, 5, 77);         // through the Pointer
  EXPECT_EQ(target->S32, 77);
  SeSetParamString(stack, 2, "\xE8" "au");
  EXPECT_EQ(SeGetParamString(stack, 2), "\xE8" "au");
  // Text into a WideString is converted from the code page and converted back when read.
  SeSetParamString(stack, 3, "\xE8");
  EXPECT_EQ(wide->WStr, u"\u010D");
  EXPECT_EQ(SeGetParamString(stack, 3), "\xE8");
  EXPECT_EQ(SeGetParamString(stack, 0), "");  // not a text
  // Out of range: nothing happens.
  EXPECT_EQ(SeGetParamInteger(stack, 99), 0);
  SeSetParamInteger(stack, 99, 1);
  SeSetParamString(stack, -1, "x");
  EXPECT_EQ(SeGetParamString(stack, 6), "");
}

// ---------------------------------------------------------------------------
// Debugger texts

namespace {
// Object for the debugger texts: its class info maps property names to getters, one property of
// each kind the text code handles.
class TInspected : public TObject {
  NY_CLASS(TInspected)
 public:
  std::int64_t Count = 12;
  std::string Name = "it's";
  TInspected* Child = nullptr;
  std::string Secret = "pw";
};

const ClassInfo& TInspected::StaticClassInfo() {
  static ClassInfo c("TInspected", &TObject::StaticClassInfo());
  // Filled once, on the first call, through a function-local static.
  static const bool filled = [] {
    PropInfo count;
    count.Name = "Count";
    count.Kind = TypeKind::tkInteger;
    count.Get = [](const TObject& o) { return PropValue(static_cast<const TInspected&>(o).Count); };
    c.AddProperty(count);
    PropInfo name;
    name.Name = "Name";
    name.Kind = TypeKind::tkString;
    name.Get = [](const TObject& o) { return PropValue(static_cast<const TInspected&>(o).Name); };
    c.AddProperty(name);
    PropInfo ratio;
    ratio.Name = "Ratio";
    ratio.Kind = TypeKind::tkFloat;
    ratio.Get = [](const TObject&) { return PropValue(1.5L); };
    c.AddProperty(ratio);
    PropInfo flag;
    flag.Name = "Flag";
    flag.Kind = TypeKind::tkEnumeration;
    flag.Enum = &kBooleanType;
    flag.Get = [](const TObject&) { return PropValue(std::int64_t(1)); };
    c.AddProperty(flag);
    PropInfo child;
    child.Name = "Child";
    child.Kind = TypeKind::tkClass;
    child.Get = [](const TObject& o) {
      return PropValue(static_cast<TObject*>(static_cast<const TInspected&>(o).Child));
    };
    c.AddProperty(child);
    PropInfo set;
    set.Name = "Options";
    set.Kind = TypeKind::tkSet;
    set.Get = [](const TObject&) { return PropValue(std::int64_t(3)); };
    c.AddProperty(set);
    PropInfo secret;
    secret.Name = "Password";
    secret.Kind = TypeKind::tkString;
    // Secret is set here, and the path test expects Password to read as Unknown Identifier.
    secret.Secret = true;
    secret.Get = [](const TObject& o) { return PropValue(static_cast<const TInspected&>(o).Secret); };
    c.AddProperty(secret);
    return true;
  }();
  (void)filled;
  return c;
}
}  // namespace

TEST_F(Values, DebuggerTexts) {
  struct Case {
    TSeValueRec* v;
    std::string expected;
  };
  TSeTypeRec* rec = Own(SeNewRecordType({T(btS32), T(btString)}));
  TSeValueRec* r = New(rec);
  r->Block.Items[0]->S32 = 1;
  r->Block.Items[1]->Str = "x";
  TSeValueRec* var = NullVariant();
  ASSERT_TRUE(SeAssignValue(&X, var, Flt(btDouble, -1234.5)));
  // Floats show sign or space, 15 significant digits and a signed four-digit exponent, also for
  // 1e-4000; texts go in quotes with a quote doubled and control bytes as #nn outside them; a wide
  // character outside the code page shows as '?'; a set of 8 elements reads [Invalid].
  const Case cases[] = {
      {Flt(btExtended, 1.5L), " 1.50000000000000E+0000"},
      {Flt(btDouble, -1234.5), "-1.23450000000000E+0003"},
      {Flt(btDouble, 0), " 0.00000000000000E+0000"},
      {Flt(btExtended, 1e-4000L), " 1.00000000000000E-4000"},
      {Str(std::string("it's\r")), "'it''s'#13"},
      {Str(""), "''"},
      {Str("\x01" "a" "\x02"), "#1'a'#2"},
      {Str("\xE8", btPChar), "'\xE8'"},
      {Int(btChar, '\''), "''''"},
      {Wide(u"\u010D\n"), "'\xE8'#10"},
      {Int(btWideChar, 0x4E2D), "'?'"},
      {Int(btU32, 0xFFFFFFFF), "4294967295"},
      {Int(btS8, -5), "-5"},
      {Int(btS64, INT64_MIN), "-9223372036854775808"},
      {Int(btProcPtr, 12), "Proc: 12"},
      {r, "[1, 'x']"},
      {var, "-1.23450000000000E+0003"},
      {NullVariant(), "Null"},
      {New(T(btPointer)), "Nil"},
      {New(Own(SeNewSetType(8))), "[Invalid]"},
  };
  for (const auto& c : cases) EXPECT_EQ(SeValueToText(c.v), c.expected);
  // A record that holds a pointer to itself is cut off, not followed forever.
  TSeTypeRec* self = Own(SeNewRecordType({T(btPointer)}));
  TSeValueRec* loop = New(self);
  // The pointer field holds a reference to its own record, so the record would keep itself alive;
  // the pointer is cleared again below so TearDown can release it.
  SeSetPointer(loop->Block.Items[0], loop);
  EXPECT_NE(SeValueToText(loop).find("[...]"), std::string::npos);
  SeSetPointer(loop->Block.Items[0], nullptr);  // break the cycle before release
}

TEST_F(Values, ClassValueTexts) {
  TSeTypeRec* cls = Own(SeNewResourceType(SeClassResourceHandler));
  TSeTypeRec* iface = Own(SeNewResourceType(nullptr));
  auto obj = std::make_unique<TInspected>();
  auto child = std::make_unique<TInspected>();
  child->Count = 99;
  obj->Child = child.get();
  TSeValueRec* v = New(cls);
  // The class value holds only the object's handle, which the text code looks up.
  v->Res[0] = obj->GetHandle();
  EXPECT_EQ(SeValueToText(v), "TInspected");
  // Paths are trimmed and follow Child one step at a time; a nil link gives nil for the rest of
  // the path. A property string is quoted without doubling its quote, and a float shows in fixed
  // notation with 12 decimals.
  const std::pair<const char*, const char*> paths[] = {
      {"Count", "12"},
      {" Name ", "'it's'"},
      {"Ratio", "1.500000000000"},
      {"Flag", "True"},
      {"Options", "[Set]"},
      {"Child", "TInspected"},
      {"Child.Count", "99"},
      {"Child.Child", "nil"},
      {"Child.Child.Count", "nil"},
      {"Missing", "Unknown Identifier"},
      {"Password", "Unknown Identifier"},  // secrets are never shown
  };
  for (auto [path, text] : paths) EXPECT_EQ(SeValueToText(v, path), text) << path;
  // Not a class value.
  EXPECT_EQ(SeClassValueText(Int(btS32, 1)), "Invalid Type");
  TSeValueRec* i = New(iface);
  i->Res[0] = obj->GetHandle();
  // A kind without the class handler is shown only as Interface, even with a live handle.
  EXPECT_EQ(SeClassValueText(i), "Interface");
  // A stale handle reads as nil, never as a freed object.
  obj.reset();
  EXPECT_EQ(SeValueToText(v), "nil");
  // A class value never set has handle 0 and also reads nil.
  EXPECT_EQ(SeValueToText(New(cls)), "nil");
}

TEST(SeValueHelpers, PaddingTrimAndFixed) {
  EXPECT_EQ(SeTrimBlanks("  a b  "), "a b");
  // Only spaces are trimmed, so a tab stays.
  EXPECT_EQ(SeTrimBlanks("\ta "), "\ta");
  EXPECT_EQ(SePadLeft("7", 3), "  7");
  EXPECT_EQ(SePadLeftZero("7", 3), "007");
  EXPECT_EQ(SePadRight("7", 3), "7  ");
  // Padding never cuts a longer text.
  EXPECT_EQ(SePadLeft("1234", 3), "1234");
  // Fixed notation with 12 decimals, the same as float properties show in the class value texts.
  EXPECT_EQ(SeFloatToFixed12(-0.5L), "-0.500000000000");
  EXPECT_EQ(SeMin(3, -2), -2);
}
