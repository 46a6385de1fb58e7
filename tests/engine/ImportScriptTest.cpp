// The standard imports seen from compiled scripts: SYSTEM's TObject,
// TPersistent and TComponent for every script, the Classes unit after
// "uses Classes".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/sebuiltins.h"
#include "engine/seclassrt.h"
#include "engine/secompiler.h"
#include "engine/seimport_classes.h"
#include "engine/seimport_std.h"
#include "engine/seimport_std_rt.h"
#include "engine/seimport_table.h"
#include "engine/senative.h"
#include "engine/seconv.h"
#include "platform/text/Cp1250.h"
#include "platform/core/StringLists.h"
#include "platform/core/Streams.h"

namespace ny::test {
namespace {

// Points at the Out of the most recently constructed ImportScript, and the destructor clears it
// again; WriteLn appends through it, so only that fixture's script output is collected.
std::string* gOut = nullptr;
// Dereferences gOut without a check, so a script may call WriteLn only while an ImportScript
// fixture is alive.
void WriteLn(const std::string& S) { *gOut += S + "\n"; }
// Natives that reach into the running executor, as a host's routines might.
TSeExec* gExec = nullptr;
// These three natives reach the executor through gExec, which the fixture constructor sets; the
// RunGuards tests use them to see what a native may do to the run that called it.
void PauseRun() { gExec->Pause(); }
void UnloadRun() { gExec->Unload(); }
// The image is empty, but the test expects only a refusal while the script runs, so the image's
// contents never matter.
void ReloadRun() { gExec->LoadImage(std::string()); }

// Compiles and runs one script with the standard imports, the built-ins and
// WriteLn; what the script writes collects in Out.
struct ImportScript {
  // Compiler turns the source into an image, Exec loads and runs it, and Importer holds the
  // run-time class bindings that OnUses adds unit by unit; Error keeps the text of whichever step
  // failed.
  TSePascalCompiler Compiler;
  TSeExec Exec;
  TSeRuntimeClassImporter Importer;
  std::string Out;
  std::string Error;

  ImportScript() {
    gOut = &Out;
    // OnUses is called for each unit the script uses, and for SYSTEM even without a uses clause.
    // It registers the compile-time declarations and the run-time bindings in the same call, so
    // Importer learns exactly the units the script compiled against.
    Compiler.OnUses = [this](TSePascalCompiler& C, const std::string& Unit) {
      // The four natives are declared to the compiler only here; their bodies are registered on
      // Exec below under the same declaration strings, which must match for the image to load.
      if (Unit == "SYSTEM") {
        C.AddNativeFunction("procedure WriteLn(S: String);");
        C.AddNativeFunction("procedure PauseRun;");
        C.AddNativeFunction("procedure UnloadRun;");
        C.AddNativeFunction("procedure ReloadRun;");
      }
      // A unit the standard imports do not know becomes an unknown-identifier compile error that
      // carries the unit name, and returning false stops the compile.
      if (!SeRegisterStandardImports(C, Unit)) {
        C.AddError("", ecUnknownIdentifier, Unit);
        return false;
      }
      SeRegisterStandardImportsRunTime(Importer, Unit);
      return true;
    };
    // Built-ins and natives go onto Exec before any image is loaded, since LoadImage in Run has to
    // find them.
    SeRegisterBuiltins(&Exec);
    SeRegisterNative<&WriteLn>(&Exec, "procedure WriteLn(S: String);");
    SeRegisterNative<&PauseRun>(&Exec, "procedure PauseRun;");
    SeRegisterNative<&UnloadRun>(&Exec, "procedure UnloadRun;");
    SeRegisterNative<&ReloadRun>(&Exec, "procedure ReloadRun;");
    gExec = &Exec;
    // Connects Exec to Importer, so class calls in a running script resolve through the bindings
    // that OnUses added while compiling.
    SeRegisterClassCalls(&Exec, &Importer);
  }
  // Clearing the globals keeps the natives from reaching this fixture's members after it is
  // destroyed.
  ~ImportScript() {
    gOut = nullptr;
    gExec = nullptr;
  }

  // The source is UTF-8 here; scripts are Windows-1250.
  bool Compile(std::string_view Source) {
    // The test literals are UTF-8, and the conversion turns characters like č into the single
    // Windows-1250 bytes the compiler expects.
    if (Compiler.Compile(Utf8ToCp1250(Source))) return true;
    // Only the first compiler message is kept; with no messages at all, a generic text stands in.
    Error = Compiler.MessageCount() ? Compiler.GetMessage(0)->FullText() : "compile failed";
    return false;
  }
  // Each of the three stages writes its own kind of Error: the compiler message, text starting
  // with "load: " when LoadImage refuses the image, or the run's error text.
  // UnboundComponentMembersCompileButDoNotLoad tells the stages apart by that prefix.
  bool Run(std::string_view Source) {
    if (!Compile(Source)) return false;
    std::string image;
    Compiler.GetImage(image);
    if (!Exec.LoadImage(image)) {
      Error = "load: " + SeErrorCodeText(Exec.ExceptionCode(), Exec.ExceptionString());
      return false;
    }
    // A Run that returns true still counts as a failure if it left an exception code behind.
    if (!Exec.Run() || Exec.ExceptionCode() != ErNoError) {
      Error = SeErrorCodeText(Exec.ExceptionCode(), Exec.ExceptionString());
      return false;
    }
    return true;
  }
};

// Trace: C owns D, so ComponentCount is 1 and Components[0] is 'Child'. FindComponent('child')
// still finds it, so the lookup ignores case. D is first among C's components (index 0), and C's
// state has no flags set. TRect works without a uses clause.
TEST(ImportScript, SystemClassesNeedNoUsesClause) {
  ImportScript s;
  ASSERT_TRUE(s.Run(R"(
var C, D: TComponent; R: TRect;
begin
  C := TComponent.Create(nil);
  D := TComponent.Create(C);
  D.Name := 'Child';
  D.Tag := 42;
  if D.Owner = C then WriteLn('owned');
  WriteLn(IntToStr(C.ComponentCount) + ' ' + C.Components[0].Name + ' ' + IntToStr(C.FindComponent('child').Tag));
  WriteLn(IntToStr(D.ComponentIndex) + ' ' + IntToStr(C.ComponentState));
  D.DesignInfo := 7;
  WriteLn(IntToStr(D.DesignInfo));
  R.Left := 1; R.Bottom := 4;
  WriteLn(IntToStr(R.Left + R.Bottom));
  C.Free;
end.)")) << s.Error;
  EXPECT_EQ(s.Out, "owned\n1 Child 42\n0 0\n7\n5\n");
}

// The eight component-state constants come out as 1 through 128 in declaration order, one bit
// each, so a script can combine them into a state mask.
TEST(ImportScript, ComponentStateConstantsAreDistinctBits) {
  ImportScript s;
  ASSERT_TRUE(s.Run("begin WriteLn(IntToStr(csLoading) + ' ' + IntToStr(csReading) + ' ' + IntToStr(csWriting) + ' ' +"
                    " IntToStr(csDestroying) + ' ' + IntToStr(csDesigning) + ' ' + IntToStr(csAncestor) + ' ' +"
                    " IntToStr(csUpdating) + ' ' + IntToStr(csFixups)); end."))
      << s.Error;
  EXPECT_EQ(s.Out, "1 2 4 8 16 32 64 128\n");
}

// Trace: Values['a'] := '1' gives the Text 'a=1' + CR LF. The new Text splits at CR LF, at LF and
// at CR alike, giving four lines. Sorting puts 'chata' after 'hrad' and 'čaj' after 'cukr', and
// Find ignores case, so 'CHATA' is found at 3. 'cukr' has no '=', so Names[0] is empty, and a
// missing key gives an empty Value.
TEST(ImportScript, StringListValuesTextAndSorting) {
  ImportScript s;
  ASSERT_TRUE(s.Run(R"(
uses Classes;
var L: TStringList; I: Integer;
begin
  L := TStringList.Create;
  L.Values['a'] := '1';
  if L.Text = 'a=1' + #13#10 then WriteLn('text ok');
  L.Text := 'hrad' + #13#10 + 'chata' + #10 + 'cukr' + #13 + 'čaj';
  L.Sorted := True;
  WriteLn(L.CommaText);
  if L.Find('CHATA', I) then WriteLn('found at ' + IntToStr(I));
  WriteLn(L.Names[0] + '|' + L.Values['x'] + '|' + IntToStr(L.Count));
  L.Free;
end.)")) << s.Error;
  // The _cp literal gives the Windows-1250 bytes that the script writes for the sorted line.
  EXPECT_EQ(s.Out, "text ok\n" + std::string("cukr,čaj,hrad,chata\n"_cp) + "found at 3\n||4\n");
}

// Trace: each of the two plain Adds fires OnChange once. The Add and Delete between BeginUpdate
// and EndUpdate fire only one more change between them, which makes 3.
TEST(ImportScript, OnChangeRunsTheScriptProcedure) {
  ImportScript s;
  ASSERT_TRUE(s.Run(R"(
uses Classes;
var L: TStringList; Count: Integer;
procedure Changed(Sender: TObject);
begin
  Count := Count + 1;
end;
begin
  L := TStringList.Create;
  L.OnChange := @Changed;
  L.Add('x');
  L.Add('y');
  L.BeginUpdate; L.Add('z'); L.Delete(0); L.EndUpdate;
  WriteLn(IntToStr(Count));
  L.Free;
end.)")) << s.Error;
  EXPECT_EQ(s.Out, "3\n");
}

// Each Add fires Changed, whose L.Free raises an exception that the script's own except block
// catches. That explains the two 'refused' lines. The list survives with both items, and the final
// L.Free outside the handler succeeds.
TEST(ImportScript, AListCannotBeFreedByItsOwnChangeEvent) {
  ImportScript s;
  ASSERT_TRUE(s.Run(R"(
uses Classes;
var L: TStringList;
procedure Changed(Sender: TObject);
begin
  try
    L.Free;
    WriteLn('freed');
  except
    WriteLn('refused');
  end;
end;
begin
  L := TStringList.Create;
  L.OnChange := @Changed;
  L.Add('x');
  L.Add('y');
  WriteLn(L.CommaText);
  L.Free;
end.)")) << s.Error;
  EXPECT_EQ(s.Out, "refused\nrefused\nx,y\n");
  // The script's except block sees only a generic failure, and the native reason stays readable
  // here afterwards.
  EXPECT_EQ(SeLastNativeExceptionMessage(), "A string list cannot be freed inside its own change event");
}

// Trace: B.Assign(A) replaces 'old' with A's two lines, firing OnChanging once and OnChange once
// (1 1). Objects come across as well, nil for 'one' and X for 'two'. Assigning B to itself leaves
// 'one,two'. D.Assign(C) replaces D's one item with C's two.
TEST(ImportScript, AssignCopiesStringListsAndCollections) {
  ImportScript s;
  ASSERT_TRUE(s.Run(R"(
uses Classes;
var A, B: TStringList; X: TComponent; Changes, Changing: Integer; C, D: TCollection;
procedure Changed(Sender: TObject);
begin
  Changes := Changes + 1;
end;
procedure Before(Sender: TObject);
begin
  Changing := Changing + 1;
end;
begin
  X := TComponent.Create(nil);
  X.Name := 'Obj';
  A := TStringList.Create;
  A.Add('one');
  A.AddObject('two', X);
  B := TStringList.Create;
  B.Add('old');
  B.OnChange := @Changed;
  B.OnChanging := @Before;
  B.Assign(A);
  WriteLn(B.CommaText + ' ' + IntToStr(Changing) + ' ' + IntToStr(Changes));
  if B.Objects[0] = nil then WriteLn('nil');
  WriteLn(TComponent(B.Objects[1]).Name);
  B.Assign(B);
  WriteLn(B.CommaText);
  C := TCollection.Create;
  C.Add; C.Add;
  D := TCollection.Create;
  D.Add;
  D.Assign(C);
  WriteLn(IntToStr(D.Count));
  A.Free; B.Free; C.Free; D.Free; X.Free;
end.)")) << s.Error;
  EXPECT_EQ(s.Out, "one,two 1 1\nnil\nObj\none,two\n2\n");
}

// In each case the statement raises inside try/finally. The finally still writes L.Text, which is
// 'kept' plus CR LF, and WriteLn adds LF. The exception is never handled, so Run fails, and the
// message names the source class (or nil) and then the target.
TEST(ImportScript, AssignOfASourceItCannotTakeFails) {
  const struct {
    const char* Statement;
    const char* Message;
  } kCases[] = {
      {"L.Assign(X)", "Cannot assign a TComponent to a TStringList"},
      {"X.Assign(L)", "Cannot assign a TStringList to a TComponent"},
      {"X.Assign(C)", "Cannot assign a TCollection to a TComponent"},
      {"C.Assign(nil)", "Cannot assign a nil to a TCollection"},
  };
  for (const auto& c : kCases) {
    // A new fixture for each case, so Out and the executor start empty every time.
    ImportScript s;
    EXPECT_FALSE(s.Run(std::string(R"(
uses Classes;
var L: TStringList; X: TComponent; C: TCollection;
begin
  L := TStringList.Create; L.Add('kept');
  X := TComponent.Create(nil);
  C := TCollection.Create;
  try
    )") + c.Statement + R"(;
  finally
    WriteLn(L.Text);
    L.Free; X.Free; C.Free;
  end;
end.)"))
        << c.Statement;
    EXPECT_EQ(SeLastNativeExceptionMessage(), c.Message);
    EXPECT_EQ(s.Out, "kept\r\n\n");
  }
  // A TBits is no TPersistent: the compiler refuses it as a source.
  ImportScript s;
  // The compile fails at Assign, so B is never created or used.
  EXPECT_FALSE(s.Run("uses Classes; var L: TStringList; B: TBits; begin L.Assign(B); end."));
  EXPECT_THAT(s.Error, ::testing::HasSubstr("Type mismatch"));
}

// Trace: A, B and C join O in that order. ComponentIndex 0 moves B first (BAC), and 99 puts it
// last (ACB). A is already first, so -5 leaves ACB as it was. A component without an owner keeps
// the index -1 even after an assignment.
TEST(ImportScript, ComponentIndexMovesAmongTheOwnersComponents) {
  ImportScript s;
  ASSERT_TRUE(s.Run(R"(
var O, A, B, C, Loose: TComponent;
procedure Show;
var I: Integer; T: string;
begin
  T := '';
  for I := 0 to O.ComponentCount - 1 do T := T + O.Components[I].Name;
  WriteLn(T);
end;
begin
  O := TComponent.Create(nil);
  A := TComponent.Create(O); A.Name := 'A';
  B := TComponent.Create(O); B.Name := 'B';
  C := TComponent.Create(O); C.Name := 'C';
  B.ComponentIndex := 0;
  Show;
  if O.Components[0] = B then WriteLn('B first');
  B.ComponentIndex := 99;
  Show;
  A.ComponentIndex := -5;
  Show;
  Loose := TComponent.Create(nil);
  Loose.ComponentIndex := 3;
  WriteLn(IntToStr(Loose.ComponentIndex));
  Loose.Free;
  O.Free;
end.)")) << s.Error;
  EXPECT_EQ(s.Out, "BAC\nB first\nACB\nACB\n-1\n");
}

// Trace: setting bit 5 grows Size to 6, and OpenBit reports 0 as the first unset bit. Reading bit
// 10, past Size, raises 'Bits index out of range' and does not grow the set, so Size is still 6.
TEST(ImportScript, BitsGrowAndReportIndexErrors) {
  ImportScript s;
  ASSERT_TRUE(s.Run(R"(
uses Classes;
var B: TBits; X: Boolean;
begin
  B := TBits.Create;
  B.Bits[5] := True;
  WriteLn(IntToStr(B.Size) + ' ' + IntToStr(B.OpenBit));
  try
    X := B.Bits[10];
  except
    WriteLn(ExceptionParam);
  end;
  WriteLn(IntToStr(B.Size));
  B.Free;
end.)")) << s.Error;
  EXPECT_EQ(s.Out, "6 0\nBits index out of range\n6\n");
}

// Every source must fail to compile with its message somewhere in the error text. The first one
// shows that TStringList is unknown without 'uses Classes'; the others assign to properties that
// only have getters.
TEST(ImportScript, CompileErrors) {
  const struct {
    const char* Source;
    const char* Message;
  } kCases[] = {
      {"var L: TStringList; begin end.", "unknown type 'tstringlist'"},
      {"var C: TComponent; begin C.Owner := nil; end.", "read-only property"},
      {"uses Classes; var S: TMemoryStream; begin S.Size := 1; end.", "read-only property"},
      {"uses Classes; var L: TStringList; begin L.Names[0] := 'x'; end.", "read-only property"},
      {"uses Classes; var L: TStringList; begin L.Count := 2; end.", "read-only property"},
  };
  for (const auto& c : kCases) {
    ImportScript s;
    EXPECT_FALSE(s.Compile(c.Source)) << c.Source;
    std::string lower = s.Error;
    // The cast to unsigned char keeps Windows-1250 bytes above 127 out of tolower's undefined
    // negative range.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find(c.Message), std::string::npos) << c.Source << ": " << s.Error;
  }
}

TEST(ImportScript, UnboundComponentMembersCompileButDoNotLoad) {
  ImportScript s;
  // TComponent.Destroying is declared to the compiler but has no run-time binding, so the script
  // compiles but LoadImage refuses the image.
  EXPECT_FALSE(s.Run("var C: TComponent; begin C := TComponent.Create(nil); C.Destroying; end."));
  // rfind at position 0 checks that Error begins with "load:", which means the failure came from
  // loading rather than compiling or running.
  EXPECT_EQ(s.Error.rfind("load:", 0), 0u) << s.Error;
}

class ImportFiles : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX with a unique name and creates the directory; TearDown deletes it
  // along with everything the test wrote inside.
  void SetUp() override {
    char tmpl[] = "/tmp/nyimportsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string Dir;
};

TEST_F(ImportFiles, FileStreamRoundTripAndPosition) {
  ImportScript s;
  const std::string file = Dir + "/data.bin";
  // The file path is spliced between the script's quotes. Trace: 6 bytes are written; after
  // reopening, Position 3 of 6 leaves 3 bytes. Read(S, 100) is capped by what remains, so N is 3
  // and S becomes 'defw'. T still reads 'xyzw', so the read went into S's own copy. The memory
  // stream loads all 6 bytes.
  ASSERT_TRUE(s.Run(R"(
uses Classes;
var F: TFileStream; M: TMemoryStream; S, T: string; N: Integer;
begin
  F := TFileStream.Create(')" + file + R"(', fmCreate);
  F.WriteBuffer('abcdef', 6);
  F.Free;
  F := TFileStream.Create(')" + file + R"(', fmOpenRead);
  F.Position := 3;
  WriteLn(IntToStr(F.Position) + ' of ' + IntToStr(F.Size));
  S := 'xyzw';
  T := S;
  N := F.Read(S, 100);
  WriteLn(IntToStr(N) + ' ' + S + ' ' + T);
  F.Free;
  M := TMemoryStream.Create;
  M.LoadFromFile(')" + file + R"(');
  M.Position := 3;
  WriteLn(IntToStr(M.Position) + ' ' + IntToStr(M.Size));
  M.Free;
end.)")) << s.Error;
  EXPECT_EQ(s.Out, "3 of 6\n3 defw xyzw\n3 6\n");
}

TEST_F(ImportFiles, BuffersAreBoundByTheStringLength) {
  ImportScript s;
  // Trace: Write('abc', 1000) writes only the string's 3 bytes. WriteBuffer for 4 raises because
  // the string is shorter. ReadBuffer(S, 3) raises because S holds only 2. ReadBuffer(S, 2) fills
  // 'ab' and leaves Position at 2.
  ASSERT_TRUE(s.Run(R"(
uses Classes;
var M: TMemoryStream; S: string;
begin
  M := TMemoryStream.Create;
  WriteLn(IntToStr(M.Write('abc', 1000)));
  try M.WriteBuffer('abc', 4); except WriteLn('write refused'); end;
  M.Position := 0;
  S := 'xy';
  try M.ReadBuffer(S, 3); except WriteLn('read refused'); end;
  M.ReadBuffer(S, 2);
  WriteLn(S + ' ' + IntToStr(M.Position));
  M.Free;
end.)")) << s.Error;
  EXPECT_EQ(s.Out, "3\nwrite refused\nread refused\nab 2\n");
  // Method errors reach the script as "Could not call proc" with the reason here.
  EXPECT_EQ(SeLastNativeExceptionMessage(), "Stream read error");
}

TEST_F(ImportFiles, HandleStreamsOnlyOverTheScriptsOwnOpenFiles) {
  ImportScript s;
  const std::string file = Dir + "/h.txt";
  // Descriptor 2 and the number just below F's handle are both refused; only F's own handle can be
  // wrapped. Writes through H reach the same file, so F.Size is 5. Once F is freed, writing
  // through H raises.
  ASSERT_TRUE(s.Run(R"(
uses Classes;
var F: TFileStream; H: THandleStream; N: Integer;
begin
  try H := THandleStream.Create(2); WriteLn('wrapped 2'); except WriteLn('refused 2'); end;
  F := TFileStream.Create(')" + file + R"(', fmCreate);
  try H := THandleStream.Create(F.Handle - 1); WriteLn('wrapped another'); except WriteLn('refused another'); end;
  H := THandleStream.Create(F.Handle);
  N := H.Write('hello', 5);
  WriteLn(IntToStr(N) + ' ' + IntToStr(F.Size));
  F.Free;
  try N := H.Write('again', 5); WriteLn('wrote after close'); except WriteLn('closed'); end;
  H.Free;
end.)")) << s.Error;
  EXPECT_EQ(s.Out, "refused 2\nrefused another\n5 5\nclosed\n");
  EXPECT_EQ(SeLastNativeExceptionMessage(), "The stream's file is closed");
}

TEST_F(ImportFiles, AnotherScriptCannotWrapTheDescriptor) {
  ImportScript a;
  ASSERT_TRUE(a.Run("uses Classes; var F: TFileStream; begin F := TFileStream.Create('" + Dir +
                    "/a', fmCreate); end."))
      << a.Error;
  bool ok = true;
  // F is item 0 of a's globals; its script never freed the stream, so the descriptor stays open
  // while script b tries to wrap it.
  auto* f = dynamic_cast<TFileStream*>(SeGetValueObject(static_cast<TSeValueRec*>(a.Exec.Globals().GetItem(0)), ok));
  ASSERT_NE(f, nullptr);
  const std::string fd = std::to_string(f->FileHandle());
  ImportScript b;
  EXPECT_FALSE(b.Run("uses Classes; var H: THandleStream; begin H := THandleStream.Create(" + fd + "); end."));
  EXPECT_EQ(SeLastNativeExceptionMessage(), "Handle " + fd + " is not a stream this script opened");
  // The stream is freed here because a's script never freed it.
  TObject::Free(f);
}

TEST(ImportScript, ParserAndCollections) {
  ImportScript s;
  // Trace: after 'object', NextToken moves to 'Form1', which starts at offset 7 (the 6 letters
  // plus a blank), and the next NextToken returns ':'. In the collection, the item created second
  // has ID 1. Index := 0 moves it first, and the untouched item's DisplayName is its class name.
  ASSERT_TRUE(s.Run(R"(
uses Classes;
var M: TMemoryStream; P: TParser; C: TCollection; I: TCollectionItem;
begin
  M := TMemoryStream.Create;
  M.Write('object Form1: TForm', 19);
  M.Position := 0;
  P := TParser.Create(M);
  P.CheckTokenSymbol('object');
  P.NextToken;
  WriteLn(P.TokenString + ' ' + IntToStr(P.SourcePos));
  if P.NextToken = ':' then WriteLn('colon');
  P.Free;
  M.Free;
  C := TCollection.Create;
  I := C.Add;
  I := TCollectionItem.Create(C);
  I.Index := 0;
  WriteLn(IntToStr(C.Count) + ' ' + IntToStr(C.Items[0].ID) + ' ' + C.Items[1].DisplayName);
  C.Free;
end.)")) << s.Error;
  EXPECT_EQ(s.Out, "Form1 7\ncolon\n2 1 TCollectionItem\n");
}

// Every member the compiler is told about has its binding, or is reached
// through the class's published properties, or is one of the members that
// are declared without one.
TEST(ImportScript, BothHalvesAgree) {
  // No executor is involved: the compile-time and run-time registrations run side by side, and the
  // run-time importer is searched for every member the compiler declared.
  TSePascalCompiler c;
  TSeRuntimeClassImporter importer;
  std::vector<std::string> missing;
  int members = 0;
  c.OnUses = [&](TSePascalCompiler& C, const std::string& Unit) {
    SeRegisterStandardImports(C, Unit);
    SeRegisterStandardImportsRunTime(importer, Unit);
    // By the time CLASSES is registered, C.Classes also holds SYSTEM's classes, which is why the
    // TComponent members show up among the unbound ones.
    if (Unit != "CLASSES") return true;
    for (const auto& cls : C.Classes) {
      TSeRuntimeClass* rc = importer.FindClass(cls->Name);
      for (const auto& m : cls->Members) {
        ++members;
        const bool bound = rc && (rc->FindItem(m->Name) || rc->NativeClass().FindProperty(m->Name));
        if (!bound) missing.push_back(cls->Name + "." + m->Name);
      }
    }
    return true;
  };
  ASSERT_TRUE(c.Compile("uses Classes; begin end."));
  // The member count shows that the loop really walked the imports, so an empty missing list
  // cannot pass by accident.
  EXPECT_GT(members, 100);
  // Names are upper case, the way the compiler stores them. The vector must match exactly, so
  // binding one of these members or leaving a new member unbound both fail the test.
  const std::vector<std::string> unbound = {"TCOMPONENT.DESTROYING", "TCOMPONENT.FREENOTIFICATION",
                                            "TCOMPONENT.INSERTCOMPONENT", "TCOMPONENT.REMOVECOMPONENT"};
  EXPECT_EQ(missing, unbound);
}

TEST(ImportScript, RepeatedRunTimeImportsAddNothing) {
  TSeRuntimeClassImporter importer;
  SeRegisterStandardImportsRunTime(importer, "SYSTEM");
  SeRegisterStandardImportsRunTime(importer, "CLASSES");
  // A second round of registering the same units must leave TSTRINGS with the same number of
  // bindings, with no duplicates. Registering NYSTD reports false.
  const std::size_t items = importer.FindClass("TSTRINGS")->Items().size();
  SeRegisterStandardImportsRunTime(importer, "SYSTEM");
  SeRegisterStandardImportsRunTime(importer, "CLASSES");
  EXPECT_EQ(importer.FindClass("TSTRINGS")->Items().size(), items);
  EXPECT_FALSE(SeRegisterStandardImportsRunTime(importer, "NYSTD"));
}

// The call depth: an endless recursion, in the script or through a native
// routine that calls the script back, stops with erOutOfStackRange and
// leaves the executor usable. The recursion is a procedure's, or a
// function's whose call takes an argument like N + 1 into a new result
// (a call the run loop makes together with its arguments).
TEST(CallDepth, EndlessRecursionStopsCleanlyAndTheHostGoesOn) {
  // Both shapes recurse with no end; Deepest records the last level that was entered. In the
  // function, the second Dive on each level is never reached, because the first call already runs
  // into the limit.
  for (const char* dive : {"procedure Dive(N: Integer);\nbegin\n  Deepest := N;\n  Dive(N + 1);\nend;\n",
                           "function Dive(N: Integer): Integer;\nbegin\n  Deepest := N;\n"
                           "  Result := Dive(N + 1) + Dive(N + 1);\nend;\n"}) {
    SCOPED_TRACE(dive);
    ImportScript s;
    EXPECT_EQ(s.Exec.MaxCallDepth, kSeDefaultMaxCallDepth);
    EXPECT_FALSE(s.Run(std::string("var Deepest: Integer;\n") + dive + R"(
procedure Ping; export;
begin
  WriteLn('ping ' + IntToStr(Deepest));
end;
begin
  Dive(1);
end.)"));
    // The depth limit surfaces as erOutOfStackRange, and its text becomes Error through Run.
    EXPECT_EQ(s.Exec.ExceptionCode(), erOutOfStackRange);
    EXPECT_EQ(s.Error, "Out Of Stack Range");
    // After the failure, Stop empties the stack and resets the call depth to 0, so the exported
    // Ping can be called on the same executor.
    s.Exec.Stop();
    EXPECT_EQ(s.Exec.Stack().Count(), 0);
    EXPECT_EQ(s.Exec.CallDepth(), 0u);
    const std::int32_t ping = s.Exec.FindExportedProc("PING");
    ASSERT_GE(ping, 0);
    ASSERT_TRUE(s.Exec.CallProcByNumber(nullptr, static_cast<std::uint32_t>(ping)));
    // Dive got as deep as the limit allows (the main block is no call).
    EXPECT_EQ(s.Out, "ping " + std::to_string(kSeDefaultMaxCallDepth) + "\n");
  }
}

TEST(CallDepth, TheLimitIsASettingAndAHandledErrorFreesTheDepth) {
  ImportScript s;
  // With a limit of 50, Depth(1, 50) nests exactly 50 calls and fits, while Depth(1, 51) needs 51
  // and raises. The third successful call after three handled failures shows that each failure
  // gave back the depth it had used.
  s.Exec.MaxCallDepth = 50;
  ASSERT_TRUE(s.Run(R"(
function Depth(N, Stop: Integer): Integer;
begin
  if N >= Stop then Result := N else Result := Depth(N + 1, Stop);
end;
var I: Integer;
begin
  WriteLn(IntToStr(Depth(1, 50)));
  for I := 1 to 3 do
    try
      Depth(1, 51);
    except
      WriteLn(ExceptionToString(ExceptionType, ExceptionParam));
    end;
  WriteLn(IntToStr(Depth(1, 50)));
end.)")) << s.Error;
  EXPECT_EQ(s.Out, "50\nOut Of Stack Range\nOut Of Stack Range\nOut Of Stack Range\n50\n");
}

// Each L.Add inside Changed fires OnChange again, so the recursion passes through the native Add
// every time.
TEST(CallDepth, RecursionThroughANativeCallBackStops) {
  // Each change of the list fires its OnChange, which changes the list.
  const char* source = R"(
uses Classes;
var L: TStringList; N: Integer;
procedure Changed(Sender: TObject);
begin
  N := N + 1;
  L.Add('x');
end;
procedure Ping; export;
begin
  WriteLn('ping');
end;
begin
  L := TStringList.Create;
  L.OnChange := @Changed;
  L.Add('x');
end.)";
  // With a limit of 40 exactly 40 handlers run, so the native Add in between takes no depth of its
  // own. With the default limit the test asks only for more than ten.
  for (std::uint32_t limit : {40u, kSeDefaultMaxCallDepth}) {
    ImportScript s;
    s.Exec.MaxCallDepth = limit;
    EXPECT_FALSE(s.Run(source));
    EXPECT_NE(s.Exec.ExceptionCode(), ErNoError);
    s.Exec.Stop();
    EXPECT_EQ(s.Exec.CallDepth(), 0u);
    const std::int32_t ping = s.Exec.FindExportedProc("PING");
    ASSERT_GE(ping, 0);
    ASSERT_TRUE(s.Exec.CallProcByNumber(nullptr, static_cast<std::uint32_t>(ping)));
    EXPECT_EQ(s.Out, "ping\n");
    // N is global item 1, after L.
    auto* n = static_cast<TSeValueRec*>(s.Exec.Globals().GetItem(1));
    if (limit == 40u) {
      EXPECT_EQ(n->S32, 40);  // each handler is one call
    }
    EXPECT_GT(n->S32, 10);
  }
}

// What a native routine may do to the run it is part of.
TEST(RunGuards, UnloadAndLoadImageAreRefusedWhileTheScriptRuns) {
  // Both calls raise an exception that the script catches. K keeps its value, and the executor
  // stays loaded after the run.
  for (const char* call : {"UnloadRun", "ReloadRun"}) {
    ImportScript s;
    ASSERT_TRUE(s.Run(std::string(R"(
var K: string;
begin
  K := 'kept';
  try
    )") + call + R"(;
  except
    WriteLn(ExceptionToString(ExceptionType, ExceptionParam));
  end;
  WriteLn(K);
end.)")) << s.Error;
    const std::string what = std::string(call) == "UnloadRun" ? "unload the script" : "load an image";
    EXPECT_EQ(s.Out, "Exception: Cannot " + what + " while the script runs\nkept\n");
    EXPECT_EQ(s.Exec.GetStatus(), isLoaded);
  }
}

// Trace: the PauseRun inside the handler lets 'handler ends' print and takes effect once control
// is back in the main run, before 'main goes on'. The next Run resumes up to the second PauseRun,
// and the last Run finishes the script.
TEST(RunGuards, APauseInACallBackWaitsForTheRunThatMadeTheCall) {
  ImportScript s;
  ASSERT_TRUE(s.Run(R"(
uses Classes;
var L: TStringList;
procedure Changed(Sender: TObject);
begin
  WriteLn('handler');
  PauseRun;
  WriteLn('handler ends');
end;
begin
  L := TStringList.Create;
  L.OnChange := @Changed;
  L.Add('x');
  WriteLn('main goes on');
  PauseRun;
  WriteLn('main ends');
  L.Free;
end.)")) << s.Error;
  EXPECT_EQ(s.Out, "handler\nhandler ends\n");
  EXPECT_EQ(s.Exec.GetStatus(), isPaused);
  EXPECT_TRUE(s.Exec.Run());
  EXPECT_EQ(s.Out, "handler\nhandler ends\nmain goes on\n");
  EXPECT_EQ(s.Exec.GetStatus(), isPaused);
  EXPECT_TRUE(s.Exec.Run());
  EXPECT_EQ(s.Out, "handler\nhandler ends\nmain goes on\nmain ends\n");
  // A resumed run ends in the status it resumed from.
  EXPECT_EQ(s.Exec.GetStatus(), isPaused);
  // Once the run is over the executor unloads as usual.
  s.Exec.Unload();
  // Once no run is in progress, Unload succeeds, unlike the refusal that RunGuards shows during a
  // run.
  EXPECT_EQ(s.Exec.GetStatus(), isNotLoaded);
}

}  // namespace
}  // namespace ny::test
