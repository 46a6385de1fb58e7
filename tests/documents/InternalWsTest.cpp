// The local HTTP server over a start file with a package: answers seen by
// independent clients (Python's http.client, curl, a raw socket), the volume
// table, the port range, tunnels and the package self-check.
#include "documents/nyInternalWs.h"

#include <gmock/gmock.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "common/Crypto.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonTrace.h"
#include "platform/core/Clock.h"
#include "documents/nyDocCache.h"
#include "documents/nyDocReader.h"
#include "documents/nyImages.h"
#include "documents/nyLfs.h"
#include "documents/nyZipFiles.h"
#include "tests/documents/DocTestUtil.h"
#include "tests/documents/PackageFiles.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Unprivileged.h"

namespace ny {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::FileEntry;
using test::FolderEntry;
using test::RunProgram;
using test::StartFile;
using test::TempFolder;
using test::WriteRaw;

constexpr int kLow = 42100;
constexpr int kHigh = 42399;

const std::string kRootPem = "-----BEGIN CERTIFICATE-----\nMIIroot\n-----END CERTIFICATE-----\n";
const std::string kKeyPem = "-----BEGIN PRIVATE KEY-----\nMIIkey\n-----END PRIVATE KEY-----\n";

// One answer as ws_client.py prints it.
struct Answer {
  std::string StatusLine;
  int ClientPort = 0;
  std::map<std::string, std::string> Headers;
  std::string Body;
};

std::vector<Answer> ParseAnswers(const std::string& Text) {
  std::vector<Answer> out;
  std::size_t pos = 0;
  while (pos < Text.size()) {
    Answer a;
    std::size_t eol = Text.find('\n', pos);
    a.StatusLine = Text.substr(pos, eol - pos);
    pos = eol + 1;
    eol = Text.find('\n', pos);
    a.ClientPort = std::stoi(Text.substr(pos + 5, eol - pos - 5));
    pos = eol + 1;
    while ((eol = Text.find('\n', pos)) != pos) {
      const std::string line = Text.substr(pos, eol - pos);
      const std::size_t colon = line.find(": ");
      a.Headers[line.substr(0, colon)] = line.substr(colon + 2);
      pos = eol + 1;
    }
    pos = eol + 1;
    const std::size_t end = Text.find("\n=====\n", pos);
    a.Body = Text.substr(pos, end - pos);
    pos = end + 7;
    out.push_back(std::move(a));
  }
  return out;
}

// The system's Python when there is one (a shim in front of it costs a
// second a start), else the first on PATH.
std::string Python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
std::string Client() { return std::string(NY_TEST_DATA) + "/ws_client.py"; }

std::time_t ParseHttpDate(const std::string& S) {
  std::tm tm{};
  if (!::strptime(S.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm)) return 0;
  return ::timegm(&tm);
}

// The Python listener, holding its ports until it is destroyed.
struct Listener {
  explicit Listener(const std::vector<int>& Ports) : Child(Args(Ports)) {}
  static std::vector<std::string> Args(const std::vector<int>& Ports) {
    std::vector<std::string> args = {Python(), Client(), "listen"};
    for (int p : Ports) args.push_back(std::to_string(p));
    return args;
  }
  bool Ready() const { return Child.FirstLine == "ready"; }
  test::ChildProcess Child;
};

class LocalServer : public ::testing::Test {
 protected:
  LocalServer() {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string archive =
        FolderEntry("certificates", FileEntry("certificate.root.pem", kRootPem) +
                                        FileEntry("certificate.key.pem", kKeyPem)) +
        FolderEntry("views", FileEntry("page.html", "<p>$(user)</p>") + FileEntry("data.txt", "[$(user)]") +
                                 FolderEntry("sub", "")) +
        FileEntry("desktop.xml", "<desktop/>");
    WriteRaw(Dir / "start.exe", StartFile(archive));
    SetPackageTempFolder(Temp.Path);
    SetPackageStartFile(Dir / "start.exe");
    ResetPackage();
    SetReaderFlags(false, false, false);
    CacheClear();
    Port = StartInternalWs(kLow, kHigh);
  }
  ~LocalServer() override {
    StopInternalWs();
    SetTunnelProducerHook({});
    SetTunnelWaitMs(0);
    SetReaderFlags(false, false, false);
    CacheClear();
    ResetPackage();
    SetPackageStartFile("");
    SetPackageTempFolder("");
  }

  void AddVolumes(const std::string& Xml) {
    auto doc = test::Doc(Xml);
    LoadVolumes(doc.get());
  }
  // Requests as METHOD, PATH, BODY triples over one connection.
  std::vector<Answer> Http(const std::vector<std::string>& Triples) {
    std::vector<std::string> args = {Python(), Client(), "http", std::to_string(Port)};
    args.insert(args.end(), Triples.begin(), Triples.end());
    auto [rc, out] = RunProgram(args);
    EXPECT_EQ(rc, 0) << out;
    return ParseAnswers(out);
  }
  Answer Get(const std::string& Path) { return Http({"GET", Path, "-"}).at(0); }
  // The status lines answered to raw requests, each (Path, Host) on a
  // socket of its own; an empty Host is ours.
  std::vector<std::string> Raw(const std::vector<std::pair<std::string, std::string>>& Requests) {
    std::vector<std::string> args = {Python(), Client(), "raw", std::to_string(Port)};
    for (const auto& [path, host] : Requests)
      args.push_back("GET " + path + " HTTP/1.1\\r\\nHost: " +
                     (host.empty() ? "127.0.0.1:" + std::to_string(Port) : host) + "\\r\\n\\r\\n");
    auto [rc, out] = RunProgram(args);
    EXPECT_EQ(rc, 0);
    std::vector<std::string> lines;
    for (std::size_t pos = 0, eol; (eol = out.find('\n', pos)) != std::string::npos; pos = eol + 1)
      lines.push_back(out.substr(pos, eol - pos));
    return lines;
  }
  std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(Port) + Path; }

  TempFolder Dir{"nyws"};
  TempFolder Temp{"nyws-tmp"};
  int Port = 0;
};

TEST_F(LocalServer, PackageFilesReachIndependentClients) {
  EXPECT_EQ(nyInternalWsPort(), Port);
  EXPECT_EQ(nyInternalWs(), "http://127.0.0.1:" + std::to_string(Port));
  EXPECT_EQ(nyGetBasePath(), nyInternalWs());

  const Answer a = Get("/certificates/certificate.root.pem");
  EXPECT_EQ(a.StatusLine, "200 OK");
  EXPECT_EQ(a.Body, kRootPem);
  EXPECT_EQ(a.Headers.at("content-type"), "application/x-pem-file");

  auto [rc, out] = RunProgram({"curl", "-s", "--max-time", "20", Url("/certificates/certificate.root.pem")});
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, kRootPem);
  // curl asks with "localhost" too.
  auto [rc2, out2] = RunProgram({"curl", "-s", "--max-time", "20",
                                 "http://localhost:" + std::to_string(Port) + "/certificates/certificate.root.pem"});
  EXPECT_EQ(out2, kRootPem);
}

TEST_F(LocalServer, RequestParametersArePutInOnceAndEscapedInMarkup) {
  AddVolumes("<d><volumes><volume><alias>/views</alias><path>file:self.exe!/views</path></volume></volumes></d>");
  struct Case {
    std::string Method, Path, Body, Expected;
  } cases[] = {
      {"GET", "/views/page.html?user=Smith", "-", "<p>Smith</p>"},
      {"GET", "/views/page.html", "-", "<p>$(user)</p>"},
      {"GET", "/views/page.html?other=1", "-", "<p></p>"},
      {"POST", "/views/page.html", "user=Smith", "<p>Smith</p>"},
      {"GET", "/views/page.html?user=%3Cscript%3E%26", "-", "<p>&lt;script&gt;&amp;</p>"},
      {"GET", "/views/page.html?user=%24(user)", "-", "<p>$(user)</p>"},
      {"GET", "/views/data.txt?user=%3Cb%3E", "-", "[<b>]"},
      {"GET", "/views/data.txt?USER=a+b", "-", "[a b]"},
  };
  std::vector<std::string> triples;
  for (const Case& c : cases) triples.insert(triples.end(), {c.Method, c.Path, c.Body});
  const std::vector<Answer> answers = Http(triples);
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].StatusLine, "200 OK") << cases[i].Path;
    EXPECT_EQ(answers[i].Body, cases[i].Expected) << cases[i].Path;
    // One kept-alive connection served them all.
    EXPECT_EQ(answers[i].ClientPort, answers[0].ClientPort);
  }
  EXPECT_EQ(answers[0].Headers.at("content-type"), "text/html");
  EXPECT_EQ(answers[6].Headers.at("content-type"), "text/plain");
}

TEST_F(LocalServer, HeadListingAndScriptPage) {
  AddVolumes("<d><volumes><volume><alias>/views</alias><path>file:self.exe!/views</path></volume></volumes></d>");
  const std::vector<Answer> a = Http({"HEAD", "/views/page.html", "-",                 //
                                      "GET", "/views/$F$I$L$E$L$I$S$T$", "-",          //
                                      "POST", "/builtinscript.html", "source=<b>x&amp;", //
                                      "GET", "/builtinscript.html", "-"});
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].Body, "");
  EXPECT_EQ(a[0].Headers.at("content-length"), "14");
  EXPECT_EQ(a[1].Body, "page.html\r\ndata.txt\r\n<sub>");
  EXPECT_EQ(a[2].Body,
            "<html><head><title>Builtin Script Engine</title></head><body><form method=\"POST\">"
            "<input type=\"submit\" value=\"Execute\"/><br/><textarea name=\"source\" rows=\"35\" cols=\"65\">"
            "&lt;b&gt;x</textarea><textarea rows=\"35\" cols=\"45\"></textarea></body></html>");
  EXPECT_THAT(a[3].Body, HasSubstr("uses nyDlg;\r\nbegin\r\n  dlgOk(&#39;Hello world!&#39;);\r\nend.</textarea>"));
  EXPECT_EQ(InternalWs()->ScriptSource(), "uses nyDlg;\r\nbegin\r\n  dlgOk('Hello world!');\r\nend.");
}

TEST_F(LocalServer, StatusLinesOfRefusedAndFailedRequests) {
  const std::string port = std::to_string(Port);
  // The reason names what failed by its whole path, as the trace does.
  const std::string missing = "Module " + (Dir / "start.exe") + "!nowhere/missing.xml not found";
  EXPECT_EQ(Raw({{"/x", ""}}).at(0), "HTTP/1.1 400 Unknown alias for \"/x\"");
  AddVolumes("<d><volumes><volume><alias>/v</alias><path>file:self.exe!/nowhere</path></volume>"
             "<volume><alias>/pkg</alias><path>file:self.exe!</path></volume></volumes></d>");
  struct Case {
    std::string Path, Host, Expected;
  } cases[] = {
      {"/v/missing.xml", "", "HTTP/1.1 400 Error reading \"/v/missing.xml\": \"" + missing + "\""},
      // A file the "/self.exe" volume maps onto the disk that is not there.
      {"/self.exe/missing.xml", "",
       "HTTP/1.1 400 Error reading \"/self.exe/missing.xml\": \"Cannot open file /self.exe/missing.xml\""},
      {"/self.exe!missing.xml", "",
       "HTTP/1.1 400 Error reading \"/self.exe!missing.xml\": \"Module " + (Dir / "start.exe") +
           "!missing.xml not found\""},
      {"/x%0d%0aSet-Cookie:%20a", "", "HTTP/1.1 400 Unknown alias for \"/xSet-Cookie: a\""},
      {"/pkg/views/%2e%2e/desktop.xml", "", "HTTP/1.1 400 Error reading \"/pkg/views/../desktop.xml\": \"Illegal path\""},
      {"/pkg/./desktop.xml", "", "HTTP/1.1 400 Error reading \"/pkg/./desktop.xml\": \"Illegal path\""},
      {"/pkg/a%00b", "", "HTTP/1.1 400 Error reading \"/pkg/ab\": \"Illegal path\""},
      {"/certificates/certificate.key.pem", "", "HTTP/1.1 403 Key material is not served"},
      {"/pkg/certificates/certificate.key.pem", "", "HTTP/1.1 403 Key material is not served"},
      {"/pkg/desktop.xml", "", "HTTP/1.1 200 OK"},
      {"/pkg/desktop.xml", "LOCALHOST:" + port, "HTTP/1.1 200 OK"},
      {"/pkg/desktop.xml", "evil.example:" + port, "HTTP/1.1 403 Forbidden"},
      {"/pkg/desktop.xml", "127.0.0.1:" + std::to_string(Port + 1), "HTTP/1.1 403 Forbidden"},
      {"/pkg/desktop.xml", "127.0.0.1", "HTTP/1.1 403 Forbidden"},
  };
  std::vector<std::pair<std::string, std::string>> requests;
  for (const Case& c : cases) requests.emplace_back(c.Path, c.Host);
  // A long path gives a capped reason.
  requests.emplace_back("/" + std::string(3000, 'a'), "");
  const std::vector<std::string> lines = Raw(requests);
  ASSERT_EQ(lines.size(), requests.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_THAT(lines[i], StartsWith(cases[i].Expected)) << cases[i].Path;
  EXPECT_THAT(lines.back(), StartsWith("HTTP/1.1 400 Unknown alias for \"/aaaa"));
  EXPECT_EQ(lines.back().size(), std::string("HTTP/1.1 400 ").size() + kMaxReasonLength);
}

TEST_F(LocalServer, CachingHeaders) {
  Answer a = Get("/certificates/certificate.root.pem");
  EXPECT_EQ(a.Headers.count("pragma"), 0u);
  EXPECT_EQ(ParseHttpDate(a.Headers.at("expires")) - ParseHttpDate(a.Headers.at("date")), 3 * 3600);

  SetReaderFlags(false, false, true);  // switch H
  a = Get("/certificates/certificate.root.pem");
  EXPECT_EQ(a.Headers.at("pragma"), "no-cache");
  EXPECT_EQ(ParseHttpDate(a.Headers.at("expires")), ParseHttpDate(a.Headers.at("date")));
  EXPECT_EQ(a.Headers.at("last-modified"), a.Headers.at("expires"));
}

TEST_F(LocalServer, VolumeTableAndInProcessReads) {
  AddVolumes("<d><volumes>"
             "<volume><alias>/</alias><path>file:self.exe!</path></volume>"
             "<volume><alias>/views</alias><path>file:self.exe!/views</path><type>file</type></volume>"
             "<volume><alias>/VIEWS</alias><path>later</path></volume>"
             "</volumes></d>");
  struct Case {
    std::string Path, Alias, Mapped;
  } cases[] = {
      {"/views/x.xsl", "/views", "file:self.exe!/views/x.xsl"},
      {"/viewsx/y", "/", "file:self.exe!viewsx/y"},
      {"/other", "/", "file:self.exe!other"},
      {"/self.exe!desktop.xml", "/self.exe", "file:/self.exe!desktop.xml"},
      {"/BUILTINIMG/printer.gif", "/builtinimg", "/printer.gif"},
      {"/barcode", "/barcode", ""},
  };
  std::shared_ptr<TInternalWs> ws = InternalWs();
  for (const Case& c : cases) {
    auto v = ws->FindVolume(c.Path);
    ASSERT_TRUE(v) << c.Path;
    EXPECT_EQ(v->Alias, c.Alias) << c.Path;
    EXPECT_EQ(v->MapPath(c.Path), c.Mapped) << c.Path;
  }
  std::vector<std::string> aliases;
  for (const auto& v : ws->Volumes()) aliases.push_back(v->Alias);
  EXPECT_THAT(aliases, ElementsAre("/certificates", "/builtinimg", "/barcode", "/builtinscript.html", "/self.exe",
                                   "/", "/views", "/VIEWS"));

  // Scheme-less URLs read through the table.
  EXPECT_EQ(ResolveUrlContent("/views/data.txt"), "[$(user)]");
  EXPECT_EQ(InternalGet("/desktop.xml"), "<desktop/>");
  EXPECT_EQ(InternalGet("/builtinscript.html"), "");

  EXPECT_EQ(test::ErrorOf([&] { AddVolumes("<d><volumes><volume><path>x</path></volume></volumes></d>"); }),
            "Alias not specified");
  // A file the package lacks under "/" names the package's whole path; a
  // path that no volume maps says so (without a server, only the built-in
  // volumes map): neither reads as an empty document.
  EXPECT_EQ(test::ErrorOf([&] { InternalGet("/nowhere/desktop.xml"); }),
            "Module " + (Dir / "start.exe") + "!nowhere/desktop.xml not found");
  StopInternalWs();
  EXPECT_EQ(test::ErrorOf([&] { InternalGet("/desktop.xml"); }), "No volume maps /desktop.xml");
  EXPECT_EQ(nyInternalWsPort(), 0);
  EXPECT_EQ(test::ErrorOf([&] { AddVolumes("<d/>"); }), "Internal WS not running");
}

// A 16 x 16 icon of one colour (32 bits a pixel, an all-clear mask).
std::string SolidIcon(std::uint32_t Bgra) {
  auto le = [](std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string bmp;
  le(bmp, 40, 4), le(bmp, 16, 4), le(bmp, 32, 4), le(bmp, 1, 2), le(bmp, 32, 2);
  for (int i = 0; i < 6; ++i) le(bmp, 0, 4);
  for (int i = 0; i < 16 * 16; ++i) le(bmp, Bgra, 4);
  bmp += std::string(16 * 4, '\0');
  std::string ico;
  le(ico, 0, 2), le(ico, 1, 2), le(ico, 1, 2);
  ico += '\x10', ico += '\x10', ico += '\0', ico += '\0';
  le(ico, 1, 2), le(ico, 32, 2), le(ico, static_cast<std::uint32_t>(bmp.size()), 4), le(ico, 22, 4);
  return ico + bmp;
}

TEST_F(LocalServer, PictureVolumesAnswerGifs) {
  InitImages();
  // The package's icons come through an "/icons" volume, as a desktop
  // configures it.
  WriteRaw(Dir / "icons/printer.ico", SolidIcon(0xFF0000FFu));
  AddVolumes("<d><volumes><volume><alias>/icons</alias><path>file:" + Dir / "icons" +
             "</path></volume></volumes></d>");
  const Answer printer = Get("/builtinimg/printer.gif");
  const Answer fallback = Get("/builtinimg/nothere.gif");
  EXPECT_EQ(printer.Body.substr(0, 4), "GIF8");
  EXPECT_NE(printer.Body, fallback.Body);
  EXPECT_EQ(ImageServer()->GetImageIndex("default"), 1);
  const std::vector<Answer> a = Http({"GET", "/BUILTINIMG/printer.GIF", "-",             //
                                      "GET", "/barcode/12345.gif", "-",                  //
                                      "GET", "/barcode/x.gif?text=98765&height=60", "-",   //
                                      "GET", "/builtinimg/printer.png", "-",             //
                                      "GET", "/barcode/12345", "-"});
  DoneImages();
  ASSERT_EQ(a.size(), 5u);
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(a[i].StatusLine, "200 OK") << i;
    EXPECT_EQ(a[i].Body.substr(0, 4), "GIF8") << i;
    EXPECT_EQ(a[i].Headers.at("content-type"), "image/gif");
  }
  EXPECT_EQ(a[0].Headers.count("expires"), 1u);
  EXPECT_EQ(a[1].Headers.count("expires"), 0u);
  // The text parameter and the height make another picture.
  EXPECT_NE(a[2].Body, a[1].Body);
  for (int i : {3, 4}) {
    EXPECT_EQ(a[i].StatusLine, "200 OK") << i;
    EXPECT_EQ(a[i].Body, "") << i;
  }
  // In process the picture volumes give nothing.
  EXPECT_EQ(InternalGet("/builtinimg/printer.gif"), "");
}

// Whether a listener could bind Port of 127.0.0.1 now.
bool CanBind(int Port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(Port));
  const bool ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (s >= 0) ::close(s);
  return ok;
}

// The top of Count consecutive ports that are free now: other runs on this
// machine may hold any fixed ones.
int FreePortsBelow(int Count) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    const int top = ntohs(a.sin_port);
    bool free = top > Count;
    for (int p = top - Count + 1; free && p <= top; ++p) free = CanBind(p);
    if (free) return top;
  }
  return 0;
}

TEST_F(LocalServer, TheNextPortDownAndAWholeRangeTaken) {
  StopInternalWs();
  const int kTop = FreePortsBelow(6);
  ASSERT_NE(kTop, 0);
  {
    Listener top({kTop});
    ASSERT_TRUE(top.Ready());
    EXPECT_EQ(StartInternalWs(kTop - 5, kTop), kTop - 1);
  }
  StopInternalWs();
  Listener all({kTop - 2, kTop - 1, kTop});
  ASSERT_TRUE(all.Ready());
  try {
    StartInternalWs(kTop - 2, kTop);
    ADD_FAILURE();
  } catch (const EHttpServerError& e) {
    EXPECT_THAT(e.Message, HasSubstr("Address already in use"));
  }
  EXPECT_EQ(nyInternalWsPort(), 0);
}

TEST_F(LocalServer, TunnelsAreBoundedAndDoNotHoldUpOthers) {
  AddVolumes("<d><volumes><volume><alias>/tunnel</alias><type>Tunnel</type><path>affinity:/t</path>"
             "<request><job _select=\"get\"><path>$(PATH)</path></job></request></volume></volumes></d>");
  SetTunnelWaitMs(2500);
  std::vector<std::string> traces;
  std::mutex traceLock;
  SetTraceOutputHook([&](const std::string& Text, int Level) {
    std::lock_guard g(traceLock);
    traces.push_back(std::to_string(Level) + " " + Text);
  });
  // No producer: two tunnel requests wait, and a file is served meanwhile.
  std::string errors[2];
  std::atomic<int> finished{0};
  auto tunnel = [&](int I, const std::string& Path) {
    try {
      HttpGet(Url(Path));
    } catch (const EHttpError& e) {
      errors[I] = e.Message;
    }
    ++finished;
  };
  std::thread t0(tunnel, 0, "/tunnel/a");
  std::thread t1(tunnel, 1, "/tunnel/b");
  while (LiveTunnelStreams() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(HttpGet(Url("/certificates/certificate.root.pem")), kRootPem);
  EXPECT_EQ(finished.load(), 0);
  t0.join();
  t1.join();
  for (const std::string& e : errors)
    EXPECT_THAT(e, testing::MatchesRegex("HTTP/1.1 400 Error reading \"/tunnel/.\": \"Tunnel "
                                         "(timed out: affinity:/t/.|busy: affinity:/t/.)\""));
  EXPECT_EQ(LiveTunnelStreams(), 0);
  {
    std::lock_guard g(traceLock);
    EXPECT_THAT(traces, testing::Contains("1 Tunneling stream: affinity:/t/a"));
    // Whichever request took the lock first waited for its answer.
    EXPECT_THAT(traces, testing::Contains(testing::MatchesRegex("0 Tunnel waiting: affinity:/t/[ab]")));
    EXPECT_THAT(traces, testing::Contains("-1 Tunneling stream: affinity:/t/a"));
  }

  // A producer that answers from another thread.
  std::vector<std::thread> producers;
  std::string seenTemplate;
  SetTunnelProducerHook([&](const std::shared_ptr<TTunnelStream>& S) {
    seenTemplate = S->RequestTemplate;
    producers.emplace_back([S] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      S->Finish("tunnelled " + S->Path);
    });
  });
  EXPECT_EQ(Get("/tunnel/c.xml").Body, "tunnelled affinity:/t/c.xml");
  for (auto& p : producers) p.join();
  EXPECT_EQ(seenTemplate, "<request><job _select=\"get\"><path>$(PATH)</path></job></request>");
  SetTraceOutputHook({});
}

// A tunnel volume whose element has no "request" has nothing to send the
// data server: the request is answered at once with that cause, and no
// tunnel stream is made.
TEST_F(LocalServer, ATunnelVolumeWithoutARequestTemplateSaysSo) {
  AddVolumes("<d><volumes><volume><alias>/t</alias><type>tunnel</type><path>affinity:/t</path></volume>"
             "</volumes></d>");
  SetTunnelWaitMs(1000);
  std::atomic<int> produced{0};
  SetTunnelProducerHook([&](const std::shared_ptr<TTunnelStream>& S) {
    ++produced;
    S->Fail("asked");
  });
  EXPECT_EQ(Raw({{"/t/a.xml", ""}}).at(0),
            "HTTP/1.1 400 Error reading \"/t/a.xml\": \"The tunnel volume /t has no request template (no "
            "\"request\" element)\"");
  EXPECT_EQ(produced.load(), 0);
  EXPECT_EQ(LiveTunnelStreams(), 0);
}

TEST_F(LocalServer, PackageSelfCheck) {
  // The demo package with key material beside it and a "/" volume.
  std::string files;
  for (const auto& e : std::filesystem::directory_iterator(std::string(NY_SOURCE_DIR) + "/demo"))
    if (e.is_regular_file()) files += FileEntry(e.path().filename().string(), test::ReadRaw(e.path().string()));
  const std::string archive =
      FolderEntry("certificates", FileEntry("certificate.root.pem", kRootPem) +
                                      FileEntry("certificate.key.pem", kKeyPem) + FileEntry("backup.der", "x")) +
      FileEntry(".settings", "dot") + files;
  WriteRaw(Dir / "start.exe", StartFile(archive));
  ResetPackage();
  AddVolumes("<d><volumes><volume><alias>/</alias><path>file:self.exe!</path></volume></volumes></d>");
  EnsurePackage();

  std::vector<std::string> traces;
  SetTraceOutputHook([&](const std::string& Text, int) {
    if (Text.rfind("Checking", 0) == 0) traces.push_back(Text);
  });
  nyLfsCheck();
  const std::string desktop = test::ReadRaw(std::string(NY_SOURCE_DIR) + "/demo/desktop.xml");
  EXPECT_THAT(traces, testing::Contains("Checking directory /certificates"));
  EXPECT_THAT(traces, testing::Contains("Checking file /certificates/certificate.key.pem - " +
                                        std::to_string(kKeyPem.size()) + " byte(s)"));
  EXPECT_THAT(traces, testing::Contains("Checking file /desktop.xml - " + std::to_string(desktop.size()) +
                                        " byte(s)"));
  // Files the server withholds are compared in process.
  EXPECT_THAT(traces, testing::Contains("Checking file /.settings - 3 byte(s)"));
  EXPECT_THAT(traces, testing::Contains("Checking file /certificates/backup.der - 1 byte(s)"));

  // An override file that differs from the package.
  WriteRaw(Dir / "start.exe.ovr/desktop.xml", "<changed/>");
  SetReaderFlags(true, false, false);
  CacheClear();
  EXPECT_EQ(test::ErrorOf([] { nyLfsCheck(); }), "Error retrieving /desktop.xml");
  SetTraceOutputHook({});
}

// ---- what the server may serve --------------------------------------------------------------

// An Ed25519 private key in PKCS#8 (DER) and a PKCS#12 store, both with
// markers where their secret bytes are.
const std::string kDerKey = std::string("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16) +
                            "SECRET-DER-KEY-0123456789abcdef!";
const std::string kP12 =
    std::string("\x30\x1a\x02\x01\x03\x30\x15\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01\xa0\x08\x04\x06", 22) +
    "SECRET";

class ServedFiles : public LocalServer {
 protected:
  ServedFiles() {
    // The package: keys in certificates/ and secrets/, and a plain page.
    const std::string archive =
        FolderEntry("certificates", FileEntry("certificate.root.pem", kRootPem) +
                                        FileEntry("certificate.key.pem", "-----BEGIN PRIVATE KEY-----\nSECRET-PKG-PEM\n"
                                                                         "-----END PRIVATE KEY-----\n")) +
        FolderEntry("secrets", FileEntry("server.key", "SECRET-PKG-KEY") + FileEntry("client.p12", kP12) +
                                   FileEntry("server.pem", "-----BEGIN RSA PRIVATE KEY-----\nSECRET-PKG-RSA\n"
                                                           "-----END RSA PRIVATE KEY-----\n") +
                                   FileEntry("readme.txt", "public")) +
        FolderEntry("views", FileEntry("page.html", "<p>page</p>")) + FileEntry("desktop.xml", "<desktop/>") +
        FileEntry("copy.exe", StartFile(FileEntry("inner.txt", "SECRET-COPY-INNER")));
    WriteRaw(Dir / "start.exe", StartFile(archive));
    ResetPackage();

    const std::string f = Dir / "files";
    WriteRaw(f + "/hello.txt", "hello");
    WriteRaw(f + "/\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD.txt", "yellow horse");
    WriteRaw(f + "/sub/inner.txt", "inner");
    WriteRaw(f + "/slo\xC5\xBEka/inner.txt", "inner");
    WriteRaw(f + "/\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xA1/inner.txt", "inner");
    WriteRaw(f + "/.hidden", "SECRET-DOT");
    WriteRaw(f + "/id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\nSECRET-SSH\n-----END OPENSSH PRIVATE KEY-----\n");
    WriteRaw(f + "/server.key~", "SECRET-BACKUP-1");
    WriteRaw(f + "/tls.key.bak", "SECRET-BACKUP-2");
    WriteRaw(f + "/rsa.der", "SECRET-DER-NAME");
    WriteRaw(f + "/notes.bin", kDerKey);
    WriteRaw(f + "/store.dat", kP12);
    WriteRaw(f + "/plain.txt", "-----BEGIN EC PRIVATE KEY-----\nSECRET-EC\n-----END EC PRIVATE KEY-----\n");
    WriteRaw(f + "/putty.txt", "PuTTY-User-Key-File-3: ssh-ed25519\nSECRET-PUTTY\n");
    WriteRaw(f + "/pgp.asc", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nSECRET-PGP\n-----END PGP PRIVATE KEY BLOCK-----\n");
    // A packed program beside the files: its package and a block of its own.
    WriteRaw(f + "/prog", StartFile(FileEntry("certificate.key.pem", "SECRET-PROG-KEY") +
                                    FileEntry("readme.txt", "SECRET-PROG-README"),
                                    "notes", "SECRET-PROG-NOTES"));
    WriteRaw(Dir / "outside.txt", "SECRET-OUTSIDE");
    std::filesystem::create_symlink(Dir / "outside.txt", f + "/link-out");
    std::filesystem::create_symlink("/proc/self/environ", f + "/environ");
    std::filesystem::create_symlink("/dev/zero", f + "/zero");
    std::filesystem::create_symlink(Dir.Path, f + "/up");
    std::filesystem::create_symlink("hello.txt", f + "/alias.txt");
    ::mkfifo((f + "/fifo").c_str(), 0600);
    AddVolumes("<d><volumes>"
               "<volume><alias>/files</alias><path>file:" + f + "</path></volume>"
               "<volume><alias>/pkg</alias><path>file:self.exe!</path></volume>"
               "<volume><alias>/secrets</alias><path>file:self.exe!/secrets</path></volume>"
               "</volumes></d>");
  }
  // The whole answer to a GET of Path, without a socket.
  std::string Ask(const std::string& Path) {
    return InternalWsAnswerRaw("GET " + Path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port) + "\r\n\r\n");
  }
  static int StatusOf(const std::string& Answer) { return std::stoi(Answer.substr(9, 3)); }
  static std::string BodyOf(const std::string& Answer) { return Answer.substr(Answer.find("\r\n\r\n") + 4); }
};

TEST_F(ServedFiles, OnlyWhatAPageMayLoad) {
  struct Case {
    std::string Path;
    int Status;
    std::string Body;  // checked for 200
  } cases[] = {
      {"/files/hello.txt", 200, "hello"},
      {"/files/alias.txt", 200, "hello"},  // a link that stays in the folder
      {"/files/sub/inner.txt", 200, "inner"},
      {"/files/%C5%BElu%C5%A5ou%C4%8Dk%C3%BD.txt", 200, "yellow horse"},  // UTF-8, as browsers send it
      {"/files/%9Elu%9Dou%E8k%FD.txt", 200, "yellow horse"},              // Windows-1250 bytes
      {"/files/link-out", 403, ""},
      {"/files/up/outside.txt", 403, ""},
      {"/files/environ", 403, ""},
      {"/files/zero", 403, ""},
      {"/files/fifo", 404, ""},
      {"/files/sub", 404, ""},
      {"/files/sub/", 404, ""},
      {"/files", 404, ""},
      {"/files/.hidden", 404, ""},
      {"/files/sub/../.hidden", 400, ""},
      {"/files/%2e%2e/outside.txt", 400, ""},
      {"/files/$(ExeDir)/outside.txt", 400, ""},
      {"/files/nothere.txt", 400, ""},
      {"/files/id_rsa", 403, ""},
      {"/files/server.key~", 403, ""},
      {"/files/tls.key.bak", 403, ""},
      {"/files/rsa.der", 403, ""},
      {"/files/notes.bin", 403, ""},
      {"/files/store.dat", 403, ""},
      {"/files/plain.txt", 403, ""},
      {"/files/putty.txt", 403, ""},
      {"/files/pgp.asc", 403, ""},
      // A packed program, whole or through its blocks, in a folder or in the
      // package.
      {"/files/prog", 403, ""},
      {"/files/prog!notes", 403, ""},
      {"/files/prog!readme.txt", 403, ""},
      {"/pkg/copy.exe", 403, ""},
      {"/self.exe!copy.exe", 403, ""},
      // The package's own blocks, in every spelling and through every volume.
      {"/self.exe!$L$F$S$", 404, ""},
      {"/self.exe!$L$F$S$S$", 404, ""},
      {"/SELF.EXE!$l$f$s$", 404, ""},
      {"/self.exe!/$L$F$S$", 404, ""},
      {"/self.exe!%24L%24F%24S%24", 404, ""},
      {"/self.exe!%24l%24F%24s%24S%24", 404, ""},
      {"/pkg/$L$F$S$", 404, ""},
      {"/pkg/$l$f$s$s$", 404, ""},
      {"/certificates/$L$F$S$", 404, ""},
      {"/secrets/$L$F$S$S$", 404, ""},
      {"/files/self!$L$F$S$", 404, ""},
      {"/files/SELF!$L$F$S$S$", 404, ""},
      {"/files/sub/self.exe!$L$F$S$", 404, ""},
      // Folders never answer their records.
      {"/self.exe!secrets", 404, ""},
      {"/self.exe!", 404, ""},
      {"/pkg/secrets", 404, ""},
      {"/pkg/", 404, ""},
      {"/pkg", 404, ""},
      {"/certificates", 404, ""},
      {"/files/self!secrets", 404, ""},
      // Key material in the package, by name and by content.
      {"/self.exe!secrets/server.key", 403, ""},
      {"/pkg/secrets/client.p12", 403, ""},
      {"/secrets/server.pem", 403, ""},
      {"/certificates/certificate.key.pem", 403, ""},
      {"/files/self!secrets/server.key", 403, ""},
      {"/secrets/readme.txt", 200, "public"},
      {"/files/self!desktop.xml", 200, "<desktop/>"},
      {"/certificates/certificate.root.pem", 200, kRootPem},
      {"/pkg//views///page.html", 200, "<p>page</p>"},
  };
  std::vector<std::string> answers;
  for (const Case& c : cases) {
    const std::string a = Ask(c.Path);
    answers.push_back(a);
    EXPECT_EQ(StatusOf(a), c.Status) << c.Path << "\n" << a.substr(0, a.find("\r\n"));
    if (c.Status == 200) EXPECT_EQ(BodyOf(a), c.Body) << c.Path;
  }
  // Listings leave out dot-files and key material.
  const std::string pkgList = Ask("/pkg/secrets/$F$I$L$E$L$I$S$T$");
  EXPECT_EQ(BodyOf(pkgList), "readme.txt");
  const std::string diskList = Ask("/files/$F$I$L$E$L$I$S$T$");
  EXPECT_EQ(StatusOf(diskList), 200);
  EXPECT_THAT(BodyOf(diskList), HasSubstr("hello.txt"));
  for (const char* hidden : {".hidden", "id_rsa", "server.key~", "tls.key.bak", "rsa.der", "notes.bin", "store.dat",
                             "plain.txt", "putty.txt", "pgp.asc", "prog"})
    EXPECT_THAT(BodyOf(diskList), testing::Not(HasSubstr(hidden)));
  EXPECT_EQ(StatusOf(Ask("/files/up/$F$I$L$E$L$I$S$T$")), 403);
  // A folder whose name holds Czech letters lists as an ASCII one does.
  for (const char* folder : {"/files/sub/", "/files/slo%C5%BEka/", "/files/%C5%BElu%C5%A5ou%C4%8Dk%C3%A1/"}) {
    const std::string list = Ask(folder + std::string("$F$I$L$E$L$I$S$T$"));
    EXPECT_EQ(StatusOf(list), 200) << folder;
    EXPECT_EQ(BodyOf(list), "inner.txt") << folder;
  }
  answers.push_back(pkgList);
  answers.push_back(diskList);

  // No byte of a key, of a file outside the volume or of the process's
  // environment in any answer; a refusal names no local folder (a read
  // error names the file that failed).
  const std::string environ = test::ReadRaw("/proc/self/environ");
  for (const std::string& a : answers) {
    EXPECT_THAT(a, testing::Not(HasSubstr("SECRET"))) << a.substr(0, a.find("\r\n"));
    if (StatusOf(a) != 400) EXPECT_THAT(a, testing::Not(HasSubstr(Dir.Path))) << a.substr(0, a.find("\r\n"));
    if (!environ.empty()) EXPECT_THAT(a, testing::Not(HasSubstr(environ.substr(0, environ.find('\0')))));
  }

  // The same through a socket, by an independent client.
  const std::vector<std::string> lines =
      Raw({{"/self.exe!$l$F$S$", ""}, {"/files/link-out", ""}, {"/files/fifo", ""}, {"/self.exe!secrets", ""}});
  EXPECT_THAT(lines, ElementsAre(StartsWith("HTTP/1.1 404"), StartsWith("HTTP/1.1 403"), StartsWith("HTTP/1.1 404"),
                                 StartsWith("HTTP/1.1 404")));
}

// A path that leads out of its volume, or names key material, answers the
// same whether or not what it names is there: a caller cannot test for
// files outside a volume, nor for keys inside it. Each pair is an existing
// and a missing target, asked through a socket.
TEST_F(ServedFiles, APathLeadingOutOrNamingAKeyAnswersTheSameWhetherOrNotItsTargetIsThere) {
  const std::string f = Dir / "files";
  std::filesystem::create_symlink(Dir / "nothere.txt", f + "/link-gone");
  std::filesystem::create_symlink("../outside.txt", f + "/rel-out");
  std::filesystem::create_symlink("../nothere.txt", f + "/rel-gone");
  std::filesystem::create_symlink(Dir / "nofolder", f + "/dir-gone");
  const std::pair<std::string, std::string> pairs[] = {
      {"/files/link-out", "/files/link-gone"},
      {"/files/rel-out", "/files/rel-gone"},
      {"/files/up/outside.txt", "/files/up/nothere.txt"},
      {"/files/up/outside.txt", "/files/dir-gone/outside.txt"},
      {"/files/link-out?a=1", "/files/link-gone?a=1"},
      {"/files/up/$F$I$L$E$L$I$S$T$", "/files/dir-gone/$F$I$L$E$L$I$S$T$"},
      {"/files/server.key~", "/files/other.key"},
      {"/files/rsa.der", "/files/gone.der"},
      {"/secrets/server.key", "/secrets/nothere.key"},
      {"/pkg/secrets/client.p12", "/pkg/secrets/none.p12"},
  };
  std::vector<std::pair<std::string, std::string>> requests;
  for (const auto& [there, missing] : pairs) {
    requests.emplace_back(there, "");
    requests.emplace_back(missing, "");
  }
  const std::vector<std::string> lines = Raw(requests);
  ASSERT_EQ(lines.size(), requests.size());
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    SCOPED_TRACE(pairs[i].first + " / " + pairs[i].second);
    EXPECT_THAT(lines[2 * i], StartsWith("HTTP/1.1 403"));
    EXPECT_EQ(lines[2 * i + 1], lines[2 * i]);
  }
}

TEST_F(ServedFiles, AFifoInAnOverrideFolderIsRefusedWithoutWaiting) {
  // Names the package has and has not, and a link file leading to a FIFO.
  std::filesystem::create_directories(Dir / "start.exe.ovr");
  for (const char* name : {"desktop.xml", "extra.xml", "target"})
    ASSERT_EQ(::mkfifo((Dir / ("start.exe.ovr/" + std::string(name))).c_str(), 0600), 0) << name;
  WriteRaw(Dir / "start.exe.ovr/views/page.html.LINK", Dir / "start.exe.ovr/target");
  SetReaderFlags(true, false, false);
  CacheClear();
  for (const char* path : {"/pkg/extra.xml", "/pkg/desktop.xml", "/pkg/views/page.html"}) {
    // A reader that waited on the FIFO would hold this thread: a writer
    // opening it after the guard's time lets it go, and the test fails.
    auto answer = std::async(std::launch::async, [&] { return Ask(path); });
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      for (const char* name : {"desktop.xml", "extra.xml", "target"}) {
        const int fd = ::open((Dir / ("start.exe.ovr/" + std::string(name))).c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
      ADD_FAILURE() << path << " waited on a FIFO";
    }
    const std::string a = answer.get();
    // The package's own file where there is one, else its "not found".
    if (std::string(path) == "/pkg/extra.xml")
      EXPECT_THAT(a, StartsWith("HTTP/1.1 400 Error reading \"/pkg/extra.xml\": \"Module " + (Dir / "start.exe") +
                                "!extra.xml not found\""));
    else
      EXPECT_EQ(StatusOf(a), 200) << path << "\n" << a;
  }
  SetReaderFlags(false, false, false);
}

TEST_F(ServedFiles, EverySpellingOfAPathIsOneCacheEntry) {
  // A plain disk file goes out from the disk; an encoded one is kept decoded.
  WriteRaw(Dir / "files/enc.txt", EncodeDocument("decoded"));
  CacheClear();
  for (int i = 1; i <= 3000; ++i) {
    const std::string slashes(static_cast<std::size_t>(i % 1500 + 1), '/');
    const std::string path = i % 2 ? "/files" + slashes + "hello.txt" : "/files" + slashes + "%68ello.txt";
    ASSERT_EQ(BodyOf(Ask(path)), "hello") << path;
    ASSERT_EQ(BodyOf(Ask(i % 2 ? "/files" + slashes + "enc.txt" : "/files" + slashes + "%65nc.txt")), "decoded");
  }
  EXPECT_EQ(DocCache().Count(), 1u);
  for (int i = 1; i <= 50; ++i) ASSERT_EQ(BodyOf(Ask("/pkg" + std::string(i, '/') + "views\\page.html")), "<p>page</p>");
  EXPECT_EQ(DocCache().Count(), 2u);
}

TEST_F(ServedFiles, DiskFilesGoOutWholeAndAsTheyAreNow) {
  // Larger than a socket's buffer, so that sending waits for the client.
  std::string big(6u << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  WriteRaw(Dir / "files/big.bin", big);
  WriteRaw(Dir / "files/form.html", "<p>$(user)</p>");
  const std::vector<Answer> a = Http({"GET", "/files/big.bin", "-", "HEAD", "/files/big.bin", "-", "GET",
                                      "/files/form.html?user=%3Cb%3E", "-", "GET", "/files/hello.txt", "-"});
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].StatusLine, "200 OK");
  EXPECT_EQ(a[0].Headers.at("content-length"), std::to_string(big.size()));
  EXPECT_TRUE(a[0].Body == big) << "the body differs from the file";
  EXPECT_EQ(a[1].Headers.at("content-length"), std::to_string(big.size()));
  EXPECT_EQ(a[1].Body, "");
  EXPECT_EQ(a[2].Body, "<p>&lt;b&gt;</p>");
  EXPECT_EQ(a[3].Body, "hello");
  // One kept-alive connection carried all four.
  EXPECT_EQ(a[3].ClientPort, a[0].ClientPort);

  // A file changed on disk is answered as it is now, key material included.
  EXPECT_EQ(BodyOf(Ask("/files/form.html")), "<p>$(user)</p>");
  WriteRaw(Dir / "files/form.html", "<p>changed</p>");
  EXPECT_EQ(BodyOf(Ask("/files/form.html")), "<p>changed</p>");
  WriteRaw(Dir / "files/form.html", "-----BEGIN PRIVATE KEY-----\nSECRET\n-----END PRIVATE KEY-----\n");
  EXPECT_EQ(StatusOf(Ask("/files/form.html")), 403);
}

// What a cached text holds is looked at once per text: a text stored anew
// under the same name is looked at again.
TEST_F(ServedFiles, ACachedTextStoredAnewIsLookedAtAgain) {
  const std::string name = "file:self.exe!/views/page.html";
  // As long as the page's own text: the new text may well take its place.
  const std::string key = "-----BEGIN PRIVATE KEY-----\nS\n-----END PRIVATE KEY-----\n";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(BodyOf(Ask("/pkg/views/page.html")), "<p>page</p>");
    DocCache().CacheSet(name, key, 300);
    EXPECT_EQ(StatusOf(Ask("/pkg/views/page.html")), 403);
    EXPECT_EQ(StatusOf(Ask("/pkg/views/page.html")), 403);
    DocCache().CacheSet(name, "<p>page</p>", 300);
  }
}

// A disk volume's folder is held open while the volume lives; what is
// served is still what the folder's path names now, and stays in it.
TEST_F(ServedFiles, TheHeldFolderFollowsItsPathAndStaysConfined) {
  namespace fs = std::filesystem;
  const std::string f = Dir / "files";
  // Made anew: the new folder's files, at once, and its links still refused.
  fs::remove_all(f);
  WriteRaw(f + "/hello.txt", "hello again");
  fs::create_symlink(Dir / "outside.txt", f + "/link-out");
  fs::create_symlink(Dir.Path, f + "/up");
  EXPECT_EQ(BodyOf(Ask("/files/hello.txt")), "hello again");
  EXPECT_EQ(StatusOf(Ask("/files/link-out")), 403);
  EXPECT_EQ(StatusOf(Ask("/files/up/outside.txt")), 403);
  // Missing when the volume was loaded, made later; a link turned from one
  // folder to another.
  WriteRaw(Dir / "a/x.txt", "in a");
  WriteRaw(Dir / "b/x.txt", "in b");
  fs::create_symlink(Dir / "a", Dir / "current");
  AddVolumes("<d><volumes><volume><alias>/later</alias><path>file:" + (Dir / "later") + "</path></volume>"
             "<volume><alias>/current</alias><path>file:" + (Dir / "current") + "</path></volume></volumes></d>");
  EXPECT_EQ(StatusOf(Ask("/later/x.txt")), 400);
  WriteRaw(Dir / "later/x.txt", "later");
  EXPECT_EQ(BodyOf(Ask("/later/x.txt")), "later");
  EXPECT_EQ(BodyOf(Ask("/current/x.txt")), "in a");
  ManualClock clock(NowMs());
  ScopedClock useClock(clock);
  fs::remove(Dir / "current");
  fs::create_symlink(Dir / "b", Dir / "current");
  clock.advance(1000);
  EXPECT_EQ(BodyOf(Ask("/current/x.txt")), "in b");
}

// A small file served once is kept open for the next request; the next
// request still gets what the path names now. The requests are answered on
// this one thread (no socket; the server's own threads are stopped, its
// table stays), the thread that keeps the file, so each request after the
// first meets what was kept (the second opens nothing: the system would
// tell). A file whose rights are taken away
// is refused, not sent from the kept file nor from the cached text of an
// encoded one; rights bind only a user without privileges, so as root the
// cases run as the user nobody.
TEST_F(ServedFiles, AFileServedBeforeIsWhatItsPathNamesNow) {
  namespace fs = std::filesystem;
  const std::string f = Dir / "files";
  const std::string key = "-----BEGIN PRIVATE KEY-----\nSECRET\n-----END PRIVATE KEY-----\n";
  struct Case {
    const char* What;
    std::function<void(const std::string&)> Change;
    int Status;
    std::string Body;
    bool Encoded = false;  // stored encoded, sent decoded
  };
  auto chmodTo = [](mode_t Mode) {
    return [Mode](const std::string& P) { ASSERT_EQ(::chmod(P.c_str(), Mode), 0) << P; };
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const std::string&) {}, 200, "before"},
      {"written anew in place, longer", [&](const std::string& P) { WriteRaw(P, "after, and longer"); }, 200,
       "after, and longer"},
      {"replaced by another file", [&](const std::string& P) {
         WriteRaw(P + ".new", "replaced");
         fs::rename(P + ".new", P);
       }, 200, "replaced"},
      {"replaced by key material", [&](const std::string& P) {
         WriteRaw(P + ".new", key);
         fs::rename(P + ".new", P);
       }, 403, ""},
      {"removed", [](const std::string& P) { fs::remove(P); }, 400, ""},
      {"turned into a link out", [&](const std::string& P) {
         fs::remove(P);
         fs::create_symlink(Dir / "outside.txt", P);
       }, 403, ""},
      {"turned into a link to a file beside it", [](const std::string& P) {
         fs::remove(P);
         fs::create_symlink("hello.txt", P);
       }, 200, "hello"},
      {"turned into a folder", [](const std::string& P) {
         fs::remove(P);
         fs::create_directory(P);
       }, 404, ""},
      {"its rights taken away", chmodTo(0), 404, ""},
      {"its read right taken away", chmodTo(0200), 404, ""},
      {"its rights taken away and given back", [](const std::string& P) {
         ASSERT_EQ(::chmod(P.c_str(), 0), 0);
         ASSERT_EQ(::chmod(P.c_str(), 0644), 0);
       }, 200, "before"},
      {"encoded, its rights taken away", chmodTo(0), 404, "", true},
  };
  // Whether the file at Path was opened while Fn ran (the system tells of
  // every open of it).
  auto opensDuring = [](const std::string& Path, const std::function<void()>& Fn) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, Path.c_str(), IN_OPEN), 0) << Path;
    Fn();
    alignas(inotify_event) char events[4096];
    const bool opened = ::read(watch, events, sizeof events) > 0;
    ::close(watch);
    return opened;
  };
  InternalWs()->Stop();
  test::AsUnprivilegedUser({Dir.Path}, [&] {
    int n = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.What);
      const std::string name = "kept" + std::to_string(n++) + ".txt";
      WriteRaw(f + "/" + name, c.Encoded ? EncodeDocument("before") : "before");
      const auto askBefore = [&] { ASSERT_EQ(BodyOf(Ask("/files/" + name)), "before"); };
      ASSERT_TRUE(opensDuring(f + "/" + name, askBefore)) << "the first request did not open the file";
      ASSERT_FALSE(opensDuring(f + "/" + name, askBefore)) << "the second request did not use the file kept open";
      c.Change(f + "/" + name);
      const std::string answer = Ask("/files/" + name);
      EXPECT_EQ(StatusOf(answer), c.Status);
      if (c.Status == 200) EXPECT_EQ(BodyOf(answer), c.Body);
    }
    // A removed file looked for again is let go.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      EXPECT_EQ(fs::read_symlink(e.path(), ec).string().find(f + "/kept4.txt"), std::string::npos);
    }
  });
}

TEST_F(ServedFiles, AChildProcessInheritsNoHeldFolder) {
  const std::string f = Dir / "files";
  ASSERT_EQ(BodyOf(Ask("/files/hello.txt")), "hello");
  auto held = [&](const std::string& Listing) { return Listing.find("-> " + f + "\n") != std::string::npos; };
  std::string mine;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    mine += "-> " + std::filesystem::read_symlink(e.path(), ec).string() + "\n";
  }
  ASSERT_TRUE(held(mine)) << "the folder is not held open";
  auto [rc, child] = RunProgram({"/bin/ls", "-l", "/proc/self/fd"});
  ASSERT_EQ(rc, 0);
  EXPECT_FALSE(held(child)) << child;
}

TEST_F(ServedFiles, AbsoluteFormRequestsPassTheHostCheckByTheirAuthority) {
  const std::string port = std::to_string(Port);
  auto ask = [&](const std::string& Target, const std::string& Host) {
    return InternalWsAnswerRaw("GET " + Target + " HTTP/1.1\r\nHost: " + Host + "\r\n\r\n");
  };
  EXPECT_EQ(StatusOf(ask("http://127.0.0.1:" + port + "/files/hello.txt", "127.0.0.1:" + port)), 200);
  EXPECT_EQ(BodyOf(ask("http://localhost:" + port + "/files/hello.txt", "127.0.0.1:" + port)), "hello");
  EXPECT_EQ(StatusOf(ask("http://evil.example:" + port + "/files/hello.txt", "127.0.0.1:" + port)), 403);
  EXPECT_EQ(StatusOf(InternalWsAnswerRaw("GET /files/hello.txt HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                         "\r\nHost: evil.example\r\n\r\n")),
            400);
}

}  // namespace
}  // namespace ny
