#include "documents/nyInternalWs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <shared_mutex>

#include "common/nyCommonFiles.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyHooks.h"
#include "documents/nyDocCache.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "platform/text/Cp1250.h"
#include "platform/core/StringLists.h"

namespace ny {

namespace {

constexpr const char* kDefaultScript = "uses nyDlg;\r\nbegin\r\n  dlgOk('Hello world!');\r\nend.";
constexpr int kDefaultTunnelWaitMs = 20000;
constexpr double kExpiresSeconds = 0.125 * 86400;  // three hours

std::atomic<int> gTunnelWaitMs{kDefaultTunnelWaitMs};

// ---- texts ------------------------------------------------------------------------------------

// "%" and two hexadecimal digits become that byte; everything else stays
// ("+" too: it is a plus in a path).
std::string PathDecode(std::string_view S) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < S.size(); ++i) {
    if (S[i] == '%' && i + 2 < S.size() + 0 && hex(S[i + 1]) >= 0 && hex(S[i + 2]) >= 0) {
      out += static_cast<char>(hex(S[i + 1]) * 16 + hex(S[i + 2]));
      i += 2;
    } else {
      out += S[i];
    }
  }
  return out;
}

// A path that could leave its root: NUL, or a "." or ".." segment (between
// "/", "\" or "!").
bool IllegalPath(std::string_view Path) {
  if (Path.find('\0') != std::string_view::npos) return true;
  std::size_t start = 0;
  while (start <= Path.size()) {
    std::size_t end = Path.find_first_of("/\\!", start);
    if (end == std::string_view::npos) end = Path.size();
    const std::string segment = nyTrim(Path.substr(start, end - start));
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" for SecondsFromNow from Now.
std::string HttpDate(std::chrono::system_clock::time_point Now, double SecondsFromNow) {
  const auto now = Now +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       std::chrono::duration<double>(SecondsFromNow));
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// The extension of the last name of Path with its dot ("" without one).
std::string ExtOf(const std::string& Path) {
  const std::size_t start = Path.find_last_of("/\\!:");
  const std::size_t dot = Path.rfind('.');
  if (dot == std::string::npos || (start != std::string::npos && dot < start)) return {};
  return Path.substr(dot);
}

std::string ContentTypeFor(const std::string& Path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},
      {".xml", "text/xml"},          {".xsl", "text/xml"},
      {".xslt", "text/xml"},         {".css", "text/css"},
      {".js", "text/javascript"},    {".txt", "text/plain"},
      {".gif", "image/gif"},         {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},      {".bmp", "image/bmp"},
      {".svg", "image/svg+xml"},     {".json", "application/json"},
      {".pem", "application/x-pem-file"}, {".pdf", "application/pdf"},
      {".nys", "text/plain"},        {".dtd", "application/xml-dtd"},
  };
  const std::string ext = ExtOf(Path);
  for (const auto& [e, type] : kTypes)
    if (nySameText(ext, e)) return type;
  return "application/octet-stream";
}

bool IsMarkupType(const std::string& Type) {
  return Type == "text/html" || Type == "text/xml" || Type == "image/svg+xml" || Type == "application/xml-dtd";
}

// Every "$(name)" of Body replaced once by the parameter of that name
// (escaped for markup when Markup), or dropped when there is none; a "$("
// without ")" takes the rest of the text as the name. Inserted values are
// never expanded again.
std::string InsertParams(std::string_view Body, const std::vector<std::string>& Params, bool Markup) {
  std::string out;
  out.reserve(Body.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = Body.find("$(", pos);
    if (open == std::string_view::npos) break;
    out.append(Body.substr(pos, open - pos));
    const std::size_t close = Body.find(')', open + 2);
    const std::string_view name =
        Body.substr(open + 2, close == std::string_view::npos ? std::string_view::npos : close - open - 2);
    for (const std::string& p : Params) {
      const std::size_t eq = p.find('=');
      if (eq != std::string::npos && nySameText(std::string_view(p).substr(0, eq), name)) {
        const std::string_view value = std::string_view(p).substr(eq + 1);
        out += Markup ? MarkupEscape(value) : std::string(value);
        break;
      }
    }
    pos = close == std::string_view::npos ? Body.size() : close + 1;
  }
  out.append(Body.substr(std::min(pos, Body.size())));
  return out;
}

bool HasGifExtension(const std::string& Path) { return nySameText(ExtOf(Path), ".gif"); }

std::string ParamValue(const std::vector<std::string>& Params, std::string_view Name) {
  for (const std::string& p : Params) {
    const std::size_t eq = p.find('=');
    if (eq != std::string::npos && nySameText(std::string_view(p).substr(0, eq), Name)) return p.substr(eq + 1);
  }
  return {};
}

void SetCaching(const TWsRequest& Request, THttpServerResponse& Response) {
  if (ReaderNoCache()) {
    Response.SetHeader("Pragma", "no-cache");
    Response.SetHeader("Expires", HttpDate(Request.Now, 0));
    Response.SetHeader("Last-Modified", HttpDate(Request.Now, 0));
  } else {
    Response.SetHeader("Expires", HttpDate(Request.Now, kExpiresSeconds));
  }
}

// ---- the tunnel producer -------------------------------------------------------------------

std::mutex gHookLock;
TTunnelProducer gTunnelProducer;

template <class F>
F CopyHook(const F& Hook) {
  std::lock_guard g(gHookLock);
  return Hook;
}

// ---- the process-wide server --------------------------------------------------------------

std::mutex gServerLock;
std::shared_ptr<TInternalWs> gServer;
std::atomic<int> gPort{0};

// ---- tunnels --------------------------------------------------------------------------------

std::atomic<int> gTunnelSerial{0};
std::atomic<int> gLiveTunnels{0};
std::timed_mutex gTunnelLock;

}  // namespace

// ---- volumes ---------------------------------------------------------------------------------

void TWsVolume::LoadFromDoc(TNyDocument* Doc) {
  Alias = Doc->Values("alias");
  if (Alias.empty()) throw Exception("Alias not specified");
  Path = Doc->Values("path");
  VolumeType = Doc->Values("type");
}

std::string TWsVolume::MapPath(const std::string& RequestPath) const {
  return Path + RequestPath.substr(std::min(Alias.size(), RequestPath.size()));
}

void TWsVolume::GetContent(TInternalWs&, const TWsRequest& Request, std::string& Text,
                           THttpServerResponse& Response) {
  const std::string mapped = MapPath(Request.Document);
  if (IllegalPath(mapped)) throw Exception("Illegal path");
  if (mapped.size() >= kFileListSuffix.size() &&
      std::string_view(mapped).substr(mapped.size() - kFileListSuffix.size()) == kFileListSuffix) {
    Text = ListUrl(mapped.substr(0, mapped.size() - kFileListSuffix.size()));
    Response.SetHeader("Content-Type", "text/plain");
  } else {
    Text = CacheGet(mapped, 300);
    if (IsKeyMaterial(mapped, Text)) {
      Text.clear();
      Response.Status = 403;
      Response.Reason = "Key material is not served";
      return;
    }
    const std::string type = ContentTypeFor(mapped);
    if (Request.HasParams) Text = InsertParams(Text, Request.Params, IsMarkupType(type));
    Response.SetHeader("Content-Type", type);
  }
  SetCaching(Request, Response);
}

bool TWsVolume::GetStream(TInternalWs&, const TWsRequest&, std::string&, THttpServerResponse&) { return false; }

void TWsTunnelVolume::LoadFromDoc(TNyDocument* Doc) {
  TWsVolume::LoadFromDoc(Doc);
  Doc->DocAccessPath("request");
  try {
    RequestTemplate = Doc->XCount() > 0 ? Doc->XXmlString() : std::string();
  } catch (...) {
    Doc->DocRelease();
    throw;
  }
  Doc->DocRelease();
}

bool TWsTunnelVolume::GetStream(TInternalWs&, const TWsRequest& Request, std::string& Body,
                                THttpServerResponse& Response) {
  const std::string mapped = MapPath(Request.Document);
  const int wait = TunnelWaitMs();
  nyTrace("+Tunneling stream: " + mapped);
  // The lock is held for the stream's whole life, as long as the wait allows.
  std::unique_lock lock(gTunnelLock, std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(wait))) {
    nyTrace("-Tunneling stream: " + mapped);
    throw Exception("Tunnel busy: " + mapped);
  }
  auto stream = std::make_shared<TTunnelStream>(mapped, RequestTemplate, Request.Peer);
  if (TTunnelProducer producer = CopyHook(gTunnelProducer)) producer(stream);
  Body = stream->WaitData(wait);
  Response.SetHeader("Content-Type", ContentTypeFor(mapped));
  return true;
}

void TWsPictureVolume::GetContent(TInternalWs&, const TWsRequest&, std::string& Text, THttpServerResponse&) {
  Text.clear();
}

bool TWsImageVolume::GetStream(TInternalWs&, const TWsRequest& Request, std::string& Body,
                               THttpServerResponse& Response) {
  const std::string mapped = MapPath(Request.Document);
  if (!HasGifExtension(mapped)) return false;
  Body = ImageVolumeGif(mapped);
  Response.SetHeader("Content-Type", "image/gif");
  Response.SetHeader("Expires", HttpDate(Request.Now, kExpiresSeconds));
  return true;
}

bool TWsBarcodeVolume::GetStream(TInternalWs&, const TWsRequest& Request, std::string& Body,
                                 THttpServerResponse& Response) {
  const std::string mapped = MapPath(Request.Document);
  if (!HasGifExtension(mapped)) return false;
  TStringList params;
  for (const std::string& p : Request.Params) params.Add(p);
  Body = BarcodeVolumeGif(mapped, params);
  Response.SetHeader("Content-Type", "image/gif");
  return true;
}

void TWsScriptVolume::GetContent(TInternalWs& Server, const TWsRequest& Request, std::string& Text,
                                 THttpServerResponse& Response) {
  std::string source = ParamValue(Request.Params, "source");
  if (source.empty()) source = kDefaultScript;
  Server.SetScriptSource(source);
  // The posted source is only shown, never run, and shown as text.
  Text = "<html><head><title>Builtin Script Engine</title></head><body><form method=\"POST\">"
         "<input type=\"submit\" value=\"Execute\"/><br/><textarea name=\"source\" rows=\"35\" cols=\"65\">" +
         MarkupEscape(source) + "</textarea><textarea rows=\"35\" cols=\"45\">" +
         MarkupEscape(Server.ScriptOutput()) + "</textarea></body></html>";
  Response.SetHeader("Content-Type", "text/html");
}

// ---- the server ------------------------------------------------------------------------------

struct TInternalWs::Table {
  mutable std::shared_mutex Lock;
  std::vector<std::shared_ptr<TWsVolume>> Volumes;
  mutable std::mutex ScriptLock;
  std::string ScriptSource;
  std::string ScriptOutput;
};

TInternalWs::TInternalWs() : T_(std::make_unique<Table>()) {}

TInternalWs::~TInternalWs() { Http_.Stop(); }

int TInternalWs::Start(int LowPort, int HighPort) {
  Port_ = Http_.Start("127.0.0.1", LowPort, HighPort,
                      [this](const THttpServerRequest& Request, THttpServerResponse& Response) {
                        CommandGet(Request, Response);
                      });
  return Port_;
}

void TInternalWs::Stop() { Http_.Stop(); }

std::shared_ptr<TWsVolume> TInternalWs::FindVolume(const std::string& RequestPath) const {
  const std::string path = AnsiUpperCase(RequestPath);
  std::shared_lock g(T_->Lock);
  std::shared_ptr<TWsVolume> best;
  for (const auto& v : T_->Volumes) {
    const std::string alias = AnsiUpperCase(v->Alias);
    if (alias.empty() || path.compare(0, alias.size(), alias) != 0) continue;
    const bool fits = alias == "/" || path.size() == alias.size() || path[alias.size()] == '/' ||
                      path[alias.size()] == '!';
    if (fits && (!best || alias.size() > best->Alias.size())) best = v;
  }
  return best;
}

void TInternalWs::AddVolume(std::shared_ptr<TWsVolume> Volume) {
  std::unique_lock g(T_->Lock);
  T_->Volumes.push_back(std::move(Volume));
}

void TInternalWs::AddBuiltinVolumes() {
  auto add = [&](std::shared_ptr<TWsVolume> v, const char* Alias, const char* Path, const char* Type) {
    v->Alias = Alias;
    v->Path = Path;
    v->VolumeType = Type;
    AddVolume(std::move(v));
  };
  add(std::make_shared<TWsCertificateVolume>(), "/certificates", "file:self.exe!/certificates", "");
  add(std::make_shared<TWsImageVolume>(), "/builtinimg", "", "");
  add(std::make_shared<TWsBarcodeVolume>(), "/barcode", "", "");
  add(std::make_shared<TWsScriptVolume>(), "/builtinscript.html", "", "");
  add(std::make_shared<TWsSelfVolume>(), "/self.exe", "file:/self.exe", "file");
}

std::vector<std::shared_ptr<TWsVolume>> TInternalWs::Volumes() const {
  std::shared_lock g(T_->Lock);
  return T_->Volumes;
}

void TInternalWs::LoadVolumes(TNyDocument* Doc) {
  const int base = Doc->StackLevel();
  auto release = [&] {
    while (Doc->StackLevel() > base) Doc->DocRelease();
  };
  try {
    Doc->DocAccessPath("volumes/volume");
    for (; !Doc->EoF(); Doc->Next()) {
      if (Doc->Values("alias").empty()) throw Exception("Alias not specified");
      std::shared_ptr<TWsVolume> v;
      if (nySameText(Doc->Values("type"), "tunnel"))
        v = std::make_shared<TWsTunnelVolume>();
      else
        v = std::make_shared<TWsFileVolume>();
      // A volume that fails to load never enters the table.
      v->LoadFromDoc(Doc);
      AddVolume(std::move(v));
    }
  } catch (...) {
    release();
    throw;
  }
  release();
}

std::string TInternalWs::ScriptSource() const {
  std::lock_guard g(T_->ScriptLock);
  return T_->ScriptSource;
}

void TInternalWs::SetScriptSource(const std::string& S) {
  std::lock_guard g(T_->ScriptLock);
  T_->ScriptSource = S;
}

std::string TInternalWs::ScriptOutput() const {
  std::lock_guard g(T_->ScriptLock);
  return T_->ScriptOutput;
}

void TInternalWs::CommandGet(const THttpServerRequest& Request, THttpServerResponse& Response) {
  // Only this machine's own pages, asked by our own name: a page of another
  // origin that rebinds its name to 127.0.0.1 gets nothing.
  const std::string port = ":" + std::to_string(Port_);
  if (!nySameText(Request.Host, "127.0.0.1" + port) && !nySameText(Request.Host, "localhost" + port)) {
    Response.Status = 403;
    Response.Reason = "Forbidden";
    return;
  }
  TWsRequest r;
  Response.SetHeader("Date", HttpDate(r.Now, 0));
  r.Document = PathDecode(Request.Path);
  r.Peer = Request.Peer;
  if (!Request.Query.empty()) {
    nyDecodeQuery(Request.Query, r.Params);
    r.HasParams = true;
  }
  if (Request.Method == "POST" && !Request.Body.empty() &&
      nySameText(nyTrim(Request.ContentType.substr(0, Request.ContentType.find(';'))),
                 "application/x-www-form-urlencoded")) {
    std::vector<std::string> form;
    nyDecodeQuery(Request.Body, form);
    r.Params.insert(r.Params.end(), form.begin(), form.end());
    r.HasParams = true;
  }
  nyTrace("IWS get: " + r.Document);
  try {
    if (IllegalPath(r.Document)) throw Exception("Illegal path");
    std::shared_ptr<TWsVolume> volume = FindVolume(r.Document);
    if (!volume) {
      Response.Status = 400;
      Response.Reason = "Unknown alias for \"" + r.Document + "\"";
      return;
    }
    std::string body;
    if (!volume->GetStream(*this, r, body, Response)) volume->GetContent(*this, r, body, Response);
    Response.Body = std::move(body);
  } catch (const std::exception& e) {
    const std::string reason = "Error reading \"" + r.Document + "\": \"" + e.what() + "\"";
    nyTrace("IWS: " + reason);
    Response = THttpServerResponse();
    Response.Status = 400;
    Response.Reason = reason;
  }
}

// ---- the process-wide server -----------------------------------------------------------------

int StartInternalWs(int LowPort, int HighPort) {
  StopInternalWs();
  {
    // Switch M bounds the tunnels' waits (the data-server time-out).
    int wait = 0;
    const std::string m = nyTrim(nySwitchValue('M'));
    if (!m.empty() && std::all_of(m.begin(), m.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        m.size() < 10)
      wait = std::stoi(m);
    SetTunnelWaitMs(wait > 0 ? wait : kDefaultTunnelWaitMs);
  }
  auto server = std::make_shared<TInternalWs>();
  const int port = server->Start(LowPort, HighPort);
  server->AddBuiltinVolumes();
  {
    std::lock_guard g(gServerLock);
    gServer = server;
    gPort = port;
  }
  SetHook(&NyHooks::InternalWsPortHook, std::function<int()>(nyInternalWsPort));
  nySetBasePath(nyInternalWs());
  return port;
}

void StopInternalWs() {
  std::shared_ptr<TInternalWs> old;
  {
    std::lock_guard g(gServerLock);
    old = std::move(gServer);
    gPort = 0;
  }
  // The listener stops here, waiting for its connections; a request that
  // still holds the server or a volume frees it when it ends.
  if (old) old->Stop();
}

std::shared_ptr<TInternalWs> InternalWs() {
  std::lock_guard g(gServerLock);
  return gServer;
}

void LoadVolumes(TNyDocument* Doc) {
  std::shared_ptr<TInternalWs> server = InternalWs();
  if (!server) throw Exception("Internal WS not running");
  server->LoadVolumes(Doc);
}

std::string InternalGet(const std::string& Path) {
  std::shared_ptr<TInternalWs> server = InternalWs();
  if (!server) return {};
  std::shared_ptr<TWsVolume> volume = server->FindVolume(Path);
  if (!volume) return {};
  nyTrace("IWS get2: " + Path);
  // The picture and script volumes answer only over HTTP.
  if (!volume->InProcess()) return {};
  return CacheGet(volume->MapPath(Path), 300);
}

std::string nyInternalWs() { return "http://127.0.0.1:" + std::to_string(nyInternalWsPort()); }
int nyInternalWsPort() { return gPort.load(); }

bool IsKeyMaterial(const std::string& Path, std::string_view Content) {
  const std::string name = AnsiLowerCase(nyExtractFileName(Path));
  const std::string ext = ExtOf(name);
  if (ext == ".key" || ext == ".p12" || ext == ".pfx" || name.find(".key.") != std::string::npos) return true;
  const std::size_t begin = Content.find("-----BEGIN ");
  return begin != std::string_view::npos && Content.find("PRIVATE KEY-----", begin) != std::string_view::npos;
}

std::string InternalWsAnswerRaw(std::string_view Bytes) {
  std::shared_ptr<TInternalWs> server = InternalWs();
  return HttpAnswerRaw(Bytes, [&](const THttpServerRequest& Request, THttpServerResponse& Response) {
    if (!server) {
      Response.Status = 503;
      return;
    }
    server->CommandGet(Request, Response);
  });
}

// ---- tunnels -------------------------------------------------------------------------------------

TTunnelStream::TTunnelStream(std::string APath, std::string ARequestTemplate, std::string AConnection)
    : Path(std::move(APath)),
      RequestTemplate(std::move(ARequestTemplate)),
      Connection(std::move(AConnection)),
      Serial(++gTunnelSerial) {
  ++gLiveTunnels;
}

TTunnelStream::~TTunnelStream() {
  --gLiveTunnels;
  nyTrace("-Tunneling stream: " + Path);
}

void TTunnelStream::Finish(std::string Data) {
  std::lock_guard g(Lock_);
  if (Ready_) return;
  Data_ = std::move(Data);
  Ready_ = true;
  Changed_.notify_all();
}

void TTunnelStream::Fail(const std::string& Message) {
  std::lock_guard g(Lock_);
  if (Ready_) return;
  Error_ = Message.empty() ? std::string("Tunnel failed") : Message;
  Ready_ = true;
  Changed_.notify_all();
}

bool TTunnelStream::Ready() const {
  std::lock_guard g(Lock_);
  return Ready_;
}

std::string TTunnelStream::WaitData(int TimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  std::unique_lock g(Lock_);
  while (!Ready_) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) throw Exception("Tunnel timed out: " + Path);
    Changed_.wait_for(g, std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100), deadline - now));
    if (!Ready_) {
      g.unlock();
      nyTrace("Tunnel waiting: " + Path);
      g.lock();
    }
  }
  if (!Error_.empty()) throw Exception(Error_);
  return Data_;
}

void SetTunnelProducerHook(TTunnelProducer Producer) {
  std::lock_guard g(gHookLock);
  gTunnelProducer = std::move(Producer);
}

int TunnelWaitMs() { return gTunnelWaitMs.load(); }
void SetTunnelWaitMs(int Ms) { gTunnelWaitMs = Ms > 0 ? Ms : kDefaultTunnelWaitMs; }
int LiveTunnelStreams() { return gLiveTunnels.load(); }

}  // namespace ny
