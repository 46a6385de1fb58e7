// The script unit NyDocument as scripts see it: loading documents by URL,
// the fast documents, the context functions, the categorizer, and the order
// of the unit's declarations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "common/nyHooks.h"
#include "documents/nyDocCategorizer.h"
#include "documents/nyDocuments.h"
#include "platform/core/Streams.h"
#include "scripting/nySeScripts.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;

// Fixture for script tests: documents and the script engine are started, each `nyDocumentLoad` URL
// is served from `Files` with a count in `Reads`, and every script made by `NewScript` belongs to
// `Owner`, named "Module1".
class DocumentScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDocuments();
    InitSeScripts();
    // The reader goes in after both units are started. Fast documents and `nyDocumentLoad` then
    // get their text from `Files` rather than from a real URL.
    InstallReader();
    Owner = new TComponent(nullptr);
    Owner->SetName("Module1");
  }
  // Cached fast documents go first. Then `Owner` takes its scripts and the documents they created,
  // then the documents made by `Doc`. The hook is emptied and the units are stopped in the reverse
  // of their start order.
  void TearDown() override {
    ClearFastDocuments();
    TObject::Free(Owner);
    for (TNyDocument* d : Docs) TObject::Free(d);
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL());
    DoneSeScripts();
    DoneDocuments();
  }
  void InstallReader() {
    // Every request is counted before the lookup, so a failed read also counts.
    // `AFailedFastDocumentAnswersDefaultsUntilTheCacheIsCleared` relies on this. An unknown URL
    // raises "Document <URL> not found", the text the error tests look for.
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([this](const std::string& URL, bool) {
              ++Reads[URL];
              auto it = Files.find(URL);
              if (it == Files.end()) throw Exception("Document " + URL + " not found");
              return it->second;
            }));
  }
  TNyDocument* Doc(const std::string& Xml) {
    // `NyUnownedOwner` keeps the document out of `Owner`'s components. `Docs` is what frees it in
    // `TearDown`.
    auto* d = new TNyDocument(NyUnownedOwner);
    d->SetXmlString(Xml);
    Docs.push_back(d);
    return d;
  }
  // A script owned by Owner (the script's Self) running Body as its main
  // block, with d and e two document variables.
  TNySeScript* NewScript(const std::string& Body, const std::string& Rest = "") {
    // The script becomes a component of `Owner`. `LoadErrorsReachTheScriptAndMaskPasswords` counts
    // these scripts as `Owner`'s three components.
    auto* s = static_cast<TNySeScript*>(nyNewScript(Owner));
    s->SetSource("program DocCase;\nuses NyDocument, NyDocCategorizer;\n"
                 "var Self: TComponent; DocIn, DocOut: TNyDocument; d, e: TNyDocument; c: TNyDocCategorizer;\n" +
                 Rest + "begin\n" + Body + "\nend.");
    // `WriteLn` output lands in `Out`, each line ending in "\r\n" as the expected strings show.
    s->StdOut = &Out;
    return s;
  }
  // What Body wrote, or "error: " + the error's text after its position
  // line, its lines joined by " | ".
  std::string Run(const std::string& Body, TNyDocument* In = nullptr, TNyDocument* Output = nullptr) {
    return RunWith(Body, "", In, Output);
  }
  // Run with Rest (declarations: procedures, variables) before the main block.
  std::string RunWith(const std::string& Body, const std::string& Rest, TNyDocument* In = nullptr,
                      TNyDocument* Output = nullptr) {
    TNySeScript* s = NewScript(Body, Rest);
    s->DocIn = In;
    s->DocOut = Output;
    Out.Clear();
    // `ErrorOf` yields the text of what `Run` raised, or an empty string when it raised nothing.
    // Output written before an error is not returned.
    const std::string err = ErrorOf([&] { s->Run(); });
    const std::string written = Out.Memory();
    if (err.empty()) return written;
    // The first line (the position) is dropped and the remaining lines are joined. For example,
    // "pos\r\nA\r\nB" becomes "error: A | B". An error with no "\r\n" is kept whole.
    const std::size_t line = err.find("\r\n");
    std::string text = line == std::string::npos ? err : err.substr(line + 2);
    for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, " | ");
    return "error: " + text;
  }

  // URL to document text, served by the reader `InstallReader` sets.
  std::map<std::string, std::string> Files;
  // Per-URL count of requests, failed ones included.
  std::map<std::string, int> Reads;
  TComponent* Owner = nullptr;
  TMemoryStream Out;
  // Documents from `Doc`, freed in `TearDown` since they have no owner.
  std::vector<TNyDocument*> Docs;
};

TEST_F(DocumentScripts, LoadsADocumentByUrlAndWalksIt) {
  Files["file:self.exe!/desktop.xml"] =
      "<desktop><view id=\"trend\">Trendy</view><view id=\"bal\">Bilance</view><trace>on</trace></desktop>";
  // `DocAccessPath` positions on the first view, and `EoF`/`Next` step through both. After
  // `DocRelease`, paths resolve from the root again, so `Values['trace']` and `Count['view']` see
  // the whole document. `DocPath` keeps the URL.
  EXPECT_EQ(Run("d := nyDocumentLoad(Self, 'file:self.exe!/desktop.xml', True);\n"
                "d.DocAccessPath('view');\n"
                "while not d.EoF do begin WriteLn(d.Attrs['', 'id'] + '=' + d.Values['']); d.Next; end;\n"
                "d.DocRelease;\n"
                "WriteLn(d.Values['trace'] + ' ' + IntToStr(d.Count['view']) + ' ' + d.DocPath);"),
            "trend=Trendy\r\nbal=Bilance\r\non 2 file:self.exe!/desktop.xml\r\n");
  // The document belongs to the owner the script gave.
  int owned = 0;
  // Only documents are counted, since `Owner` also owns the script.
  for (int i = 0; i < Owner->ComponentCount(); ++i)
    if (dynamic_cast<TNyDocument*>(Owner->Components(i))) ++owned;
  EXPECT_EQ(owned, 1);
}

TEST_F(DocumentScripts, LoadErrorsReachTheScriptAndMaskPasswords) {
  // The reader does return this URL's text, so the third case fails after reading. Its error must
  // still show the password as "***". Each case is also checked for the secret appearing anywhere
  // in the result.
  Files["db:main?sql=select&password=s3cret"] = "<broken";
  struct Case {
    const char* Body;
    const char* Want;  // part of the error
  } cases[] = {
      {"d := nyDocumentLoad(nil, 'file:self.exe!/desktop.xml', True);", "nil owned object TNyDocument"},
      {"d := nyDocumentLoad(Self, 'file:none.xml', True);", "Document file:none.xml not found"},
      {"d := nyDocumentLoad(Self, 'db:main?sql=select&password=s3cret', False);", "password=***"},
  };
  for (const Case& c : cases) {
    const std::string r = Run(c.Body);
    EXPECT_NE(r.find(c.Want), std::string::npos) << c.Body << " gave " << r;
    EXPECT_EQ(r.find("s3cret"), std::string::npos) << r;
  }
  // Each `Run` added one script. The failed loads left no document behind.
  EXPECT_EQ(Owner->ComponentCount(), 3);  // the three scripts; no document was kept
  // With the hook emptied, loading reports the method as not implemented instead of failing on a
  // URL.
  SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL());
  EXPECT_NE(Run("d := nyDocumentLoad(Self, 'file:self.exe!/desktop.xml', True);")
                .find("Method DocLoadFromURL not implemented/linked"),
            std::string::npos);
}

TEST_F(DocumentScripts, FastDocumentsAreLoadedOnceAndAddressedByHash) {
  Files["file:fast.xml"] = "<r><item>first</item><item>second</item><item/><n>2.5</n></r>";
  // The URL is trimmed and matched without case, so the second load returns the same object, and
  // `FastDocumentUrls` lists "file:fast.xml". "#item" positions on the first item: level 1 with 3
  // siblings. Reloading after `Next` starts at the first item again. The empty `item[3]` answers
  // the default. The whole document's string is its concatenated text.
  EXPECT_EQ(Run("d := nyFastDocumentLoad('file:fast.xml');\n"
                "e := nyFastDocumentLoad('  FILE:Fast.xml ');\n"
                "if d = e then WriteLn('same');\n"
                "d := nyFastDocumentLoad('file:fast.xml#item');\n"
                "WriteLn(IntToStr(d.StackLevel) + ' ' + IntToStr(d.XCount));\n"
                "d.Next;\n"
                "d := nyFastDocumentLoad('file:fast.xml#item');\n"
                "WriteLn(IntToStr(d.StackLevel) + ' ' + d.Values['']);\n"
                "WriteLn(nyFastDocumentString('file:fast.xml#item[2]', 'none'));\n"
                "WriteLn(nyFastDocumentString('file:fast.xml#item[3]', 'empty'));\n"
                "if nyFastDocumentDouble('file:fast.xml#n', 0) = 2.5 then WriteLn('2.5');\n"
                "WriteLn(nyFastDocumentString('file:fast.xml', 'whole'));"),
            "same\r\n1 3\r\n1 first\r\nsecond\r\nempty\r\n2.5\r\nfirstsecond2.5\r\n");
  EXPECT_EQ(Reads["file:fast.xml"], 1);
  EXPECT_EQ(FastDocumentUrls(), std::vector<std::string>{"file:fast.xml"});
}

TEST_F(DocumentScripts, AFailedFastDocumentAnswersDefaultsUntilTheCacheIsCleared) {
  // A failed load is cached too. After the file appears, the second run still sees nil and
  // defaults, and `Reads` stays at 1. Only `nyClearAllCache` forgets the failure. The third run
  // then reads 3.5, and the integer form rounds it to 4.
  const std::string body =
      "d := nyFastDocumentLoad('file:late.xml#a');\n"
      "if d = nil then WriteLn('nil') else WriteLn(d.Values['']);\n"
      "WriteLn(nyFastDocumentString('file:late.xml#a', 'dflt') + ' ' +"
      " IntToStr(nyFastDocumentInteger('file:late.xml#a', 7)));";
  EXPECT_EQ(Run(body), "nil\r\ndflt 7\r\n");
  Files["file:late.xml"] = "<r><a>3.5</a></r>";
  EXPECT_EQ(Run(body), "nil\r\ndflt 7\r\n");
  EXPECT_EQ(Reads["file:late.xml"], 1);
  nyClearAllCache();
  EXPECT_EQ(Run(body), "3.5\r\n3.5 4\r\n");
  EXPECT_EQ(Reads["file:late.xml"], 2);
}

TEST_F(DocumentScripts, FastIntegersRoundHalvesToEvenAndCheckTheRange) {
  // Ties round to the even neighbour: 2.5→2, 3.5→4, -2.5→-2. 2.4999 rounds down to 2. Text that is
  // not a number, and a missing path, give the default -1. 30000000000 lies outside Integer and
  // raises instead.
  Files["file:n.xml"] = "<n><a>2.5</a><b>3.5</b><c>-2.5</c><d>2.4999</d><e>30000000000</e><f>x</f></n>";
  struct Case {
    const char* Path;
    const char* Want;
  } cases[] = {
      {"a", "2"}, {"b", "4"}, {"c", "-2"}, {"d", "2"}, {"f", "-1"}, {"missing", "-1"},
      {"e", "Range check error"},
  };
  for (const Case& c : cases) {
    const std::string r = Run(std::string("Write(IntToStr(nyFastDocumentInteger('file:n.xml#") + c.Path + "', -1)));");
    // A result starting with "error: " is checked for the expected text; any other result must
    // match exactly.
    if (r.rfind("error: ", 0) == 0)
      EXPECT_NE(r.find(c.Want), std::string::npos) << c.Path << ": " << r;
    else
      EXPECT_EQ(r, c.Want) << c.Path;
  }
}

TEST_F(DocumentScripts, AFastDocumentKeptAcrossClearingGivesACleanScriptError) {
  Files["file:kept.xml"] = "<r><a>1</a></r>";
  // `RunToEnd` leaves the script loaded, so `Peek` still sees the global `d` set in the main
  // block. After `nyClearAllCache` frees that fast document, calling `Peek` must raise an error.
  TNySeScript* s = NewScript("d := nyFastDocumentLoad('file:kept.xml');",
                             "function Peek: String; export; begin Result := d.Values['a']; end;\n");
  s->RunToEnd();
  TNyVariant r = TNyVariant::OfString("");
  s->CallFunction("Peek", r, {});
  EXPECT_EQ(r.Str, "1");
  nyClearAllCache();
  EXPECT_TRUE(FastDocumentUrls().empty());
  const std::string err = ErrorOf([&] { s->CallFunction("Peek", r, {}); });
  EXPECT_FALSE(err.empty());
}

TEST_F(DocumentScripts, ContextFunctionsPassNamesBetweenTheCallerAndTheHost) {
  TNyDocument* contextDoc = Doc("<ctx>kept</ctx>");
  std::vector<std::string> events;
  // Each script gets `contextDoc` as its context document. Every event text is recorded, and
  // "create" is answered with "ctx" plus the event count. In the fourth case, "x" comes first, so
  // "create" is the second event and yields "ctx2".
  auto host = [&](TNySeScript* s) {
    s->ContextDocument = contextDoc;
    s->OnContext = [&events](TNyScript*, std::string& Text) {
      events.push_back(Text);
      if (Text == "create") Text = "ctx" + std::to_string(events.size());
    };
  };
  // `SetupContext` stores the name in the output's context attribute. With no context attribute on
  // the input, it asks the host to create one. An existing value such as "abc" is passed to the
  // host as is. `DestroyContext` sends "destroy" and leaves the attribute empty. "-" marks an
  // attribute that was never written.
  struct Case {
    const char* Body;
    const char* In;  // nullptr: no input document
    bool WithOut;
    const char* WantOut;     // the output document's context attribute
    const char* WantEvents;  // the host's events, "|"-separated
    const char* WantWritten;
  } cases[] = {
      {"SetupContext;", "<in/>", true, "ctx1", "create", ""},
      {"SetupContext;", "<in context=\"abc\"/>", true, "abc", "abc", ""},
      {"SetupContext; DestroyContext;", "<in/>", true, "", "create|destroy", ""},
      {"AccessContext('x'); WriteLn(CreateContext + ' ' + Context.Values['']);", "<in/>", true, "-", "x|create",
       "ctx2 kept\r\n"},
      // Without input and output documents nothing is made and nothing fails.
      {"SetupContext; DestroyContext;", nullptr, false, "-", "destroy", ""},
  };
  for (const Case& c : cases) {
    events.clear();
    TNySeScript* s = NewScript(c.Body);
    host(s);
    s->DocIn = c.In ? Doc(c.In) : nullptr;
    s->DocOut = c.WithOut ? Doc("<out/>") : nullptr;
    Out.Clear();
    EXPECT_EQ(ErrorOf([&] { s->Run(); }), "") << c.Body;
    std::string joined;
    for (const std::string& e : events) joined += (joined.empty() ? "" : "|") + e;
    EXPECT_EQ(joined, c.WantEvents) << c.Body;
    // The attribute is checked only when an output document was given.
    if (s->DocOut) {
      const std::string attr = s->DocOut->IsSpecified("@context") ? s->DocOut->Attrs("/*", "context") : "-";
      EXPECT_EQ(attr, c.WantOut) << c.Body;
    }
    EXPECT_EQ(Out.Memory(),
              c.WantWritten);
  }
  // A script whose host has no context event gets empty names.
  EXPECT_EQ(Run("WriteLn('[' + CreateContext + ']'); if Context = nil then WriteLn('none');"), "[]\r\nnone\r\n");
}

TEST_F(DocumentScripts, CategorizerAndOtherFunctionsFromScripts) {
  Files["file:rules.xml"] =
      "<rules><rule><match field=\"x\">1</match><set field=\"y\">a</set></rule>"
      "<rule><set field=\"y\">b</set></rule></rules>";
  // The first rule matches only x=1, so the document with x=2 falls to the second rule, which sets
  // y to "b". `nyResolveUri` replaces the base's file name. A bookmark from an NPath leads back to
  // its document, and bookmark 0 to nil. `Random(0)` is 0. An XSL transform with an empty
  // stylesheet gives back its input.
  EXPECT_EQ(Run("e := nyDocumentLoad(Self, 'file:rules.xml', True); e.DocAccessPath('rule');\n"
                "c := TNyDocCategorizer.Create(Self); c.LoadFromDoc(e);\n"
                "d := TNyDocument.Create(Self); d.XmlString := '<r><x>2</x></r>';\n"
                "if c.Categorize(d) then WriteLn(d.Values['y']);\n"
                "WriteLn(nyResolveUri('a+b.xml', 'self.exe!/dir/a.xml'));\n"
                "if nyBookmarkDocument(d.NPathToBookmark('_1_1')) = d then WriteLn('bookmark');\n"
                "if nyBookmarkDocument(0) = nil then WriteLn('none');\n"
                "if (Random(3) >= 0) and (Random(3) < 3) and (Random(0) = 0) then WriteLn('random');\n"
                "WriteLn(nyXslTransform('<a/>', '', ''));"),
            "b\r\nself.exe!/dir/a+b.xml\r\nbookmark\r\nnone\r\nrandom\r\n<a/>\r\n");
}

// Labels: the document's string list, each line a name, "=" and an XPath;
// the element found for a label is kept while nodes are only inserted and
// looked up again after a removal.
TEST_F(DocumentScripts, LabelsAreAStringListWhoseElementsAreCachedUntilARemoval) {
  // Label names are matched without case ("B" by "b", "first" by "First"). The output shows the
  // inserted a went before the others. Deleting `/r/a[2]` removes the cached element holding 1, so
  // the lookup made again finds the new 0 as `/r/a[1]`.
  EXPECT_EQ(Run("d := TNyDocument.Create(Self); d.XmlString := '<r><a>1</a><b>2</b><a>3</a></r>';\n"
                "d.Labels.Add('first=/r/a[1]'); d.Labels.Add('B=/r/b');\n"
                "WriteLn(IntToStr(d.Labels.Count) + ' ' + d.Labels.Values['b']);\n"
                "d.DocAccessLabel('First'); WriteLn(d.Values['']); d.DocRelease;\n"
                "if d.SeekLabel('b') then WriteLn(d.XNPath);\n"
                "if not d.SeekLabel('none') then WriteLn('no label');\n"
                "d.SeekPath('/r'); d.DocAccessInsert('a'); d.Values[''] := '0'; d.DocRelease;\n"
                "d.DocAccessLabel('first'); WriteLn('after insert ' + d.Values['']); d.DocRelease;\n"
                "d.DeletePath('/r/a[2]');\n"
                "d.DocAccessLabel('first'); WriteLn('after removal ' + d.Values['']); d.DocRelease;\n"
                "d.Labels.Clear; WriteLn(IntToStr(d.Labels.Count));"),
            "2 /r/b\r\n1\r\n_1_2\r\nno label\r\nafter insert 1\r\nafter removal 0\r\n0\r\n");
}

// OnError and OnExternalEntity are events a script assigns its procedures
// to; without an entity handler an external entity stays unread.
TEST_F(DocumentScripts, ErrorAndExternalEntityEventsCallTheScript) {
  // `Failed` writes the severity and message length, both positive per the pattern. `Entity`
  // answers any external entity with a stream of fixed XML.
  const std::string rest =
      "procedure Failed(Sender: TObject);\n"
      "begin WriteLn('error ' + IntToStr(TNyDocument(Sender).ErrorSeverity) + ' ' +\n"
      "  IntToStr(Length(TNyDocument(Sender).ErrorMessage))); end;\n"
      "procedure Entity(Sender: TObject; Path: string; var S: TStream);\n"
      "var m: TMemoryStream; t: string;\n"
      "begin WriteLn('entity ' + Path); t := '<i>from script</i>'; m := TMemoryStream.Create;\n"
      "  m.Write(t, Length(t)); S := m; end;\n";
  const std::string out = RunWith(
      "d := TNyDocument.Create(Self); d.OnError := @Failed;\n"
      "try d.XmlString := '<r><a></r>'; except WriteLn('raised'); end;\n"
      "e := TNyDocument.Create(Self); e.DocPath := '/base/doc.xml';\n"
      "e.XmlString := '<!DOCTYPE r [<!ENTITY x SYSTEM \"part.xml\">]><r>&x;</r>';\n"
      "WriteLn('[' + e.Values['i'] + ']');\n"
      "e.OnExternalEntity := @Entity; e.DocPath := '/base/doc.xml';\n"
      "e.XmlString := '<!DOCTYPE r [<!ENTITY x SYSTEM \"part.xml\">]><r>&x;</r>';\n"
      "WriteLn('[' + e.Values['i'] + ']');",
      rest);
  // The parser may report more than one error before raising. With no entity handler, `i` is
  // absent ("[]"). With the handler, "part.xml" is resolved against `DocPath`'s directory to
  // "/base/part.xml".
  EXPECT_THAT(out, ::testing::MatchesRegex("(error [1-9][0-9]* [1-9][0-9]*\r\n)+raised\r\n\\[\\]\r\n"
                                           "entity /base/part.xml\r\n\\[from script\\]\r\n"))
      << out;
}

// Changed written by a script is stored and True reaches the listeners at
// once outside an update bracket.
TEST_F(DocumentScripts, ChangedWrittenByAScriptIsKept) {
  // After an `EndUpdate` that follows setting `Changed` to True, `Changed` is expected to read
  // False.
  EXPECT_EQ(Run("d := TNyDocument.Create(Self);\n"
                "d.Changed := True; if d.Changed then WriteLn('set');\n"
                "d.Changed := False; if not d.Changed then WriteLn('cleared');\n"
                "d.BeginUpdate; d.Changed := True; d.EndUpdate; if not d.Changed then WriteLn('reported');"),
            "set\r\ncleared\r\nreported\r\n");
}

TEST_F(DocumentScripts, DeclarationsComeInTheUnitsOrder) {
  std::vector<std::pair<std::string, std::string>> seen;  // kind, name
  // Running any script declares the used units. Only NyDocument's declarations are collected, in
  // the order they arrive.
  SetHook(&NyHooks::DeclarationDocHook,
          TNyDeclarationDocProc([&seen](const std::string& Unit, const std::string&, const std::string& Kind,
                                        const std::string& Name, const std::string&, const std::string&) {
            if (Unit == "NyDocument") seen.emplace_back(Kind, Name);
          }));
  const std::string r = Run("");
  // The hook is removed before the assertion, so a failure cannot leave it installed for later
  // tests.
  SetHook(&NyHooks::DeclarationDocHook, TNyDeclarationDocProc());
  ASSERT_EQ(r, "");
  // The base's declarations, then the unit's own in groups: type, properties,
  // functions, methods.
  std::vector<std::string> kinds, properties, functions;
  for (const auto& [kind, name] : seen) {
    // Consecutive equal kinds collapse into one entry, so `kinds` records the sequence of groups
    // rather than every declaration.
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    if (kind == "property") properties.push_back(name);
    if (kind == "function") functions.push_back(name);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"class", "type", "method", "type", "property", "function", "method"}));
  const std::vector<std::string> wantProperties = {
      "XBookmark", "IsSpecified", "IsTerminal", "XIs", "XBoolean", "XDouble", "XString",
      "Count", "Values", "ValueB", "ValueI", "ValueF", "ValueD", "ValueT", "Attrs", "Xml",
      "TransformBy", "XTransformBy", "TransformByFile", "XTransformByFile", "XXml", "XXmlContent"};
  EXPECT_EQ(properties, wantProperties);
  ASSERT_EQ(functions.size(), 19u);
  EXPECT_EQ(functions.front(), "AccessContext");
  EXPECT_EQ(functions[13], "nyDocumentLoad");
  EXPECT_EQ(functions.back(), "nyXslCacheClear");
}

}  // namespace
}  // namespace ny
