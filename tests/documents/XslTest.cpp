// The style-sheet transformer: package sheets with imports and document()
// through the reader (against xsltproc on the same files), the list of
// compiled sheets, the nymode order, the processor's habits the packages rely
// on, the code page of results, errors and what a sheet may not do.
#include "documents/nyXsl.h"

#include <gmock/gmock.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "common/nyHooks.h"
#include "documents/nyDocCache.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"
#include "tests/documents/DocTestUtil.h"
#include "tests/documents/PackageFiles.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TestFiles.h"

namespace ny {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test::ErrorOf;
using test::FileEntry;
using test::FolderEntry;
using test::ReadRaw;
using test::StartFile;
using test::TempFolder;
using test::WriteRaw;

// Turns the UTF-8 literals in this file into windows-1250 bytes, the form the sheets and sources
// take here.
std::string Cp(std::string_view Utf8) { return Utf8ToCp1250(Utf8); }

// The opening of an XSLT 1.0 sheet. Each test appends its own body and the closing tag.
const std::string kSheetHead =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">";

// The document reader behind the hook, without the document cache, counting
// the reads of every URL (by its upper-cased text) and whether the cache was
// asked for.
class ReaderFixture : public ::testing::Test {
 protected:
  ReaderFixture() {
    nyXslCacheClear();
    // Clearing the compiled sheets first means no sheet compiled by an earlier test can hide a
    // read. The hook records each read and then hands it to ResolveUrlContent.
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([this](const std::string& URL, bool FromCache) {
              // Counts are keyed by the upper-cased URL, so spellings that differ only in case
              // count together.
              ++Reads[AnsiUpperCase(URL)];
              FromCacheOf[AnsiUpperCase(URL)] = FromCache;
              return ResolveUrlContent(URL);
            }));
  }
  // Clears the sheet list again so sheets read through this hook do not outlive it, then puts back
  // the hook that was in place.
  ~ReaderFixture() override {
    nyXslCacheClear();
    SetHook(&NyHooks::DocLoadFromURL, SavedReader);
  }
  // Upper-cases the same way as the hook. operator[] gives 0 for a URL never read.
  int ReadsOf(const std::string& URL) { return Reads[AnsiUpperCase(URL)]; }

  // Member initialisers run before the constructor body, so this holds the hook that was in place
  // before the fixture swapped in its own.
  TNyDocLoadFromURL SavedReader = ReadHook(&NyHooks::DocLoadFromURL);
  std::map<std::string, int> Reads;
  // Whether the last read of each URL (upper-cased) asked for the cache.
  std::map<std::string, bool> FromCacheOf;
};

// ---- package sheets ------------------------------------------------------------------

// A start file whose package holds a view sheet that imports a common sheet
// and reads a code list through document(), the sheets in Windows-1250.
class XslPackage : public ReaderFixture {
 protected:
  XslPackage() {
    // form.xsl imports common.xsl by a relative href and reads ../data/codes.xml through
    // document(). Both sheets are in windows-1250 and declare it.
    Files["xsls/common.xsl"] = Cp(
        "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n" + kSheetHead +
        "<xsl:template name=\"label\"><xsl:param name=\"text\"/><b><xsl:value-of select=\"$text\"/></b>"
        "</xsl:template></xsl:stylesheet>");
    Files["xsls/form.xsl"] = Cp(
        "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n" + kSheetHead +
        "<xsl:import href=\"common.xsl\"/>"
        "<xsl:output method=\"xml\" encoding=\"windows-1250\"/>"
        "<xsl:param name=\"nymode\" select=\"'view'\"/>"
        "<xsl:variable name=\"codes\" select=\"document('../data/codes.xml')/codes\"/>"
        "<xsl:template match=\"/patient\"><form mode=\"{$nymode}\">"
        "<xsl:call-template name=\"label\"><xsl:with-param name=\"text\" select=\"name\"/></xsl:call-template>"
        "<xsl:for-each select=\"item\"><i code=\"{@code}\"><xsl:value-of select=\"$codes/code[@id=current()/@code]\"/></i>"
        "</xsl:for-each><note>Příliš žluťoučký kůň &#8594;</note></form></xsl:template></xsl:stylesheet>");
    Files["data/codes.xml"] = "<codes><code id=\"a\">Alfa</code><code id=\"b\">Beta &#945;</code></codes>";
    // The archive mirrors the paths in Files, so the disk copy made for xsltproc keeps the same
    // relative links.
    const std::string archive =
        FolderEntry("xsls", FileEntry("form.xsl", Files["xsls/form.xsl"]) + FileEntry("common.xsl", Files["xsls/common.xsl"])) +
        FolderEntry("data", FileEntry("codes.xml", Files["data/codes.xml"]));
    WriteRaw(Dir / "start.exe", StartFile(archive));
    SetPackageTempFolder(Temp.Path);
    SetPackageStartFile(Dir / "start.exe");
    // The package is reset after both folders and the start file are set, so reading starts from
    // this start file.
    ResetPackage();
    // All three reader flags are switched off for the tests. The override test turns on the first
    // one to let files under start.exe.ovr count.
    SetReaderFlags(false, false, false);
  }
  // Puts back the flags saved at construction and unhooks the package in the reverse order.
  ~XslPackage() override {
    SetReaderFlags(Override, Strict, NoCache);
    ResetPackage();
    SetPackageStartFile("");
    SetPackageTempFolder("");
  }

  const std::string Form = "file:self.exe!/xsls/form.xsl";
  const std::string Source = Cp("<?xml version=\"1.0\" encoding=\"windows-1250\"?>"
                                "<patient><name>Řehoř Čížek</name><item code=\"a\"/><item code=\"b\"/></patient>");
  std::map<std::string, std::string> Files;
  TempFolder Dir{"nyxsl"};
  TempFolder Temp{"nyxsl-tmp"};
  // Saved at construction so the destructor can restore them.
  bool Override = ReaderOverride(), Strict = ReaderStrictOverride(), NoCache = ReaderNoCache();
};

TEST_F(XslPackage, PackageSheetGivesWhatXsltprocGivesOnTheSameFiles) {
  TempFolder disk{"nyxsl-disk"};
  for (const auto& [path, text] : Files) WriteRaw(disk / path, text);
  WriteRaw(disk / "source.xml", Source);
  // The same files are written to disk, and xsltproc runs with --nonet once with the sheet's
  // default mode and once with "edit". nyXsl must give byte for byte the same text.
  for (const std::string mode : {"", "edit"}) {
    std::vector<std::string> args = {"xsltproc", "--nonet"};
    // nymode is passed only when it is not empty, so the "" run sees the sheet's default 'view'.
    if (!mode.empty()) args.insert(args.end(), {"--stringparam", "nymode", mode});
    args.insert(args.end(), {disk / "xsls/form.xsl", disk / "source.xml"});
    auto [rc, expected] = test::RunProgram(args);
    ASSERT_EQ(rc, 0) << "xsltproc (scripts/deps.txt) did not run";
    EXPECT_EQ(nyXsl(Source, Form, mode), expected) << "mode " << mode;
  }
  // Czech text of the sheet and the source in the code page, a character
  // outside it as a reference.
  EXPECT_THAT(nyXsl(Source, Form, "edit"),
              HasSubstr(Cp("<form mode=\"edit\"><b>Řehoř Čížek</b><i code=\"a\">Alfa</i><i code=\"b\">Beta &#945;</i>"
                           "<note>Příliš žluťoučký kůň &#8594;</note></form>")));
  // Sheets are read afresh (nyXslCacheClear must see changed files), the
  // documents they read through document() through the document cache.
  EXPECT_FALSE(FromCacheOf[AnsiUpperCase(Form)]);
  // These keys are already upper-cased because FromCacheOf is indexed directly, not through
  // ReadsOf.
  EXPECT_FALSE(FromCacheOf["FILE:SELF.EXE!/XSLS/COMMON.XSL"]);
  EXPECT_TRUE(FromCacheOf["FILE:SELF.EXE!/DATA/CODES.XML"]);
}

TEST_F(XslPackage, OneCompilationPerPathAndOverrideFoldersAfterClearing) {
  // The exact address, its upper-cased spelling and a copy padded with blanks all reach the one
  // compiled entry. The count stays 1, and form.xsl and common.xsl are read once. codes.xml is
  // read on each of the three transformations.
  for (const std::string& path : std::vector<std::string>{Form, "FILE:SELF.EXE!/XSLS/FORM.XSL", "  " + Form + " \t"})
    EXPECT_THAT(nyXsl(Source, path, ""), HasSubstr("<form mode=\"view\"><b>")) << path;
  EXPECT_EQ(nyXslCacheCount(), 1u);
  EXPECT_EQ(ReadsOf(Form), 1);
  EXPECT_EQ(ReadsOf("file:self.exe!/xsls/common.xsl"), 1) << "the import resolves against the package path";
  EXPECT_EQ(ReadsOf("file:self.exe!/data/codes.xml"), 3) << "document() reads for every transformation";

  // An override of the imported sheet counts only once the list is cleared.
  WriteRaw(Dir / "start.exe.ovr/xsls/common.xsl",
           kSheetHead + "<xsl:template name=\"label\"><xsl:param name=\"text\"/><u><xsl:value-of select=\"$text\"/></u>"
                        "</xsl:template></xsl:stylesheet>");
  SetReaderFlags(true, false, false);
  // The override and its flag are in place, yet the compiled sheet is kept, so the result still
  // uses the package's <b>.
  EXPECT_THAT(nyXsl(Source, Form, ""), HasSubstr("<b>"));
  nyXslCacheClear();
  EXPECT_EQ(nyXslCacheCount(), 0u);
  // After clearing, both sheets are read again (two reads each), and the imported one now comes
  // from the override folder.
  EXPECT_THAT(nyXsl(Source, Form, ""), HasSubstr(Cp("<u>Řehoř Čížek</u>")));
  EXPECT_EQ(ReadsOf(Form), 2);
  EXPECT_EQ(ReadsOf("file:self.exe!/xsls/common.xsl"), 2);
}

// A changed sheet file: the listed sheet stays until nyXslCacheClear, and
// the next transformation after it reads the file again, also with the
// document cache in front of the reader.
TEST(XslSheets, ClearingTheListReadsAChangedSheetAgain) {
  TempFolder dir{"nyxsl-change"};
  const TNyDocLoadFromURL saved = ReadHook(&NyHooks::DocLoadFromURL);
  // The document cache sits in front of the reader here. Both caches are cleared at the start and
  // at the end, so other tests see neither.
  SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL(&ReadDocumentCached));
  nyXslCacheClear();
  CacheClear();
  const std::string path = dir / "view.xsl";
  auto sheet = [](const std::string& Text) {
    return kSheetHead + "<xsl:output method=\"text\"/><xsl:template match=\"/\">" + Text +
           "</xsl:template></xsl:stylesheet>";
  };
  WriteRaw(path, sheet("old"));
  EXPECT_EQ(nyXsl("<r/>", path, ""), "old");
  WriteRaw(path, sheet("new"));
  EXPECT_EQ(nyXsl("<r/>", path, ""), "old") << "the compiled sheet is kept";
  nyXslCacheClear();
  // Clearing the sheet list alone is enough to see the new text, even though the document cache
  // was not cleared.
  EXPECT_EQ(nyXsl("<r/>", path, ""), "new");
  nyXslCacheClear();
  CacheClear();
  SetHook(&NyHooks::DocLoadFromURL, saved);
}

// A sheet of a later version runs in forwards-compatible mode: the warning
// that only 1.1 features are supported is no error, and an element of the
// later version inside a fallback-guarded instruction is skipped.
TEST(XslSheets, ALaterVersionRunsForwardsCompatible) {
  const std::string sheet =
      "<xsl:stylesheet version=\"2.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:output method=\"text\"/><xsl:template match=\"/\">[<xsl:value-of select=\"name(*)\"/>]"
      "<xsl:next-match-of-later-version><xsl:fallback>fb</xsl:fallback></xsl:next-match-of-later-version>"
      "</xsl:template></xsl:stylesheet>";
  std::string out;
  // ErrorOf gives "" when nothing was raised, so the version 2.0 warning is not an error.
  EXPECT_EQ(ErrorOf([&] { out = nyXslString("<r/>", sheet, ""); }), "");
  // "[r]" comes from name(*) of the root, and "fb" from the fallback that stands in for the
  // unknown instruction.
  EXPECT_EQ(out, "[r]fb");
}

// ---- errors ------------------------------------------------------------------------------

class XslErrors : public ReaderFixture {
 protected:
  // Writes the sheet into the test's folder and returns its full path.
  std::string SheetFile(const std::string& Name, const std::string& Text) {
    WriteRaw(Dir / Name, Text);
    return Dir / Name;
  }
  TempFolder Dir{"nyxsl-err"};
};

// What standard error receives while Fn runs.
template <class F>
std::string StandardErrorOf(F Fn) {
  // Flushing before the switch keeps earlier buffered output out of the file. Descriptor 2 is
  // saved with dup, pointed at the file with dup2, and put back after a second flush. The file is
  // read once it is closed.
  std::fflush(stderr);
  TempFolder dir{"nyxsl-stderr"};
  const std::string path = dir / "stderr.txt";
  std::FILE* f = std::fopen(path.c_str(), "w");
  const int saved = ::dup(2);
  ::dup2(::fileno(f), 2);
  Fn();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::fclose(f);
  return ReadRaw(path);
}

TEST_F(XslErrors, MessagesAreRaisedAndTheListStaysAsItWas) {
  // Compiling a good sheet first puts exactly one entry in the list. Each broken sheet must then
  // raise a message without the "nyxsl:" prefix, write nothing to standard error, and leave the
  // count at 1.
  const std::string good = SheetFile("good.xsl", kSheetHead + "<xsl:template match=\"/\">ok</xsl:template></xsl:stylesheet>");
  // With no xsl:output, the result is XML with a windows-1250 declaration, and it ends with a
  // newline.
  EXPECT_EQ(nyXsl("<r/>", good, ""), "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\nok\n");
  struct Case {
    const char* Name;
    std::string Sheet;
    std::vector<std::string> Expected;
  } cases[] = {
      {"unclosed.xsl", kSheetHead + "<xsl:template match=\"/\"><a></xsl:template></xsl:stylesheet>",
       {"Opening and ending tag mismatch: a line 1", "unclosed.xsl, line 1"}},
      {"xpath.xsl", kSheetHead + "<xsl:template match=\"/\"><xsl:value-of select=\"1 +\"/></xsl:template></xsl:stylesheet>",
       {"xpath.xsl", "1 +"}},
      {"element.xsl", kSheetHead + "<xsl:template match=\"/\"><xsl:frobnicate/></xsl:template></xsl:stylesheet>",
       {"frobnicate"}},
      {"import.xsl", kSheetHead + "<xsl:import href=\"missing dir/none.xsl\"/></xsl:stylesheet>",
       {"missing dir/none.xsl"}},
      {"self.xsl", kSheetHead + "<xsl:import href=\"self.xsl\"/></xsl:stylesheet>", {"self.xsl"}},
      {"script.xsl",
       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
       "xmlns:msxsl=\"urn:schemas-microsoft-com:xslt\" xmlns:u=\"urn:u\">"
       "<msxsl:script language=\"JScript\" implements-prefix=\"u\">function f() { return 1; }</msxsl:script>"
       "<xsl:template match=\"/\"><xsl:value-of select=\"u:f()\"/></xsl:template></xsl:stylesheet>",
       {"Script blocks are not supported in style sheets (msxsl:script in "}},
  };
  for (const Case& c : cases) {
    const std::string path = SheetFile(c.Name, c.Sheet);
    std::string message;
    const std::string err = StandardErrorOf([&] { message = ErrorOf([&] { nyXsl("<r/>", path, ""); }); });
    for (const std::string& part : c.Expected) EXPECT_THAT(message, HasSubstr(part)) << c.Name;
    EXPECT_THAT(message, Not(HasSubstr("nyxsl:"))) << c.Name;
    EXPECT_EQ(err, "") << c.Name;
    EXPECT_EQ(nyXslCacheCount(), 1u) << c.Name;
  }
  // A sheet file that does not exist raises a message naming it, and adds no entry either.
  EXPECT_THAT(ErrorOf([&] { nyXsl("<r/>", Dir / "none.xsl", ""); }), HasSubstr("none.xsl"));
  EXPECT_EQ(nyXslCacheCount(), 1u);
  // A mended sheet is read again: the broken one was never listed.
  const int before = ReadsOf("file:" + (Dir / "unclosed.xsl"));
  SheetFile("unclosed.xsl", kSheetHead + "<xsl:template match=\"/\">mended</xsl:template></xsl:stylesheet>");
  EXPECT_THAT(nyXsl("<r/>", Dir / "unclosed.xsl", ""), HasSubstr("mended"));
  EXPECT_EQ(ReadsOf("file:" + (Dir / "unclosed.xsl")), before + 1);
}

TEST_F(XslErrors, SourcesThatDoNotParseAndRunTimeErrorsRaise) {
  const std::string sheet = kSheetHead +
                            "<xsl:template match=\"/\"><xsl:if test=\"/stop\"><xsl:message terminate=\"yes\">"
                            "stopped by the sheet</xsl:message></xsl:if>[<xsl:value-of select=\"name(*)\"/>]"
                            "</xsl:template></xsl:stylesheet>";
  const std::string path = SheetFile("run.xsl", sheet);
  // Each failure raises a message and writes nothing to standard error: a source that does not
  // parse (against a sheet file and against a sheet text), an empty source, a terminating
  // xsl:message, and an unknown function.
  std::string err = StandardErrorOf([&] {
    EXPECT_THAT(ErrorOf([&] { nyXsl("<r><a></r>", path, ""); }), HasSubstr("line 1"));
    EXPECT_THAT(ErrorOf([&] { nyXsl("", path, ""); }), HasSubstr("empty"));
    EXPECT_THAT(ErrorOf([&] { nyXslString("<r>", sheet, ""); }), HasSubstr("line 1"));
    EXPECT_THAT(ErrorOf([&] { nyXsl("<stop/>", path, ""); }), HasSubstr("stopped by the sheet"));
    EXPECT_THAT(ErrorOf([&] { nyXslString("<r/>", kSheetHead + "<xsl:template match=\"/\"><xsl:value-of "
                                                        "select=\"nofunction()\"/></xsl:template></xsl:stylesheet>", ""); }),
                HasSubstr("nofunction"));
  });
  EXPECT_EQ(err, "");
  // After all these errors, the sheet listed from the first call still gives "[r]".
  EXPECT_THAT(nyXsl("<r/>", path, ""), HasSubstr("[r]")) << "the listed sheet still works";
}

TEST_F(XslErrors, DocumentFunctionResolvesAgainstTheSheetAndReadsOncePerRun) {
  WriteRaw(Dir / "sub dir/c.xml", "<c>\n  C\n</c>");
  const std::string path =
      SheetFile("docs.xsl", kSheetHead +
                                "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                "<xsl:value-of select=\"normalize-space(document(/r/@href)/c)\"/>|"
                                "<xsl:value-of select=\"count(document('')/xsl:stylesheet)\"/>|"
                                "<xsl:value-of select=\"count(document('sub dir/c.xml') | document(/r/@href))\"/>|"
                                "<xsl:if test=\"/r/@missing\"><xsl:value-of select=\"document(/r/@missing)\"/></xsl:if>"
                                "</xsl:template></xsl:stylesheet>");
  // Traced: normalize-space trims "\n  C\n" to "C". document('') is the sheet itself, with one
  // xsl:stylesheet. The union of the two document() calls for the same address is one node, so
  // they give the same document. The missing attribute is absent, so the last part is empty.
  EXPECT_EQ(nyXsl("<r href=\"sub dir/c.xml\"/>", path, ""), "C|1|1|");
  EXPECT_EQ(ReadsOf("file:" + (Dir / "sub dir/c.xml")), 1) << "one document per address and transformation";
  // The relative href resolves against the sheet's folder, so the message names Dir/none.xml.
  EXPECT_THAT(ErrorOf([&] { nyXsl("<r href=\"sub dir/c.xml\" missing=\"none.xml\"/>", path, ""); }),
              HasSubstr(Dir / "none.xml"));
}

// document() reads by the rule for script sources: plain http: only from the
// program's own local server, never from another port or host.
TEST_F(XslErrors, DocumentFunctionNeverReadsPlainHttpFromElsewhere) {
  const int ownPort = 42411;
  const auto savedPort = ReadHook(&NyHooks::InternalWsPortHook);
  SetHook(&NyHooks::InternalWsPortHook, std::function<int()>([] { return ownPort; }));
  const std::string path =
      SheetFile("http.xsl", kSheetHead + "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                         "<xsl:value-of select=\"document(/r/@href)\"/></xsl:template></xsl:stylesheet>");
  for (const std::string url : {"http://127.0.0.1:42412/x.xml", "http://example.org/x.xml", "db:x"}) {
    EXPECT_THAT(ErrorOf([&] { nyXsl("<r href=\"" + url + "\"/>", path, ""); }),
                HasSubstr("Document source refused: " + url));
    EXPECT_EQ(ReadsOf(url), 0) << url;
  }
  // The local server's own port is asked (nothing listens there in this test).
  const std::string own = "http://127.0.0.1:" + std::to_string(ownPort) + "/x.xml";
  // The call fails because nothing listens there. ErrorOf swallows the failure; only the read
  // count matters.
  ErrorOf([&] { nyXsl("<r href=\"" + own + "\"/>", path, ""); });
  EXPECT_EQ(ReadsOf(own), 1);
  SetHook(&NyHooks::InternalWsPortHook, savedPort);
}

// ---- the mode --------------------------------------------------------------------------

TEST_F(XslErrors, NymodeKeepsItsOrderPerSheetAndIsPassedAsText) {
  const std::string sheet = kSheetHead +
                            "<xsl:output method=\"text\"/><xsl:param name=\"nymode\" select=\"'default'\"/>"
                            "<xsl:template match=\"/\">[<xsl:value-of select=\"$nymode\"/>]</xsl:template>"
                            "</xsl:stylesheet>";
  const std::string path = SheetFile("mode.xsl", sheet);
  const std::string other = SheetFile("other.xsl", sheet);
  // Traced: two "" calls give the default. After "a", an empty mode is passed as an empty string
  // ("[]") and never brings the default back. Quoted text and an XPath-looking mode come back
  // literally, so the mode is passed as a string, not evaluated.
  const std::pair<std::string, std::string> steps[] = {
      {"", "[default]"}, {"", "[default]"}, {"a", "[a]"},        {"", "[]"},  {"", "[]"},
      {"b", "[b]"},      {"", "[]"},        {"it's \"quoted\"", "[it's \"quoted\"]"},
      {"concat('x', 'y')", "[concat('x', 'y')]"},                {"", "[]"},
  };
  for (const auto& [mode, expected] : steps) EXPECT_EQ(nyXsl("<r/>", path, mode), expected) << "mode " << mode;
  // other.xsl has never been given a mode, so it still sees its default.
  EXPECT_EQ(nyXsl("<r/>", other, ""), "[default]") << "each listed sheet keeps its own order";

  // A sheet given as text is compiled for the call: it sees its default.
  EXPECT_EQ(nyXslString("<r/>", sheet, ""), "[default]");
  EXPECT_EQ(nyXslTransform(u"<r/>", Cp1250ToUtf16(sheet), u"wide"), u"[wide]");
  TXslTransformer t;
  t.LoadFromText(sheet);
  EXPECT_EQ(t.Transform(std::string("<r/>"), ""), "[default]");
  // ModeSet follows the last call: "m" sets it, and the "" after it gives "[]" and clears it
  // again.
  EXPECT_FALSE(t.ModeSet());
  EXPECT_EQ(t.Transform(std::string("<r/>"), "m"), "[m]");
  EXPECT_TRUE(t.ModeSet());
  EXPECT_EQ(t.Transform(std::string("<r/>"), ""), "[]");
  EXPECT_FALSE(t.ModeSet());
}

// ---- sheets given as text, results -------------------------------------------------------

TEST(XslText, EmptyTemplatesGiveTheSourceBack) {
  // An empty sheet, or one of blanks only, gives the source back unchanged, even when it does not
  // parse. An unloaded transformer reports not Compiled and returns its input.
  EXPECT_EQ(nyXslTransform(u"<not xml", u"", u"m"), u"<not xml");
  EXPECT_EQ(nyXslString("<not xml", "", "m"), "<not xml");
  EXPECT_EQ(nyXslString("<not xml", " \r\n", ""), "<not xml") << "a template of blanks is empty";
  TXslTransformer t;
  EXPECT_FALSE(t.Compiled());
  EXPECT_EQ(t.Transform(u"<x", "m"), u"<x");
}

TEST(XslText, ResultsAreWindows1250WithReferencesForTheRest) {
  // Whatever xsl:output names, the result is in the code page and says so.
  const std::string body = "<xsl:template match=\"/\"><r>" + Cp("čř") + " <xsl:value-of select=\"/s\"/></r></xsl:template>";
  struct Case {
    std::string Output, Expected;
  } cases[] = {
      {"<xsl:output method=\"xml\" encoding=\"UTF-8\"/>",
       "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<r>" + Cp("čř ž") + "&#945;&#8594;</r>\n"},
      {"<xsl:output method=\"xml\" omit-xml-declaration=\"yes\"/>", "<r>" + Cp("čř ž") + "&#945;&#8594;</r>\n"},
  };
  for (const Case& c : cases) {
    const std::string sheet = kSheetHead + c.Output + body + "</xsl:stylesheet>";
    // Each case runs through both entry points: UTF-16 in and out, and code-page strings.
    EXPECT_EQ(nyXslTransform(u"<s>ž\u03B1\u2192</s>", Cp1250ToUtf16(sheet), u""), Cp1250ToUtf16(c.Expected)) << c.Output;
    EXPECT_EQ(nyXslString(Cp("<s>ž&#945;&#8594;</s>"), sheet, ""), c.Expected) << c.Output;
  }
  // A text result holds characters, not markup: a wide one carries them, a
  // Windows-1250 one that cannot hold one says which and where.
  const std::string text =
      kSheetHead + "<xsl:output method=\"text\" encoding=\"UTF-16\"/>" + body + "</xsl:stylesheet>";
  // A wide text result carries the characters themselves.
  EXPECT_EQ(nyXslTransform(u"<s>ž\u03B1\u2192</s>", Cp1250ToUtf16(text), u""), u"čř ž\u03B1\u2192");
  EXPECT_EQ(ErrorOf([&] { nyXslString(Cp("<s>ž\n&#945;&#8594;</s>"), text, ""); }),
            "The text the style sheet wrote cannot be a windows-1250 string: character U+03B1 at line 2, column 1 "
            "is not in that code page (a wide result holds it)");
  EXPECT_EQ(nyXslString(Cp("<s>ž</s>"), text, ""), Cp("čř ž"));
  // A String source is read as the code page whatever its declaration says.
  const std::string copy = kSheetHead + "<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                                        "<xsl:value-of select=\"/s\"/></xsl:template></xsl:stylesheet>";
  // A code-page string source is read as windows-1250 despite declaring UTF-8. A UTF-8 declaration
  // on the sheet text is treated the same way.
  EXPECT_EQ(nyXslString(Cp("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s>Žluť</s>"), copy, ""), Cp("Žluť"));
  EXPECT_EQ(nyXslString(Cp("<s>Žluť</s>"), Cp("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + copy, ""), Cp("Žluť"));
}

// What a text or a CDATA section holds beyond the code page arrives as the
// characters xsltproc writes for the same sheet and source: a wide text
// result is that text, a CDATA section reads back to the same content.
TEST_F(XslErrors, TextAndCdataResultsCarryWhatXsltprocWrites) {
  // Cyrillic, a character beyond the basic plane, a code-page letter and a "]]>", which a CDATA
  // section has to split.
  const std::string source = "<r><t>Жук 😀 ž ]]&gt; x</t></r>";
  WriteRaw(Dir / "source.xml", source);
  const std::string text = SheetFile("text.xsl", kSheetHead + "<xsl:output method=\"text\" encoding=\"UTF-8\"/>"
                                                 "<xsl:template match=\"/\">[<xsl:value-of select=\"r/t\"/>]"
                                                 "</xsl:template></xsl:stylesheet>");
  const std::string cdata =
      SheetFile("cdata.xsl", kSheetHead + "<xsl:output method=\"xml\" encoding=\"UTF-8\" cdata-section-elements=\"c\"/>"
                                         "<xsl:template match=\"/\"><o><c><xsl:value-of select=\"r/t\"/></c>"
                                         "<d><c><xsl:value-of select=\"r/t\"/></c></d>|</o></xsl:template>"
                                         "</xsl:stylesheet>");
  auto xsltproc = [&](const std::string& Sheet) {
    auto [rc, out] = test::RunProgram({"xsltproc", "--nonet", Sheet, Dir / "source.xml"});
    EXPECT_EQ(rc, 0) << "xsltproc (scripts/deps.txt) did not run";
    return out;
  };
  // The text content of a result's document element, read by the parser.
  auto content = [](const std::string& Xml) {
    // Parses without network access and returns the root's text content. A result that does not
    // parse gives a marker, so the mismatch shows.
    xmlDocPtr doc = xmlReadMemory(Xml.data(), static_cast<int>(Xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc) return std::string("(does not parse)");
    xmlChar* c = xmlNodeGetContent(xmlDocGetRootElement(doc));
    std::string out = reinterpret_cast<const char*>(c);
    xmlFree(c);
    xmlFreeDoc(doc);
    return out;
  };
  const std::u16string wide = Utf8ToUtf16(source);
  EXPECT_EQ(Utf16ToUtf8(nyXslFileTransform(wide, text, "")), xsltproc(text));
  const std::string cdataResult = Utf16ToCp1250(nyXslFileTransform(wide, cdata, ""));
  // Turned into the code page, the result must still hold CDATA sections for the characters the
  // code page holds.
  EXPECT_THAT(cdataResult, HasSubstr("<![CDATA[")) << "what the code page holds stays in sections";
  EXPECT_EQ(content(cdataResult), content(xsltproc(cdata))) << cdataResult;
  // Both c elements hold the whole text, followed by the "|".
  EXPECT_EQ(content(xsltproc(cdata)), "Жук 😀 ž ]]> xЖук 😀 ž ]]> x|");
}

// ---- the processor the packages were written for -----------------------------------------

TEST(XslText, BlankTextIsDroppedNodeSetWorksEntitiesStayOutside) {
  const std::string sheet =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
      "xmlns:msxsl=\"urn:schemas-microsoft-com:xslt\"><xsl:output method=\"text\"/>"
      "<xsl:template match=\"/\"><xsl:variable name=\"rtf\"><x>1</x><x>2</x></xsl:variable>"
      "<xsl:value-of select=\"count(//text())\"/>|<xsl:value-of select=\"count(msxsl:node-set($rtf)/x)\"/>|"
      "<xsl:value-of select=\"function-available('msxsl:node-set')\"/>|<xsl:value-of select=\"/r/f\"/>|"
      "</xsl:template></xsl:stylesheet>";
  // Kept: the three blank texts under b (preserve) and the two texts of f
  // around the reference to the entity that is not read; dropped: the blanks
  // between elements and under e (back to default).
  const std::string source =
      "<!DOCTYPE r [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]>"
      "<r>\n  <a> </a>\n  <b xml:space=\"preserve\"> <c> </c> </b>\n"
      "  <d xml:space=\"preserve\"><e xml:space=\"default\"> </e></d>\n  <f>[&ext;]</f>\n</r>";
  // "5|2|true|[]|": the five kept texts described above. node-set gives the two x elements and is
  // reported available. The external entity is not read, so f gives just "[]".
  EXPECT_EQ(nyXslString(source, sheet, ""), "5|2|true|[]|");

  // Internal entities of a sheet are its own text.
  const std::string nbsp = "<!DOCTYPE xsl:stylesheet [<!ENTITY nbsp \"&#160;\">]>" + kSheetHead +
                           "<xsl:output method=\"text\"/><xsl:template match=\"/\">a&nbsp;b<![CDATA[<c>]]>"
                           "</xsl:template></xsl:stylesheet>";
  // The sheet's own nbsp entity becomes the code-page byte A0. The CDATA text "<c>" comes out as
  // it stands in text output.
  EXPECT_EQ(nyXslString("<r/>", nbsp, ""), "a\xA0" "b<c>");
}

TEST_F(XslErrors, SheetsWriteNoFiles) {
  const std::string target = Dir / "written.txt";
  // Two ways a sheet could write a file: xsl:document in a 1.1 sheet and exsl:document. Each must
  // raise an error, write nothing to standard error, and leave the target file absent.
  const std::string sheets[] = {
      "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><xsl:document href=\"" + target + "\">secret</xsl:document></xsl:template>"
      "</xsl:stylesheet>",
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
      "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
      "<xsl:template match=\"/\"><exsl:document href=\"" + target + "\">secret</exsl:document></xsl:template>"
      "</xsl:stylesheet>",
  };
  for (const std::string& sheet : sheets) {
    std::string message;
    const std::string err = StandardErrorOf([&] { message = ErrorOf([&] { nyXslString("<r/>", sheet, ""); }); });
    EXPECT_NE(message, "") << sheet;
    EXPECT_EQ(err, "");
    EXPECT_FALSE(std::filesystem::exists(target)) << sheet;
  }
}

// ---- the document's properties -------------------------------------------------------------

TEST_F(XslErrors, DocumentTransformPropertiesAndCloneFromXsl) {
  const std::string sheet = kSheetHead +
                            "<xsl:output method=\"text\"/><xsl:param name=\"nymode\" select=\"'default'\"/>"
                            "<xsl:template match=\"/\"><xsl:value-of select=\"concat(name(*), ':', *, ':', $nymode)\"/>"
                            "</xsl:template></xsl:stylesheet>";
  const std::string path = SheetFile("props.xsl", sheet);
  auto doc = test::Doc("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><a>ř</a><b>x</b></r>");
  // A sheet given as text sees its default mode.
  EXPECT_EQ(doc->TransformBy(sheet), Cp1250ToUtf16(Cp("r:řx:default")));
  // The mode given here does not reach the sheet.
  EXPECT_EQ(doc->TransformByFile(path, "ignored"), Cp1250ToUtf16(Cp("r:řx:empty"))) << "the mode is the text \"empty\"";
  doc->DocAccessPath("/r/a");
  // On the current node /r/a the result gives a's name, its text and the mode passed.
  EXPECT_EQ(doc->XTransformBy(sheet, "m"), Cp1250ToUtf16(Cp("a:ř:m"))) << "the node's text in its own encoding";
  EXPECT_EQ(doc->XTransformByFile(path, "m"), Cp1250ToUtf16(Cp("a:ř:m")));
  doc->DocRelease();

  const std::string rename = kSheetHead +
                             "<xsl:output method=\"xml\" encoding=\"UTF-8\"/><xsl:template match=\"/r\"><copy>"
                             "<xsl:copy-of select=\"*\"/><z>&#945;</z></copy></xsl:template></xsl:stylesheet>";
  TNyDocument clone(NyUnownedOwner);
  // The clone is filled with the sheet's result on doc. The character beyond the code page stays a
  // reference, and the clone's encoding is windows-1250.
  clone.CloneFromXsl(rename, doc.get());
  EXPECT_EQ(test::Body(clone), Cp("<copy><a>ř</a><b>x</b><z>&#945;</z></copy>"));
  EXPECT_EQ(clone.Encoding(), "windows-1250");
}

// TransformByFile hands the document's tree to the sheet (a copy of it), not
// its text: the result is still the one its text gives, also for a tree the
// parser would never build (neighbouring and empty text nodes), and the
// document stays as it was.
TEST_F(XslErrors, DocumentTransformByFileTakesTheTreeAndGivesWhatItsTextGives) {
  const std::string sheet =
      kSheetHead +
      "<xsl:output method=\"text\"/><xsl:param name=\"nymode\"/>"
      "<xsl:template match=\"/\"><xsl:for-each select=\"//node()\">"
      "<xsl:value-of select=\"concat(name(), '[', ., ']', namespace-uri(), '|')\"/></xsl:for-each>"
      "#<xsl:value-of select=\"count(//text())\"/>#<xsl:value-of select=\"count(//e/node())\"/>"
      "#<xsl:value-of select=\"count(document('')//xsl:template)\"/>#<xsl:value-of select=\"$nymode\"/>"
      "#<xsl:value-of select=\"count(document('other.xml')/*)\"/></xsl:template></xsl:stylesheet>";
  const std::string path = SheetFile("tree.xsl", sheet);
  WriteRaw(Dir / "other.xml", "<o/>");
  auto doc = test::Doc(Cp("<?xml version=\"1.0\" encoding=\"windows-1250\"?><?pi data?><r xmlns:p=\"urn:p\"><!--c-->"
                          "<a> </a><b xml:space=\"preserve\"> <i> </i> </b><p:c>ř<![CDATA[<x>]]>t</p:c><e/></r>"));
  xmlNodePtr root = xmlDocGetRootElement(doc->Dom());
  xmlNodePtr a = nullptr, e = nullptr;
  for (xmlNodePtr c = root->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST "a")) a = c;
    if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST "e")) e = c;
  }
  ASSERT_TRUE(a && e && a->children);
  // Linked by hand: xmlAddChild would merge them.
  xmlNodePtr second = xmlNewText(BAD_CAST " y");
  // All four links are set by hand, so a now holds two neighbouring texts, " " and " y". e gets an
  // empty text node; the parser builds neither.
  second->parent = a;
  second->doc = a->doc;
  second->prev = a->last;
  a->last->next = second;
  a->last = second;
  xmlAddChild(e, xmlNewText(BAD_CAST ""));

  const std::u16string before = doc->Xml();
  // The reference result transforms the document's serialized text with the mode "empty".
  const std::u16string fromText = TransformXml(before, path, "empty");
  EXPECT_THAT(Utf16ToCp1250(fromText), HasSubstr(Cp("c[ř<x>t]urn:p|"))) << Utf16ToCp1250(fromText);
  // The neighbouring texts read as one value: the space followed by " y".
  EXPECT_THAT(Utf16ToCp1250(fromText), HasSubstr("a[  y]|")) << Utf16ToCp1250(fromText);
  EXPECT_EQ(doc->TransformByFile(path, "ignored"), fromText);
  EXPECT_EQ(doc->TransformByFile(path, "ignored"), fromText) << "a second run on the same tree";
  EXPECT_EQ(doc->Xml(), before) << "the document is not changed";
  // The three transformations above compiled the sheet once.
  EXPECT_EQ(ReadsOf("file:" + path), 1) << "compiled once";

  TNyDocument empty(NyUnownedOwner);
  // For an empty document, TransformByFile and the text route must raise the same error, or give
  // the same result if neither fails.
  EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(empty.TransformByFile(path, ""), TransformXml(empty.Xml(), path, "empty")); }),
            ErrorOf([&] { TransformXml(empty.Xml(), path, "empty"); }));
}

}  // namespace
}  // namespace ny
