// Document text: parsing, writing, encodings, parse errors and files.
#include <gmock/gmock.h>
#include <libxml/parser.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "DocTestUtil.h"
#include "common/nyHooks.h"
#include "platform/core/Streams.h"
#include "platform/text/Cp1250.h"

namespace ny {
namespace {

using test::Body;
using test::Doc;
using test::RecordingListener;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("nydoc-" + std::to_string(::getpid()) + "-" + name)).string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Text as the writer gives it: the five bytes Windows-1250 leaves undefined
// (read as the control characters of their number) as character
// references, which every reader of the code page takes.
std::string AsWritten(const std::string& Text) {
  std::string out;
  for (const char c : Text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98)
      out += "&#" + std::to_string(b) + ";";
    else
      out += c;
  }
  return out;
}

TEST(DocumentText, Windows1250RoundTripsByteForByte) {
  // Every byte of the code page beyond ASCII, in text and in an attribute.
  std::string all;
  for (int b = 0x80; b < 256; ++b) all += static_cast<char>(b);
  std::string text = std::string("<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n") +
                     "<r a=\"" + std::string("Přihlášení"_cp) + "\">" + std::string("Žluťoučký kůň"_cp) +
                     "<x>" + all + "</x>\n  <y/>\n  <!-- k -->&lt;&amp;&gt;</r>\n";
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString(text);
  EXPECT_EQ(d.XmlString(), AsWritten(text));
  TNyDocument again(NyUnownedOwner);
  again.SetXmlString(d.XmlString());
  EXPECT_EQ(again.XmlString(), AsWritten(text));
  EXPECT_EQ(again.Values("x"), all);
  EXPECT_EQ(d.Values("x"), all);
  EXPECT_EQ(d.Attrs("", "a"), std::string("Přihlášení"_cp));
}

TEST(DocumentText, TextWithoutDeclarationIsWindows1250) {
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString("<a>" + std::string("čř"_cp) + "</a>");
  EXPECT_EQ(d.Values("."), std::string("čř"_cp));
  EXPECT_EQ(d.Encoding(), "windows-1250");
}

TEST(DocumentText, CharactersOutsideTheCodePageBecomeReferences) {
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE2\x82\xAC \xE2\x98\x83</a>");
  // The euro sign is in the code page (0x80), the snowman is not.
  EXPECT_EQ(Body(d), "<a>\x80 &#9731;</a>");
}

TEST(DocumentText, NamesOutsideTheCodePageAreRefused) {
  // A name cannot hold a character reference, so such a text could never be
  // written back: it is refused as a parse error.
  const char* texts[] = {
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r><\xDF" "e/></r>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r \xE2\x98\x83=\"1\"/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><?\xE2\x98\x83 x?></r>",
  };
  for (const char* text : texts) {
    TNyDocument d(NyUnownedOwner);
    d.SetXmlString("<keep/>");
    EXPECT_THROW(d.SetXmlString(text), EDomParseError) << text;
  }
  // Names inside the code page, from any encoding, are fine.
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString("<?xml version=\"1.0\" encoding=\"UTF-8\"?><\xC5\x99\xC3\xA1" "dek/>");
  EXPECT_EQ(Body(d), "<\xF8\xE1" "dek/>");
}

TEST(DocumentText, DeclaredEncodingIsReportedAndUsedForSaving) {
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC4\x8D</a>");
  EXPECT_EQ(d.Encoding(), "UTF-8");
  EXPECT_EQ(d.Values("."), std::string("č"_cp));
  std::string path = TempPath("utf8.xml");
  d.SaveToFile(path);
  EXPECT_THAT(ReadFile(path), HasSubstr("encoding=\"UTF-8\"?>\n<a>\xC4\x8D</a>"));
  d.SetEncoding("");
  EXPECT_EQ(d.Encoding(), "windows-1250");
  d.SaveToFile(path);
  EXPECT_THAT(ReadFile(path), HasSubstr("encoding=\"windows-1250\"?>\n<a>\xE8</a>"));
  TNyDocument back(NyUnownedOwner);
  back.LoadFromFile(path);
  EXPECT_EQ(back.DocPath, path);
  EXPECT_EQ(back.Values("."), std::string("č"_cp));
  // An encoding the writer does not know leaves the file as it was.
  std::string before = ReadFile(path);
  back.SetEncoding("no-such-encoding");
  EXPECT_THROW(back.SaveToFile(path), EDomException);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_THROW(back.LoadFromFile(path + ".missing"), EDomParseError);
  EXPECT_EQ(back.Values("."), std::string("č"_cp));
  std::remove(path.c_str());
}

// UTF-16 bytes of Text, little- or big-endian, after a byte order mark or not.
std::string Utf16Bytes(std::u16string_view Text, bool LittleEndian, bool Mark) {
  std::string out;
  auto put = [&](char16_t c) {
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    out += LittleEndian ? lo : hi;
    out += LittleEndian ? hi : lo;
  };
  if (Mark) put(0xFEFF);
  for (char16_t c : Text) put(c);
  return out;
}

TEST(DocumentText, Utf16IsReadByItsBytesWithOrWithoutAMark) {
  const std::u16string words = u"Příliš žluťoučký kůň";
  const std::string expected(std::string_view("Příliš žluťoučký kůň"_cp));
  struct Case {
    std::u16string Text;
    bool LittleEndian, Mark;
  } cases[] = {
      {u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a k=\"" + words + u"\">" + words + u"</a>", true, false},
      {u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a k=\"" + words + u"\">" + words + u"</a>", false, false},
      {u"<?xml version=\"1.0\" encoding=\"UTF-16LE\"?><a k=\"" + words + u"\">" + words + u"</a>", true, false},
      {u"<?xml version=\"1.0\" encoding=\"UTF-16BE\"?><a k=\"" + words + u"\">" + words + u"</a>", false, false},
      {u"<a k=\"" + words + u"\">" + words + u"</a>", true, false},
      {u"\r\n<a k=\"" + words + u"\">" + words + u"</a>", false, false},
      {u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a k=\"" + words + u"\">" + words + u"</a>", true, true},
      {u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a k=\"" + words + u"\">" + words + u"</a>", false, true},
  };
  for (const Case& c : cases) {
    const std::string bytes = Utf16Bytes(c.Text, c.LittleEndian, c.Mark);
    TNyDocument d(NyUnownedOwner);
    ASSERT_NO_THROW(d.SetXmlString(bytes)) << c.LittleEndian << c.Mark << " " << Cp1250ToUtf8(Utf16ToCp1250(c.Text));
    EXPECT_EQ(d.Values("."), expected) << c.LittleEndian << c.Mark;
    EXPECT_EQ(d.Attrs("", "k"), expected) << c.LittleEndian << c.Mark;
    // What it writes reads back.
    TNyDocument back(NyUnownedOwner);
    back.SetXmlString(d.XmlString());
    EXPECT_EQ(back.Values("."), expected);
  }
}

TEST(DocumentText, EntitiesInAttributeValuesAreExpandedSoTheTextReadsBack) {
  auto d = Doc("<!DOCTYPE r [<!ENTITY e \"\"><!ENTITY f \"x &#x159;&e;\">]><r a=\"&e;\" b=\"1&f;2\">&f;</r>");
  EXPECT_EQ(Body(*d), "<r a=\"\" b=\"1x \xF8" "2\">x \xF8</r>");
  auto back = Doc(d->XmlString());
  EXPECT_EQ(back->Attrs("", "b"), "1x \xF8" "2");
  EXPECT_EQ(back->XmlString(), d->XmlString());
}

TEST(DocumentText, ClearAndIndentString) {
  auto d = Doc("<r><a>1</a></r>");
  d->DocPath = "x.xml";
  d->Clear();
  EXPECT_EQ(d->XmlString(), "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<dummy/>\n");
  EXPECT_EQ(d->DocPath, "");
  d->SetXmlString("<r><a>1</a></r>");
  d->DocAccessPath("a");
  EXPECT_EQ(d->XmlIndentString(), "<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?>\r\n<a>1</a>");
  d->DocRelease();
}

TEST(DocumentText, StyleSheetInstructionAndDoctypeAreDropped) {
  auto d = Doc(
      "<?xml version=\"1.0\"?><?xml-stylesheet href=\"s.xsl\"?><!DOCTYPE r [<!ENTITY e \"ent\">]>"
      "<!-- c --><r>&e;</r>");
  EXPECT_EQ(Body(*d), "<!-- c -->\n<r>ent</r>");
  EXPECT_EQ(d->Values("."), "ent");
}

TEST(DocumentText, ParseErrorRaisesWithPathAndMessageAndLeavesNoContent) {
  TNyDocument d(NyUnownedOwner);
  RecordingListener l;
  d.ConnectComponent(&l);
  int errors = 0;
  d.OnError = [&](TObject* sender) {
    EXPECT_EQ(sender, &d);
    ++errors;
  };
  d.DocPath = "file:broken.xml";
  try {
    d.SetXmlString("<a><b></a>");
    FAIL() << "no exception";
  } catch (const EDomParseError& e) {
    EXPECT_STREQ(e.ClassName(), "EDomParseError");
    std::string m = e.Message;
    auto first = m.find("\r\n");
    ASSERT_NE(first, std::string::npos);
    auto second = m.find("\r\n", first + 2);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(m.substr(first + 2, second - first - 2), "file:broken.xml");
    EXPECT_EQ(m.substr(second + 2), d.ErrorMessage);
    EXPECT_FALSE(d.ErrorMessage.empty());
  }
  EXPECT_GT(errors, 0);
  EXPECT_GT(d.ErrorSeverity, 0);
  EXPECT_EQ(d.XCount(), 0);
  EXPECT_EQ(d.Values("b"), "");
  EXPECT_EQ(d.XmlString(), "");
  EXPECT_THROW(d.SetValues("b", "x"), Exception);
  d.DocAccessPath("/a");  // no tree: an empty context
  EXPECT_TRUE(d.EoF());
  EXPECT_EQ(d.StackLevel(), 1);
  d.DocRelease();
  EXPECT_EQ(d.FindNode("a", nullptr, false, false), nullptr);
  // The old tree was removed (code 1), then one code 6 for the load.
  EXPECT_THAT(l.Log, ElementsAre("1:dummy", "6:-"));
  d.Clear();
  EXPECT_EQ(Body(d), "<dummy/>");
  // An error handler that raises stops the parse; its error is reported.
  d.OnError = [](TObject*) { throw EAbort("stopped by handler"); };
  try {
    d.SetXmlString("<a></b>");
    FAIL();
  } catch (const EDomParseError& e) {
    EXPECT_THAT(e.Message, HasSubstr("stopped by handler"));
  }
  EXPECT_EQ(d.XCount(), 0);
}

TEST(DocumentText, ExternalEntitiesOnlyThroughTheHandler) {
  std::string secret = TempPath("secret.txt");
  {
    std::ofstream f(secret);
    f << "SECRET";
  }
  std::string text = "<!DOCTYPE r [<!ENTITY ext SYSTEM \"" + secret + "\">]><r>&ext;</r>";
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString(text);
  EXPECT_EQ(d.Values(".").find("SECRET"), std::string::npos);
  EXPECT_EQ(d.XmlString().find("SECRET"), std::string::npos);
  // Nor through a parameter entity of the internal subset.
  {
    std::ofstream f(secret);
    f << "<!ENTITY leak \"SECRET\">";
  }
  try {
    d.SetXmlString("<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + secret + "\"> %p;]><r>&leak;</r>");
  } catch (const EDomParseError&) {
  }
  EXPECT_EQ(d.XmlString().find("SECRET"), std::string::npos);
  std::vector<std::string> asked;
  d.OnExternalEntity = [&](TObject*, const std::string& Path, TObject*& S) {
    asked.push_back(Path);
    auto* m = new TMemoryStream();
    const std::string text = "<i>" + std::string("ř"_cp) + "</i>";
    m->WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
    S = m;  // freed by the document once read
  };
  d.DocPath = "/base/dir/doc.xml";
  d.SetXmlString("<!DOCTYPE r [<!ENTITY ext SYSTEM \"part.xml\">]><r>&ext;</r>");
  EXPECT_THAT(asked, ElementsAre("/base/dir/part.xml"));
  EXPECT_EQ(d.Values("i"), std::string("ř"_cp));
  // A DTD named by the text is never fetched.
  d.SetXmlString("<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/never.dtd\"><r>ok</r>");
  EXPECT_EQ(d.Values("."), "ok");
  std::remove(secret.c_str());
}

TEST(DocumentText, FileNamesAreWindows1250AndReachTheFileSystemAsUtf8) {
  const std::string dir = TempPath("files");
  std::filesystem::create_directory(dir);
  const std::string name = dir + "/" + std::string("Přihlášení.xml"_cp);
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString("<r>ok</r>");
  d.SaveToFile(name);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / "Přihlášení.xml"));
  TNyDocument back(NyUnownedOwner);
  back.LoadFromFile(name);
  EXPECT_EQ(back.Values("."), "ok");
  // Saving over it leaves only the file itself.
  d.SaveToFile(name);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(dir);
}

// Files are read and written in pieces. A text longer than the pieces, with
// every byte 0x80-0xFF of the code page (the five the code page leaves
// unassigned among them), characters outside it as references and long
// names of wide characters, all at shifting offsets so that pieces end
// inside them, reads and writes as the same text in memory does: byte for
// byte what was read.
TEST(DocumentText, FilesAreReadAndWrittenInPiecesByteForByte) {
  std::string all;
  for (int b = 0x80; b < 256; ++b) all += static_cast<char>(b);
  const std::string wide = std::string(101, '\x99') + "\xFF";
  std::string body;
  for (int k = 0; body.size() < 300 * 1024; ++k) {
    body += "<p a=\"" + all.substr(static_cast<std::size_t>(k % 128)) + "\">" + std::string(static_cast<std::size_t>(k % 61), 'x') +
            all + "&#9731;&#128512;</p><?" + wide + "?><" + wide + " " + wide + "=\"" + all.substr(0, static_cast<std::size_t>(k % 7)) +
            "\"/>\n";
  }
  const std::string declared = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<r>" + body + "</r>\n";
  const std::string path = TempPath("pieces.xml");
  for (const std::string& text : {declared, "<r>" + body + "</r>"}) {
    TNyDocument inMemory(NyUnownedOwner);
    inMemory.SetXmlString(text);
    const std::string expected = inMemory.XmlString();
    if (text == declared) {
      ASSERT_EQ(expected, AsWritten(text));
    }
    std::ofstream(path, std::ios::binary) << text;
    TNyDocument d(NyUnownedOwner);
    d.LoadFromFile(path);
    EXPECT_EQ(d.Encoding(), "windows-1250");
    ASSERT_EQ(d.XmlString(), expected);
    d.SaveToFile(path);
    ASSERT_EQ(ReadFile(path), expected);
  }
  // A UTF-8 file is read in pieces as it is too.
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString(declared);
  d.SetEncoding("UTF-8");
  d.SaveToFile(path);
  const std::string utf8 = ReadFile(path);
  EXPECT_EQ(utf8.substr(0, 39), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  TNyDocument back(NyUnownedOwner);
  back.LoadFromFile(path);
  EXPECT_EQ(back.Encoding(), "UTF-8");
  back.SetEncoding("windows-1250");
  EXPECT_EQ(back.XmlString(), AsWritten(declared));
  std::remove(path.c_str());
}

// A file that names no encoding (no declaration, no byte order mark) reads
// as UTF-8 when all its bytes are UTF-8 and not all ASCII, wherever its
// first character beyond ASCII stands and wherever the pieces it is read in
// cut its characters; it is then saved as it was read, byte for byte. A
// file whose bytes are not all UTF-8 is Windows-1250, each byte a
// character, as the same bytes given as a script's text read; but one that
// holds UTF-8 too (a byte that is not, even far beyond the characters that
// were) is refused, naming that byte's place: either reading would change
// part of it.
TEST(DocumentText, AFileThatNamesNoEncodingIsUtf8WhenAllOfItIs) {
  // Characters of two, three and four bytes at shifting offsets: the
  // pieces of 16 KB end inside them.
  std::string mixed;
  for (int k = 0; mixed.size() < 300 * 1024; ++k)
    mixed += "<p a=\"\xC5\xBE" + std::string(static_cast<std::size_t>(k % 5), 'x') +
             "\">\xE2\x82\xAC\xF0\x9F\x98\x80" + std::string(static_cast<std::size_t>(k % 7), 'y') +
             "\xC4\x8D</p>\n";
  const std::string lateAscii = std::string(100 * 1024, ' ');
  struct Case {
    const char* Name;
    std::string Text;
    bool Utf8;
  };
  const Case cases[] = {
      {"UTF-8 cut by the pieces", "<r>" + mixed + "</r>", true},
      {"UTF-8 only after the first 100 KB", "<r>" + lateAscii + "<p>\xC5\xBE\xC3\xA1k</p></r>", true},
      {"a character cut by the end of the text", "<r>" + lateAscii + "</r>\xC5", false},
  };
  const std::string path = TempPath("undeclared.xml"), saved = TempPath("undeclared-saved.xml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.Text;
    TNyDocument d(NyUnownedOwner);
    if (c.Utf8) {
      d.LoadFromFile(path);
      EXPECT_EQ(d.Encoding(), "UTF-8");
      d.SaveToFile(saved);
      EXPECT_TRUE(ReadFile(saved) == "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + c.Text + "\n");
    } else {
      TNyDocument asScriptText(NyUnownedOwner);
      try {
        asScriptText.SetXmlString(c.Text);
      } catch (const EDomParseError&) {
      }
      try {
        d.LoadFromFile(path);
      } catch (const EDomParseError&) {
      }
      EXPECT_EQ(d.ErrorMessage, asScriptText.ErrorMessage);
      EXPECT_EQ(d.Encoding(), "windows-1250");
      EXPECT_TRUE(d.XmlString() == asScriptText.XmlString());
    }
  }
  {
    SCOPED_TRACE("a byte that is not UTF-8 after 300 KB of it");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "<r>" + mixed + "<p>\xE8</p></r>";
    TNyDocument d(NyUnownedOwner);
    EXPECT_THROW(d.LoadFromFile(path), EDomParseError);
    const auto lines = std::count(mixed.begin(), mixed.end(), '\n');
    EXPECT_EQ(d.ErrorMessage, "The text names no encoding and is neither UTF-8 nor windows-1250: byte 0xE8 at line " +
                                  std::to_string(lines + 1) + ", column 4 (byte " + std::to_string(mixed.size() + 6) +
                                  ") is not UTF-8, while line 1, column 10 (byte 9) holds UTF-8 (a text in another "
                                  "encoding names it in its declaration)");
    EXPECT_EQ(d.XCount(), 0) << "nothing was read";
  }
  // Not well-formed: its error is the one of the whole text read as UTF-8.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "<r>" + mixed + "<q>\xC5\xBE</r>";
  TNyDocument broken(NyUnownedOwner);
  EXPECT_THROW(broken.LoadFromFile(path), EDomParseError);
  EXPECT_THAT(broken.ErrorMessage, ::testing::StartsWith("Opening and ending tag mismatch: q line "));
  std::remove(path.c_str());
  std::remove(saved.c_str());
}

// The first message of the highest level libxml2 gives reading a text whole,
// from memory, as UTF-8.
std::string WholeTextError(const std::string& Cp) {
  const std::string utf8 = Cp1250ToUtf8(Cp);
  std::pair<int, std::string> first{0, ""};
  xmlParserCtxtPtr c = xmlNewParserCtxt();
  c->_private = &first;
  c->sax->serror = [](void*, xmlErrorPtr E) {
    auto* kept = static_cast<std::pair<int, std::string>*>(static_cast<xmlParserCtxtPtr>(E->ctxt)->_private);
    if (E->level > kept->first) *kept = {E->level, E->message ? E->message : ""};
  };
  c->sax->initialized = XML_SAX2_MAGIC;
  xmlFreeDoc(xmlCtxtReadMemory(c, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr,
                               XML_PARSE_NONET | XML_PARSE_IGNORE_ENC));
  xmlFreeParserCtxt(c);
  std::string& last = first.second;
  while (!last.empty() && (last.back() == '\n' || last.back() == ' ')) last.pop_back();
  return Utf8ToCp1250(last);
}

// A text that is not well-formed, in memory or in a file, long or short,
// gives the errors the parser gives for the whole text read at once.
TEST(DocumentText, ErrorsAreThoseOfTheWholeText) {
  std::string big = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<r>";
  while (big.size() < 200 * 1024) big += "<p a=\"" + std::string("žluťoučký"_cp) + "\">kůň</p>\n"_cp.data();
  const std::string path = TempPath("broken.xml");
  for (const std::string& text :
       {std::string(), std::string("  \n"), std::string("<r><a>"), std::string("<r>text</r><extra/>"), big,
        big + "<q>&undefined;</q></r>", big.substr(0, big.size() - 7),
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>")}) {
    const std::string expected = WholeTextError(text);
    ASSERT_FALSE(expected.empty());
    TNyDocument inMemory(NyUnownedOwner);
    EXPECT_THROW(inMemory.SetXmlString(text), EDomParseError);
    EXPECT_EQ(inMemory.ErrorMessage, expected) << text.size();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    TNyDocument d(NyUnownedOwner);
    EXPECT_THROW(d.LoadFromFile(path), EDomParseError);
    EXPECT_EQ(d.ErrorMessage, expected) << text.size();
    EXPECT_EQ(d.ErrorStartLine, inMemory.ErrorStartLine) << text.size();
    EXPECT_EQ(d.ErrorStartColumn, inMemory.ErrorStartColumn) << text.size();
  }
  std::remove(path.c_str());
}

TEST(DocumentText, ADocumentThatCannotBeWrittenLeavesTheOldFile) {
  const std::string dir = TempPath("unwritable");
  std::filesystem::create_directory(dir);
  const std::string name = dir + "/d.xml";
  std::ofstream(name, std::ios::binary) << "<old/>";
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString("<r>ok</r>");
  d.SetEncoding("no-such-encoding");
  EXPECT_THROW(d.SaveToFile(name), EDomException);
  EXPECT_EQ(ReadFile(name), "<old/>");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(dir);
}

// A text that does not parse is told by its cause: the first error of the
// highest level, not what the parser reported after it; its place is the
// cause's too.
TEST(DocumentText, AParseErrorNamesItsCause) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string Invalid;  // the exception's first line
    std::string Error;    // ErrorMessage
  };
  const Case cases[] = {
      {"an element never closed",
       "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<desktop>\n  <toolbar>\n    <gadget id=\"a\">\n"
       "  </toolbar>\n</desktop>\n",
       "Invalid XML document (line 5, column 13)", "Opening and ending tag mismatch: gadget line 4 and toolbar"},
      {"a plain error, then a fatal one", "<r>\n<x:a/>\n<b>\n</r>",
       "Invalid XML document (line 4, column 5)", "Opening and ending tag mismatch: b line 3 and r"},
      {"two fatal errors", "<r>\n<a></b>\n<c></d>\n</r>", "Invalid XML document (line 2, column 8)",
       "Opening and ending tag mismatch: a line 2 and b"},
      {"a name outside the code page", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\n<\xE4\xB8\xAD/>\n</r>",
       "Invalid XML document", "Name outside the windows-1250 code page: ?"},
      {"a name outside the code page that an entity makes of a character reference",
       "<!DOCTYPE r [<!ENTITY e \"<&#x4E2D;/>\">]><r>&e;</r>", "Invalid XML document",
       "Name outside the windows-1250 code page: ?"},
  };
  const std::string path = TempPath("cause.xml");
  for (const Case& c : cases) {
    const std::string& text = c.Text;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    for (bool file : {false, true}) {
      TNyDocument d(NyUnownedOwner);
      d.DocPath = "cause.xml";
      try {
        if (file)
          d.LoadFromFile(path);
        else
          d.SetXmlString(text);
        ADD_FAILURE() << c.Name << ": no error";
      } catch (const EDomParseError& e) {
        EXPECT_EQ(e.Message.substr(0, e.Message.find("\r\n")), c.Invalid) << c.Name;
        EXPECT_EQ(e.Message.substr(e.Message.rfind("\r\n") + 2), c.Error) << c.Name;
      }
      EXPECT_EQ(d.ErrorMessage, c.Error) << c.Name;
      EXPECT_EQ(d.ErrorSeverity, 3) << c.Name;
    }
  }
  std::remove(path.c_str());
}

// An attribute value beyond the parser's size limit is told as such, with
// the limit, not as the confusion that follows it ("Extra content at the end
// of the document"). The limit is kept: what is read from outside stays
// bounded. A text that long is read whole, from a file as from memory, never
// cut short.
TEST(DocumentText, ValuesBeyondTheParsersLimitSaySoTextsReadWhole) {
  const std::string big(10'000'001, 'x');
  const std::string path = TempPath("big.xml");
  for (const char* head : {"<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n", "<?xml version=\"1.0\"?>\n"}) {
    const std::string attribute = head + ("<r>\n<a v=\"" + big + "\"/>\n</r>\n");
    const std::string text = head + ("<r>\n<a>" + big + "</a>\n</r>\n");
    for (bool file : {false, true}) {
      SCOPED_TRACE(std::string(head) + (file ? " from a file" : " from memory"));
      if (file) std::ofstream(path, std::ios::binary | std::ios::trunc) << attribute;
      TNyDocument d(NyUnownedOwner);
      try {
        if (file)
          d.LoadFromFile(path);
        else
          d.SetXmlString(attribute);
        ADD_FAILURE() << "no error";
      } catch (const EDomParseError& e) {
        EXPECT_THAT(e.Message, ::testing::StartsWith("Invalid XML document (line 3, column "));
      }
      EXPECT_EQ(d.ErrorMessage, "Attribute value larger than the parser's limit of 10000000 bytes");
      EXPECT_EQ(d.ErrorStartLine, 3);

      if (file) std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
      TNyDocument t(NyUnownedOwner);
      if (file)
        t.LoadFromFile(path);
      else
        t.SetXmlString(text);
      EXPECT_EQ(t.Values("a").size(), big.size());
    }
  }
  std::remove(path.c_str());
  // Just below the limit, the value reads.
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString("<r v=\"" + big.substr(1) + "\"/>");
  EXPECT_NE(d.XmlString().find("<r v=\"" + big.substr(1) + "\"/>"), std::string::npos);
}

TEST(DocumentText, NestedEntityExpansionIsBounded) {
  std::string t = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
  std::string prev = "a";
  for (int i = 0; i < 9; ++i) {
    std::string name = "e" + std::to_string(i);
    t += "<!ENTITY " + name + " \"";
    for (int k = 0; k < 10; ++k) t += "&" + prev + ";";
    t += "\">";
    prev = name;
  }
  t += "]><r>&" + prev + ";</r>";
  TNyDocument d(NyUnownedOwner);
  EXPECT_THROW(d.SetXmlString(t), EDomParseError);
}

TEST(DocumentText, EntitiesWithLongTextsAreBoundedByTheirSize) {
  // Few nodes, but a hundred copies of a 50 000 character text.
  std::string t = "<!DOCTYPE r [<!ENTITY a \"" + std::string(50000, 'a') + "\"><!ENTITY b \"";
  for (int k = 0; k < 10; ++k) t += "&a;";
  t += "\">]><r>";
  for (int k = 0; k < 10; ++k) t += "&b;";
  t += "</r>";
  TNyDocument d(NyUnownedOwner);
  EXPECT_THROW(d.SetXmlString(t), EDomParseError);
  // A modest use of the same entities still expands.
  d.SetXmlString("<!DOCTYPE r [<!ENTITY a \"xy\"><!ENTITY b \"&a;-&a;\">]><r>&b;</r>");
  EXPECT_EQ(d.Values("."), "xy-xy");
}

TEST(DocumentText, LongNamesOfWideCharactersReadBack) {
  // A processing instruction whose target of three-byte characters is
  // longer than the parser reads in one go: first from an entity (parsed
  // from memory), then written out and read again (decoded from the code
  // page in pieces).
  const std::string target = std::string(101, '\x99') + "\xFF";
  for (const std::string& text :
       {"<!DOCTYPEr[<!ENTITY e \"v" + std::string(15, '\xBE') + "(" + std::string(7, '\xBE') + "<?" + target +
            "?><root></root>\">]><r>&e;</r>",
        "<r><?" + target + "?></r>", "<r><" + target + " " + target + "=\"1\"/></r>"}) {
    TNyDocument d(NyUnownedOwner);
    d.SetXmlString(text);
    const std::string once = d.XmlString();
    TNyDocument again(NyUnownedOwner);
    ASSERT_NO_THROW(again.SetXmlString(once)) << once;
    EXPECT_EQ(again.XmlString(), once);
  }
}

TEST(DocumentText, WideTextAndNodeText) {
  auto d = Doc("<r><a k=\"1\">x</a><b/></r>");
  std::u16string wide = d->Xml();
  ASSERT_FALSE(wide.empty());
  EXPECT_NE(wide[0], 0xFEFF);
  TNyDocument e(NyUnownedOwner);
  e.SetXml(wide);
  EXPECT_EQ(Body(e), "<r><a k=\"1\">x</a><b/></r>");
  d->DocAccessPath("a");
  EXPECT_EQ(d->XXml(), u"\xFEFF<a k=\"1\">x</a>");
  EXPECT_EQ(d->XXmlString(), "<a k=\"1\">x</a>");
  EXPECT_EQ(d->XXmlContentString(), "x");
  d->DocRelease();
  EXPECT_EQ(d->XXmlContentString(), "<a k=\"1\">x</a><b/>");
  EXPECT_EQ(d->XXmlContent(), u"<a k=\"1\">x</a><b/>");
}

TEST(DocumentText, LoadFromUrlThroughTheReaderHook) {
  auto saved = ReadHook(&NyHooks::DocLoadFromURL);
  SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL());
  auto d = Doc("<old/>");
  try {
    d->LoadFromURL("x.xml", true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Method DocLoadFromURL not implemented/linked");
  }
  EXPECT_EQ(Body(*d), "<old/>");
  EXPECT_EQ(d->DocPath, "x.xml");
  SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([](const std::string& url, bool) -> std::string {
    if (url == "good.xml") return "<good/>";
    throw EFOpenError("cannot read " + url);
  }));
  EXPECT_THROW(d->LoadFromURL("bad.xml", true), EFOpenError);
  EXPECT_EQ(Body(*d), "<old/>");
  EXPECT_EQ(d->DocPath, "bad.xml");
  RecordingListener l;
  d->ConnectComponent(&l);
  d->LoadFromURL("good.xml", false);
  EXPECT_EQ(Body(*d), "<good/>");
  EXPECT_EQ(d->DocPath, "good.xml");
  EXPECT_THAT(l.Log, ElementsAre("6:-"));
  d->DisconnectComponent(&l);
  SetHook(&NyHooks::DocLoadFromURL, saved);
}

}  // namespace
}  // namespace ny
