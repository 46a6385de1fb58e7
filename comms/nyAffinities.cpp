/*
 * Keeps the named logins to the data server ("affinities"). Each TNyAffinity holds the server,
 * port, credentials, token and the user keywords of its last login, creates a TNyKurimo connection
 * owned by itself, and enters a global list that the script functions search by name. A login runs
 * AffinityLoginDialog, then AffinityLogin, then AffinityHello (the challenge, token and salt),
 * then AffinityAuthenticate (the digest proof and an optional code loop), and finally
 * AffinityAcceptReply (app info, keywords and the expiry warning). InitAffinities makes
 * AffinityRequest and AffinityRequestBinary the request paths for named affinities; these log in
 * again silently when a login is lost. After any call that may show a dialog, an affinity is
 * looked up again by its handle.
 */
#include "comms/nyAffinities.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "comms/nyKurimoPacket.h"
#include "comms/nyKurimoRequests.h"
#include "comms/nyNets.h"
#include "common/md5unit.h"
#include "common/nyCommonConvert.h"
#include "common/nyCommonErrors.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyHooks.h"
#include "common/nyVersionInfo.h"
#include "platform/core/Exceptions.h"
#include "platform/core/SecureRandom.h"
#include "platform/text/Cp1250.h"
#include "platform/text/Markup.h"
#include "documents/nyDocuments.h"
#include "documents/nyInternalWs.h"
#include "platform/loop/EventLoop.h"
#include "platform/ui/UiServices.h"
#include "scripting/nyScripts.h"

namespace ny {

namespace {

constexpr const char* kCrLf = "\r\n";
// Turns the string_view literals into std::string so that they can be joined with "+".
std::string S(std::string_view V) { return std::string(V); }

// A document this code creates and frees.
struct Doc {
  TNyDocument* D;
  // The document is made with NyUnownedOwner and freed by the destructor, so a job or reply
  // document is freed even when a request throws. Copying is deleted so that it is freed only
  // once.
  Doc() : D(new TNyDocument(NyUnownedOwner)) {}
  ~Doc() { TObject::Free(D); }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  TNyDocument* operator->() const { return D; }
};

// Gives two upper-case hex digits, high nibble first: 0x3A gives "3A".
std::string Hex2(unsigned char c) {
  static const char* d = "0123456789ABCDEF";
  return {d[c >> 4], d[c & 15]};
}

std::string DialogField(const DialogAnswer& A, const char* Name) { return FieldOf(A.Fields, Name); }

// Eight lower-case hex characters from four random bytes; the bytes 0x0F and 0xA0 start the salt
// with "0fa0". It throws rather than use a weaker source.
std::string SecureSalt() {
  unsigned char b[4];
  if (!SecureRandomBytes(b, sizeof b)) throw NyException("No secure random source");
  std::string s;
  for (unsigned char c : b) s += Hex2(c);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// ---- the list ------------------------------------------------------------------

std::function<TComponent*()>& AffinityOwnerHook() {
  // While this hook is empty, nyCreateAffinity gives new affinities NyUnownedOwner, and
  // DoneAffinities frees those itself.
  static std::function<TComponent*()> hook;
  return hook;
}

std::vector<TNyAffinity*>& AffinityList() {
  // Each constructor appends its affinity and each destructor removes it again, so a name lookup
  // scans only live affinities in the order they were made.
  static std::vector<TNyAffinity*> list;
  return list;
}

// ---- TNyAffinity -----------------------------------------------------------------

namespace {
// Adapters that take the affinity as their first parameter, the form RegisterScriptMethod binds.
bool SamePasswordFn(TNyAffinity& A, const std::string& S) { return A.SamePassword(S); }
void LogFn(TNyAffinity& A, const std::string& EventType, const std::string& Event, double StartTime, double EndTime,
           const std::string& t1, const std::string& t2, const std::string& t3, const std::string& t4,
           TNyDocument* Data) {
  A.Log(EventType, Event, StartTime, EndTime, t1, t2, t3, t4, Data);
}
}  // namespace

const TNyClassInfo& TNyAffinity::StaticClassInfo() {
  // The class info is built once, on the first call. Password is given only a setter, so scripts
  // can set it but cannot read it through the property.
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    using A = TNyAffinity;
    static TNyClassInfo c("TNyAffinity", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyAffinity>,
                          &TNyAffinity::RegisterDeclarations, &TNyAffinity::RequiredUnits);
    using S = const std::string&;
    c.AddProperty(MakeProperty<A, S, S>("Authority", "String", &A::Authority, &A::SetAuthority));
    c.AddProperty(MakeProperty<A, S, S>("Server", "String", &A::Server, &A::SetServer));
    c.AddProperty(MakeProperty<A, S, S>("Port", "String", &A::Port, &A::SetPort));
    c.AddProperty(MakeProperty<A, S, S>("Service", "String", &A::Service, &A::SetService));
    c.AddProperty(MakeProperty<A, S, S>("LoginName", "String", &A::LoginName, &A::SetLoginName));
    c.AddProperty(MakeSecretProperty("Password", "String", &A::SetPassword));
    c.AddProperty(MakeProperty<A, S, S>("Role", "String", &A::Role, &A::SetRole));
    c.AddProperty(MakeProperty<A, S, S>("Keyword", "String", &A::Keyword, &A::SetKeyword));
    c.AddProperty(MakeProperty("Authenticated", "Boolean", &A::Authenticated, &A::SetAuthenticated));
    // The token and the proof's digest: the script that asks gets them; the
    // debugger and every listing leave them out.
    c.AddProperty(ScriptOnlySecret(MakeProperty<A, S>("Token", "String", &A::Token)));
    c.AddProperty(ScriptOnlySecret(MakeProperty<A, S>("Challenge", "String", &A::Challenge)));
    c.AddProperty(MakeProperty("FullName", "String", &A::FullName));
    c.AddProperty(MakeProperty("LastError", "String", &A::LastError));
    c.AddProperty(MakeProperty<A, TStrings*>("Keywords", "TStrings", &A::KeywordList));
    c.AddProperty(MakeProperty<A, TStrings*>("KeywordComments", "TStrings", &A::KeywordCommentList));
    c.AddProperty(MakeProperty("Expirating", "Boolean", &A::Expirating));
    c.AddProperty(ScriptOnlySecret(MakeProperty<A, S, S>("WantChangePassword", "String", &A::WantChangePassword,
                                                         &A::SetWantChangePassword)));
    c.AddProperty(MakeProperty("Active", "Boolean", &A::Active, &A::SetActive));
    c.AddProperty(MakeProperty("Connected", "Boolean", &A::Connected, &A::SetConnected));
    c.AddProperty(MakeProperty("Kurimo", "TNyKurimo", &A::Kurimo));
    c.AddProperty(MakeProperty("AppInfo", "TNyDocument", &A::AppInfo));
    return c;
  }();
  return info;
}

// The base class's declarations come first, then this class's methods and the global script
// functions that a script using TNyAffinity may call.
void TNyAffinity::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  RegisterScriptMethod<&SamePasswordFn>(Class, "function SamePassword(const S: String): Boolean;");
  RegisterScriptMethod<&LogFn>(Class,
                               "procedure Log(const EventType,Event: String; StartTime,EndTime: Double; const "
                               "t1,t2,t3,t4: String; Data: TNyDocument);");
  RegisterScriptFunction<&nyCreateAffinity>(
      Class, "nyCreateAffinity",
      "function nyCreateAffinity(const Name,Authority: String; Authenticate: Boolean): TNyAffinity;");
  RegisterScriptFunction<&nyFindAffinity>(
      Class, "nyFindAffinity", "function nyFindAffinity(const Name: String; Authenticated: Boolean): TNyAffinity;");
  RegisterScriptFunction<&nyAffinityKeyword>(Class, "nyAffinityKeyword",
                                             "function nyAffinityKeyword(const Name,Keyword: String): String;");
  RegisterScriptFunction<&nyAffinityAuthority>(Class, "nyAffinityAuthority", "function nyAffinityAuthority: String;");
  RegisterScriptFunction<&nyAffinityServer>(Class, "nyAffinityServer", "function nyAffinityServer: String;");
  RegisterScriptFunction<&nyAffinityLoginName>(Class, "nyAffinityLoginName", "function nyAffinityLoginName: String;");
  RegisterScriptFunction<&nyAffinityUser>(Class, "nyAffinityUser", "function nyAffinityUser: String;");
  RegisterScriptFunction<&nyAffinityRxBytes>(Class, "nyAffinityRxBytes",
                                             "function nyAffinityRxBytes(const Name: String): Cardinal;");
  RegisterScriptFunction<&nyAffinityLog>(Class, "nyAffinityLog",
                                         "procedure nyAffinityLog(const Name,EventType,Event: String; "
                                         "StartTime,EndTime: Double; const t1,t2,t3,t4: String; Data: TNyDocument)");
  RegisterScriptFunction<&nyObfuscate>(Class, "nyObfuscate", "function nyObfuscate(const S, Seed: String): String;");
  RegisterScriptFunction<&nyUnObfuscate>(Class, "nyUnObfuscate",
                                         "function nyUnObfuscate(const S, Seed: String): String;");
}

// ResetState clears LoginName_, so it must run before the last used login name is read. An empty
// stored name falls back to the system user's name. LastServer_ later preselects a list entry in
// the login dialog.
TNyAffinity::TNyAffinity(TComponent* AOwner)
    : TNyObject(AOwner), KeywordList_(std::make_unique<TStringList>()),
      KeywordCommentList_(std::make_unique<TStringList>()) {
  Kurimo_ = new TNyKurimo(this);
  ResetState();
  nyReadLruLN(LoginName_);
  LoginName_ = nyTrim(LoginName_);
  if (LoginName_.empty()) LoginName_ = nyUserName();
  nyReadLruCN(LastServer_);
  LastServer_ = nyTrim(LastServer_);
  SetKey(UserKeywords_, "LoginName", LoginName_);
  AffinityList().push_back(this);
}

// The affinity leaves the list before anything else, so no lookup finds it while it is being
// destroyed. Its app-info document is freed through its handle.
TNyAffinity::~TNyAffinity() {
  auto& l = AffinityList();
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
  if (auto* d = ObjectFromHandle<TNyDocument>(AppInfo_)) TObject::Free(d);
}

// Server, port, role, keyword and salt are kept. Only the identity and the result of a login are
// cleared, and the published keyword lists are emptied to match.
void TNyAffinity::ResetState() {
  Authority_.clear();
  Password_.clear();
  Challenge_.clear();
  LoginName_.clear();
  Token_.clear();
  FullName_.clear();
  Authenticated_ = false;
  UserKeywords_.clear();
  Keywords_.clear();
  KeywordComments_.clear();
  PublishKeywords();
}

// Copies the pairs as "name=value" lines into the TStrings that scripts see as Keywords and
// KeywordComments; the pair (region, north) becomes "region=north".
void TNyAffinity::PublishKeywords() {
  auto fill = [](TStrings& To, const std::vector<std::pair<std::string, std::string>>& From) {
    To.Clear();
    for (const auto& [k, v] : From) To.Add(k + "=" + v);
  };
  fill(*KeywordList_, Keywords_);
  fill(*KeywordCommentList_, KeywordComments_);
}

// Names compare without regard to case. A match keeps its position and its first spelling and
// takes the new value, so SetKey(L, "REGION", "x") on (region, a) leaves (region, x); otherwise
// the pair is appended.
void TNyAffinity::SetKey(std::vector<std::pair<std::string, std::string>>& L, const std::string& N,
                         const std::string& V) {
  for (auto& [k, v] : L)
    if (AnsiSameText(k, N)) {
      v = V;
      return;
    }
  L.emplace_back(N, V);
}

// Reads Keywords_, which AffinityAuthenticate fills from UserKeywords_. It answers an empty string
// for an unknown name or before any login.
std::string TNyAffinity::KeywordValue(const std::string& Name) const {
  for (const auto& [k, v] : Keywords_)
    if (AnsiSameText(k, Name)) return v;
  return {};
}

TNyDocument* TNyAffinity::AppInfo() const { return ObjectFromHandle<TNyDocument>(AppInfo_); }

// Each setter of the connection's identity drops Authenticated_ so that the next login is made
// afresh. The open connection itself is not closed here.
void TNyAffinity::SetServer(const std::string& V) {
  Authenticated_ = false;
  Server_ = V;
}
// An empty port falls back to "4321".
void TNyAffinity::SetPort(const std::string& V) {
  Authenticated_ = false;
  Port_ = V.empty() ? "4321" : V;
}
void TNyAffinity::SetLoginName(const std::string& V) {
  Authenticated_ = false;
  LoginName_ = V;
}
void TNyAffinity::SetPassword(const std::string& V) {
  Authenticated_ = false;
  Password_ = V;
}
void TNyAffinity::SetRole(const std::string& V) {
  Authenticated_ = false;
  Role_ = V;
}
void TNyAffinity::SetKeyword(const std::string& V) {
  Authenticated_ = false;
  Keyword_ = V;
}
// Setting true on an unauthenticated affinity runs the whole login dialog, which may end with the
// flag still false when the user cancels. Setting false only clears the flag and sends no logout.
void TNyAffinity::SetAuthenticated(bool V) {
  if (V && !Authenticated_) AffinityLoginDialog(this, "");
  else if (!V) Authenticated_ = false;
}

// Each mounts line is read as device, directory and the rest. The longest mount directory that
// prefixes Path at a path boundary wins, and a later line of the same length replaces an earlier
// one. A "//host/share" device gives host and a "host:/dir" device gives host; a local device
// gives an empty string. For /mnt/app/bin/p, a line "//fs1/apps /mnt/app" gives "fs1" even when
// "fs2:/x /mnt" is also listed.
std::string MountServerOf(const std::string& Path, const std::string& MountsText) {
  std::istringstream mounts(MountsText);
  std::string dev, dir, best, bestDir, rest;
  while (mounts >> dev >> dir) {
    std::getline(mounts, rest);
    if (Path.compare(0, dir.size(), dir) != 0) continue;
    // The directory "/" prefixes every path. Any other directory must end where Path ends or be
    // followed by "/", so /mnt/app does not match /mnt/apps.
    if (dir.size() != 1 && Path.size() > dir.size() && Path[dir.size()] != '/') continue;
    if (dir.size() < bestDir.size()) continue;
    bestDir = dir;
    best.clear();
    if (dev.rfind("//", 0) == 0) {
      const auto slash = dev.find('/', 2);
      best = dev.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    } else if (const auto c = dev.find(":/"); c != std::string::npos && dev[0] != '/') {
      best = dev.substr(0, c);
    }
  }
  return best;
}

std::string MountServerOf(const std::string& Path) {
  std::ifstream f("/proc/self/mounts");
  std::stringstream text;
  text << f.rdbuf();
  return MountServerOf(Path, text.str());
}

// Parses "service@host:port". A missing port becomes "4321", and the host "." becomes the server
// that serves the program file. Authority_ is rebuilt as "server:port" without the service, so
// "log@.:5000" with the program on //fs1 gives service "log", port "5000" and authority
// "fs1:5000".
void TNyAffinity::SetAuthority(const std::string& Text) {
  Authenticated_ = false;
  Authority_ = Text;
  std::string s = Text;
  const auto at = s.find('@');
  std::string service = at == std::string::npos ? std::string() : s.substr(0, at);
  if (at != std::string::npos) s.erase(0, at + 1);
  SetService(service);
  if (const auto c = s.find(':'); c != std::string::npos) {
    SetPort(s.substr(c + 1));
    s.erase(c);
  } else {
    SetPort("4321");
  }
  // "." names the computer that serves the start file.
  if (s == ".") s = MountServerOf(nySelfPath());
  SetServer(s);
  Authority_ = Server_ + ":" + Port_;
}

// The times are shifted by the connection's time delta from milliseconds into days (1500 ms adds
// 1500/86400000 of a day) and sent as "U" plus Unix milliseconds. Zero times and empty tags are
// left out, and tags are cut to 64 characters. The answer of the request is not read.
void TNyAffinity::Log(const std::string& EventType, const std::string& Event, double StartTime, double EndTime,
                      const std::string& t1, const std::string& t2, const std::string& t3, const std::string& t4,
                      TNyDocument* Data) {
  Doc job;
  job->SetXmlString("<job _select=\"log\"/>");
  job->SetValues("type", EventType);
  job->SetValues("event", Event);
  const int delta = Kurimo_->TimeDelta();
  auto stamp = [&](double T) {
    double t = T;
    if (delta != kKurimoNoTimeDelta) t += static_cast<double>(delta) / 86400000.0;
    return "U" + std::to_string(nyDateTimeToUnixMs(t));
  };
  if (StartTime != 0) job->SetValues("start", stamp(StartTime));
  if (EndTime != 0) job->SetValues("end", stamp(EndTime));
  const std::string* tags[] = {&t1, &t2, &t3, &t4};
  for (int i = 0; i < 4; ++i)
    if (!tags[i]->empty()) job->SetValues("tag" + std::to_string(i + 1), tags[i]->substr(0, 64));
  if (Data) {
    Doc d;
    d->SetXmlString("<data/>");
    d->XAddChild(Data);
    job->XAddChild(d.D);
  }
  KurimoRequest(Kurimo_, "...eventlog", Token_, job.D, nullptr, -1);
}

// ---- the scrambler --------------------------------------------------------------------

std::string nyObfuscate(const std::string& S, const std::string& Seed) {
  // An empty S gives an empty result even with an empty seed. Otherwise each byte is XORed with
  // the seed's bytes in turn and written as two hex digits: "A" with seed "B" gives 0x41^0x42,
  // that is "03".
  if (Seed.empty() && !S.empty()) throw NyException("nyObfuscate: empty seed");
  std::string r;
  r.reserve(S.size() * 2);
  for (std::size_t i = 0; i < S.size(); ++i)
    r += Hex2(static_cast<unsigned char>(S[i] ^ Seed[i % Seed.size()]));
  return r;
}

std::string nyUnObfuscate(const std::string& S, const std::string& Seed) {
  if (Seed.empty() && !S.empty()) throw NyException("nyUnObfuscate: empty seed");
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw NyException("nyUnObfuscate: not hexadecimal");
  };
  std::string r;
  for (std::size_t i = 0; i + 1 < S.size(); i += 2)
    r += static_cast<char>(((val(S[i]) << 4) | val(S[i + 1])) ^ Seed[(i / 2) % Seed.size()]);
  return r;
}

// ---- the login ------------------------------------------------------------------------

bool AffinityReadHello(TNyAffinity* A, TNyDocument* reply, std::string& Challenge, std::string& Token) {
  // The salt is stored even when it is empty, because its presence decides how
  // AffinityAuthenticate forms the password. The result is true only when both the token and the
  // challenge came.
  A->Salt_ = reply->Values("/*/salt");
  Token = reply->Values("/*/token");
  Challenge = reply->Values("/*/challenge");
  return !Token.empty() && !Challenge.empty();
}

// The app info is replaced on every reply: the old document is freed, and a new one is filled from
// the reply's app-info element. A readable app-info.xml beside the program file then overrides it.
// Any load error leaves no app info, and the login still goes on.
bool AffinityAcceptReply(TNyAffinity* A, TNyDocument* reply, const std::string& h1) {
  bool ok = false;
  if (auto* old = ObjectFromHandle<TNyDocument>(A->AppInfo_)) TObject::Free(old);
  A->AppInfo_ = kNilHandle;
  try {
    auto* info = new TNyDocument(A);
    A->AppInfo_ = info->GetHandle();
    {
      TNyCursorScope appInfo(reply, "/*/app-info");
      if (reply->First() && !reply->EoF()) info->SetXmlString(reply->XXmlString());
    }
    const std::string local = nyExtractFilePath(nySelfPath()) + "app-info.xml";
    if (std::ifstream(local).good()) info->LoadFromFile(local);
  } catch (const std::exception&) {
    if (auto* d = ObjectFromHandle<TNyDocument>(A->AppInfo_)) TObject::Free(d);
    A->AppInfo_ = kNilHandle;
  }
  // A non-empty error element alone decides failure; on success the digest h1 is kept as
  // Challenge_.
  A->LastError_ = nyTrim(reply->Values("/*/error"));
  ok = A->LastError_.empty();
  if (ok) {
    A->Challenge_ = h1;
    A->UserKeywords_.clear();
    {
      TNyCursorScope properties(reply, "/*/user-info/properties/property");
      // The braces end each cursor scope before the next path is selected in the same reply.
      for (bool more = reply->First(); more && !reply->EoF(); more = reply->Next())
        TNyAffinity::SetKey(A->UserKeywords_, reply->Attrs("", "name"), reply->XText());
    }
    const std::string es = nyTrim(reply->Values("/*/user-info/expired"));
    // The value 1000 stands for a missing or unreadable expiry field and keeps the warning off. A
    // field below 7 warns, with the days left when it is zero or more and the days since expiry
    // when it is negative.
    int e = 1000;
    try {
      if (!es.empty()) e = std::stoi(es);
    } catch (const std::exception&) {
    }
    if (e < 7) {
      A->Expirating_ = true;
      std::string m = e >= 0 ? S("Vaše heslo exspiruje za "_cp) + std::to_string(e) + S(" dní"_cp)
                             : S("Vaše heslo exspirovalo před "_cp) + std::to_string(-e) + " dny";
      m += std::string(".") + kCrLf + std::string(S("Heslo si můžete změnit příkazem v menu funkcí Změna hesla..."_cp)) +
           kCrLf + "Chcete si je změnit právě teď?";
      DialogRequest r;
      r.Kind = DialogKind::Confirmation;
      r.Caption = std::string();
      r.Text = m;
      r.Buttons = mbYes | mbNo;
      // The current password is kept for AffinityPasswordForChange, which hands it to the desktop
      // once.
      if (Ui().Dialogs->show(r).Result == mrYes) A->WantChangePassword_ = A->Password_;
    }
    TNyCursorScope ranges(reply, "/*/user-info/ranges/range");
    for (bool more = reply->First(); more && !reply->EoF(); more = reply->Next()) {
      const std::string name = reply->Attrs("", "name");
      TNyAffinity::SetKey(A->KeywordComments_, name, reply->Attrs("", "comment"));
      std::string values;
      int n = 0;
      {
        TNyCursorScope value(reply, "value");
        for (bool m2 = reply->First(); m2 && !reply->EoF(); m2 = reply->Next(), ++n)
          values += (n ? ";" : "") + reply->XText();
      }
      // A range's values are joined by ";" (values A and B give "A;B"). A range without values is
      // stored as "true", and its comment goes to KeywordComments_.
      TNyAffinity::SetKey(A->UserKeywords_, name, n ? values : "true");
    }
  } else {
    nyTrace(S("...neúspěšná autorizace"_cp));
  }
    return ok;
}

bool AffinityHello(TNyAffinity* A, const std::string& Version, const std::string& Auto, std::string& Challenge,
                   std::string& Token) {
  Challenge.clear();
  Token.clear();
  Doc job;
  job->SetXmlString("<job _select=\"login\"/>");
  job->SetValues("login", A->LoginName_);
  job->SetValues("version", Version);
  job->SetValues("auto", Auto);
  TNyKurimo* k = A->Kurimo_;
  // A connection the server has closed meanwhile (a login left unfinished
  // past the server's deadline) is opened again, as a job's would be.
  const bool reused = k->Port() == A->Port_ && k->Address() == A->Server_ && k->Active() && k->Connected();
  auto connect = [&] {
    k->SetActive(false);
    k->SetPort(A->Port_);
    k->SetAddress(A->Server_);
    nyAnimate("Connecting server", 0);
    k->SetActive(true);
    if (!k->Connected()) throw NyException(S("Nelze navázat spojení"_cp) + A->Authority_);
  };
  if (!reused) connect();
  nyAnimate(S("Oslovení serveru "_cp) + A->Authority_, 0);
  Doc reply;
  auto hello = [&] {
    return KurimoRequest(k, S("...připojování k serveru"_cp), "", job.D, reply.D,
                         static_cast<int>(DefaultKurimoTimeout()));
  };
  std::string err = hello();
  // The server's close was still on its way: once more on a new connection.
  if (reused && err.rfind(kKurimoLostError, 0) == 0) {
    connect();
    reply->Clear();
    err = hello();
  }
  // An error already stored, for example by an earlier pass of the dialog, is kept in preference
  // to this one.
  if (A->LastError_.empty()) A->LastError_ = err;
  bool ok = false;
  if (err.empty()) {
    ok = AffinityReadHello(A, reply.D, Challenge, Token);
  }
  nyAnimate("Server osloven", 0);
  return ok;
}

bool AffinityAuthenticate(TNyAffinity* A, const std::string&, const std::string&, const std::string& Token,
                          const std::string& Challenge) {
  A->Expirating_ = false;
  nyTrace("\x1b");
  Doc job;
  job->SetXmlString("<job _select=\"login\"/>");
  job->SetValues("token", Token);
  std::string p;
  if (!A->Salt_.empty()) {
    p = Md5Crypt(A->Salt_, A->Password_);
  } else {
    p = A->Password_;
    job->SetValues("login", nyObfuscate(A->LoginName_, Md5Raw(Challenge)));
  }
  const std::string h1 = Md5Hex(Challenge + A->LoginName_ + p + Token);
  job->SetValues("password", Md5Hex(h1 + p));
  Doc reply;
  std::string err;
  for (;;) {
    nyAnimate(S("Ověřování hesla"_cp), 0);
    reply->Clear();
    err = KurimoRequest(A->Kurimo_, S("...ověřování jména a hesla"_cp), "", job.D, reply.D,
                        static_cast<int>(DefaultKurimoTimeout()));
    // The loop repeats while the server asks for an authorization code. Each pass shows the code
    // sent last, and a cancel ends the loop with an error.
    if (!err.empty() || reply->Values("/job/authorizer-message") != "auth-code") break;
    DialogRequest r;
    r.Kind = DialogKind::Input;
    r.Caption = std::string();
    r.Text = std::string(S("Pravidla tohoto způsobu připojení vyžadují v tomto okamžiku nezávislou autorizaci."_cp)) +
             kCrLf + std::string(S("Vyčkejte na SMS zprávu zaslanou na Váš telefon a opište z ní číselný autorizační kód:"_cp));
    r.Value = job->Values("auth-code");
    r.Buttons = mbOK | mbCancel;
    const DialogAnswer a = Ui().Dialogs->show(r);
    if (a.Result != mrOk) {
      err = S("Toto připojení vyžaduje SMS autorizaci!"_cp);
      break;
    }
    job->SetValues("auth-code", a.Value);
  }
  // The server did not check the password: the user is told to try again,
  // not that the password is wrong.
  if (err.find(kLoginNotChecked) != std::string::npos) err = S(kLoginNotCheckedMessage);
  A->LastError_ = err;
  bool ok = false;
  if (err.empty()) ok = AffinityAcceptReply(A, reply.D, h1);
  // Keywords are published whenever the server answered, even when AffinityAcceptReply rejected
  // the login.
  if (err.empty()) {
    A->Keywords_ = A->UserKeywords_;
    A->PublishKeywords();
    A->FullName_ = A->KeywordValue("fullname");
    if (!ok && A->LastError_.empty()) A->LastError_ = S("Chybné přihlášení"_cp);
  }
  nyAnimate(S("Ověřování ukončeno"_cp), 0);
  return ok;
}

bool AffinityLogin(TNyAffinity* A, const std::string& Version, const std::string& Auto, const std::string& Challenge,
                   const std::string& Token) {
  // The error, token and challenge are cleared first, so a failed login leaves none of them. The
  // hello step runs only when the caller passes no challenge and token, and Token_ is set only
  // after the proof succeeds.
  A->LastError_.clear();
  A->Token_.clear();
  A->Challenge_.clear();
  std::string c = Challenge, t = Token;
  if (c.empty() || t.empty())
    if (!AffinityHello(A, Version, Auto, c, t)) return false;
  if (!AffinityAuthenticate(A, Version, Auto, t, c)) return false;
  A->Token_ = t;
  return true;
}

void AffinityLoginDialog(TNyAffinity* A, const std::string& Auto) {
  // The dialog is shown only while the login name or pwd is empty, so an affinity created with
  // stored credentials first tries them without asking.
  std::string pwd = A->Password_;
  // Set once the user stopped the automatic attempts of a list entry's
  // credentials: from then on the dialog asks.
  bool stopAuto = false;
  // The last pass that chose the server took a list entry's credentials
  // (kept for the passes that retry without choosing).
  bool autoPassword = false;
  // The server list as the login found it: a failed pass has replaced the
  // authority by the one server tried, but the next dialog still offers the
  // whole list, with the entry the user chose last selected.
  std::vector<std::pair<std::string, std::string>> list;
  bool listRead = false;
  std::string lastChoice;
  for (;;) {
    std::string sel;
    if (A->LoginName_.empty() || pwd.empty()) {
      // Authority_ is read once as ";"-separated "name=value" entries, where a value may be
      // "server/user/password". SetAuthority later replaces it with a single "server:port".
      if (!listRead) {
        listRead = true;
        std::string rest = A->Authority_;
        while (!rest.empty()) {
          std::string e = nyTrim(nyNextToken(rest, ';'));
          if (e.empty()) continue;
          const auto eq = e.find('=');
          list.emplace_back(e.substr(0, eq), eq == std::string::npos ? std::string() : e.substr(eq + 1));
        }
      }
      // The entry chosen last, while the list still offers it.
      if (list.empty() || std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.first == lastChoice; }))
        sel = lastChoice;
      for (const auto& [n, v] : list)
        if (sel.empty() && !A->LastServer_.empty() && v.substr(0, v.find('/')) == A->LastServer_) sel = n;
      if (sel.empty() && !list.empty()) sel = list.front().first;
      std::string caption = nyTrim(A->LastError_);
      if (caption.empty()) caption = S("Přihlášení k serveru"_cp);
      // A list entry may carry "/user/password": only the server is traced.
      std::string srv = sel.substr(0, sel.find('/'));
      std::string choice = srv;
      for (const auto& [n, v] : list)
        if (n == sel && !v.empty()) choice = v;
      nyAnimate("Login: " + srv, 0);
      std::string autoLogin, autoPwd;
      {
        std::string r = choice;
        const std::string s = nyNextToken(r, '/');
        autoLogin = nyNextToken(r, '/');
        autoPwd = r;
        srv = s;
        if (stopAuto) {
          autoLogin.clear();
          autoPwd.clear();
        }
        if (!autoLogin.empty()) A->LoginName_ = autoLogin;
        if (!autoPwd.empty()) A->Password_ = autoPwd;
      }
      sel = srv;
      autoPassword = false;
      if (autoLogin.empty() || autoPwd.empty()) {
        DialogRequest r;
        r.Kind = DialogKind::Login;
        // A leading "!" marks the caption as an alert; the "!" is cut off and the alert field is
        // set instead.
        const bool alert = caption[0] == '!';
        r.Fields["heading"] = r.Text = alert ? caption.substr(1) : caption;
        r.Caption = r.Text;
        if (alert) r.Fields["alert"] = "1";
        std::string names;
        int index = -1, i = 0;
        for (const auto& [n, v] : list) {
          names += (names.empty() ? "" : "\n") + n;
          // The index matches an entry by its name, its whole value or its server part; -1 leaves
          // the server field free text.
          if (index < 0 && (n == sel || v == sel || v.substr(0, v.find('/')) == sel)) index = i;
          ++i;
        }
        r.Fields["servers"] = names;
        r.Fields["server-index"] = std::to_string(index);
        r.Fields["server"] = index >= 0 ? list[static_cast<std::size_t>(index)].first : sel;
        r.Fields["server-free"] = list.empty() ? "1" : "0";
        r.Fields["user"] = A->LoginName_;
        r.Fields["role"] = A->Role_;
        r.Buttons = mbOK | mbCancel;
        const DialogAnswer a = Ui().Dialogs->show(r);
        if (a.Result != mrOk) return;
        A->LoginName_ = DialogField(a, "user");
        A->Role_ = DialogField(a, "role");
        pwd = DialogField(a, "password");
        A->Password_ = pwd;
        std::string chosen = DialogField(a, "server");
        lastChoice = chosen;
        for (const auto& [n, v] : list)
          if (n == chosen && !v.empty()) chosen = v;
        // The chosen name is mapped to its value, and only the server part of that value is kept.
        sel = chosen.substr(0, chosen.find('/'));
      } else {
        autoPassword = true;
      }
      A->SetAuthority(sel);
    }
    A->Authenticated_ = false;
    try {
      A->Authenticated_ = AffinityLogin(A, nyVersion(), Auto, "", "");
    } catch (const std::exception& e) {
      A->LastError_ = S("!Chyba při přihlašování:"_cp) + kCrLf + ExceptionMessage(e);
    }
    // After an automatic attempt fails, a timed notice offers to stop. OK clears pwd and turns the
    // entry's credentials off so that the dialog asks; a timeout keeps pwd so that the next pass
    // tries again without the dialog.
    if (autoPassword && !A->LastError_.empty()) {
      DialogRequest r;
      r.Kind = DialogKind::TimedOk;
      r.Caption = std::string();
      r.Text = S("Spojení se nezdařilo. Stiskni OK pro ukončení dalších pokusů!"_cp) + kCrLf + "(" + A->LastError_ + ")";
      r.Fields["timeout"] = "10000";
      if (Ui().Dialogs->show(r).Result == mrOk) {
        pwd.clear();
        stopAuto = true;
      } else {
        pwd = A->Password_;
      }
    } else {
      // Any other failure clears pwd, so the next pass shows the dialog.
      pwd.clear();
    }
    // Only a successful login stores the login name and the server for the next start.
    if (A->Authenticated_) {
      nyWriteLruLN(A->LoginName_);
      if (!sel.empty()) nyWriteLruCN(sel);
      if (!sel.empty()) A->LastServer_ = sel;
      return;
    }
  }
}

// The old password is checked locally before anything is sent, and a mismatch throws. The new
// password is sent as Md5Crypt with a new salt under the current token. Password_ changes only
// when the server answers without error, and a server error throws.
bool AffinityChangePassword(TNyAffinity* A, const std::string& OldPassword) {
  DialogRequest r;
  r.Kind = DialogKind::ChangePassword;
  r.Caption = r.Text = S("Změna hesla pro účet "_cp) + A->LoginName_ + "@" + A->Server_;
  r.Fields["old"] = OldPassword;
  r.Buttons = mbOK | mbCancel;
  const DialogAnswer a = Ui().Dialogs->show(r);
  if (a.Result != mrOk) return false;
  if (!A->SamePassword(DialogField(a, "old"))) throw NyException(S("Chybně zadané staré heslo"_cp));
  const std::string fresh = DialogField(a, "new");
  A->Salt_ = SecureSalt();
  Doc job;
  job->SetXmlString("<job _select=\"change-password\"/>");
  job->SetValues("new-password", Md5Crypt(A->Salt_, fresh));
  Doc reply;
  const std::string err = KurimoRequest(A->Kurimo_, S("...změna hesla"_cp), A->Token_, job.D, reply.D,
                                        static_cast<int>(DefaultKurimoTimeout()));
  A->LastError_ = err;
  if (!err.empty()) throw NyException(S("Chyba při změně hesla:"_cp) + kCrLf + err);
  A->Password_ = fresh;
  return true;
}

void AffinityLogout(TNyAffinity* A) {
  Doc job;
  job->SetXmlString("<job _select=\"login\"><logout/></job>");
  // The answer is not read and Authenticated is left as it is.
  KurimoRequest(A->Kurimo(), "...logout", A->Token(), job.D, nullptr, -1);
}

std::string AffinityPasswordForChange(TNyAffinity* A) {
  std::string current;
  // The swap empties the stored value, so each pending change is handed out once.
  current.swap(A->WantChangePassword_);
  return current;
}

// ---- script functions ------------------------------------------------------------------

TNyAffinity* nyFindAffinity(const std::string& Name, bool Authenticated) {
  // Names compare without regard to case. With Authenticated set, affinities that are not logged
  // in are skipped; nullptr when none matches.
  for (TNyAffinity* a : AffinityList())
    if (AnsiSameText(a->Name(), Name) && (!Authenticated || a->Authenticated())) return a;
  return nullptr;
}

TNyAffinity* nyCreateAffinity(const std::string& Name, const std::string& Authority, bool Authenticate) {
  for (TNyAffinity* a : AffinityList())
    if (AnsiSameText(a->Name(), Name)) throw NyException("Affinity \"" + Name + "\" already exists");
  // An empty hook, or a hook that answers null, gives the affinity NyUnownedOwner.
  TComponent* owner = AffinityOwnerHook() ? AffinityOwnerHook()() : nullptr;
  auto* a = new TNyAffinity(owner ? owner : NyUnownedOwner);
  const Handle h = a->GetHandle();
  try {
    a->SetName(Name);
    a->SetAuthority(nyTrim(Authority));
    if (Authenticate) {
      // Creating_ hides the affinity from nyDesktopAffinity while its first login dialog runs, and
      // the handle shows whether the object still lives afterwards.
      a->Creating_ = true;
      AffinityLoginDialog(a, "");
      if (auto* alive = ObjectFromHandle<TNyAffinity>(h)) alive->Creating_ = false;
      // A cancelled or failed first login frees the new affinity and answers nullptr; any
      // exception frees it and is raised again.
      if (!a->Authenticated()) {
        if (auto* alive = ObjectFromHandle<TNyAffinity>(h)) TObject::Free(alive);
        return nullptr;
      }
    }
  } catch (...) {
    if (auto* alive = ObjectFromHandle<TNyAffinity>(h)) TObject::Free(alive);
    throw;
  }
  return a;
}

std::string nyAffinityKeyword(const std::string& Name, const std::string& Keyword) {
  TNyAffinity* a = nyFindAffinity(Name, true);
  return a ? a->KeywordValue(Keyword) : std::string();
}

std::string nyAffinityAuthority() {
  TNyAffinity* a = nyFindAffinity("default", false);
  return a ? a->Authority() : std::string();
}
std::string nyAffinityServer() {
  // Without an authenticated "default", these fall back to the computer name, the system user's
  // name, and then nyAffinityLoginName.
  TNyAffinity* a = nyFindAffinity("default", true);
  return a ? a->Server() : nyComputerName();
}
std::string nyAffinityLoginName() {
  TNyAffinity* a = nyFindAffinity("default", true);
  return a ? a->LoginName() : nyUserName();
}
std::string nyAffinityUser() {
  TNyAffinity* a = nyFindAffinity("default", true);
  return a ? a->FullName() : nyAffinityLoginName();
}
std::uint32_t nyAffinityRxBytes(const std::string& Name) {
  TNyAffinity* a = nyFindAffinity(Name, false);
  return a ? a->Kurimo()->RxBytes() : 0;
}
void nyAffinityLog(const std::string& Name, const std::string& EventType, const std::string& Event, double StartTime,
                   double EndTime, const std::string& t1, const std::string& t2, const std::string& t3,
                   const std::string& t4, TNyDocument* Data) {
  // An unknown name drops the event without an error.
  if (TNyAffinity* a = nyFindAffinity(Name, false)) a->Log(EventType, Event, StartTime, EndTime, t1, t2, t3, t4, Data);
}

// ---- the desktop's roads to "default" ----------------------------------------------------

bool nyDefaultAffinityLogin(const std::string& ServerList) {
  // True whenever "default" exists afterwards, including an earlier one that is not logged in.
  if (!nyFindAffinity("default", false)) nyCreateAffinity("default", ServerList, true);
  return nyFindAffinity("default", false) != nullptr;
}

void nyDefaultAffinityLogout() {
  if (TNyAffinity* a = nyFindAffinity("default", false)) AffinityLogout(a);
}

bool nyDefaultAffinityChangePassword(const std::string& OldPassword) {
  TNyAffinity* a = nyFindAffinity("default", true);
  return a && AffinityChangePassword(a, OldPassword);
}

std::string nyDefaultAffinityPendingPasswordChange() {
  TNyAffinity* a = nyFindAffinity("default", false);
  return a ? AffinityPasswordForChange(a) : std::string();
}

bool nyDefaultAffinityLinkState() {
  // Only a "default" that has finished its creation counts, and only while its connection is
  // connected.
  TNyAffinity* a = nyDesktopAffinity();
  return a && a->Connected();
}

TNyAffinity* nyDesktopAffinity() {
  TNyAffinity* a = nyFindAffinity("default", false);
  return a && !a->Creating() ? a : nullptr;
}

// ---- the affinity branch of the requests ----------------------------------------------

namespace {

void QuietLog(const Handle H, const std::string& Type, const std::string& Event, double T0, double T1,
              const std::string& Service, const std::string& Tag2, TNyDocument* Data) {
  // A failed log job is not logged again, which would only send another log job. Logging errors
  // are dropped, so they never change a request's result.
  if (Service == "log") return;
  try {
    if (auto* a = ObjectFromHandle<TNyAffinity>(H)) a->Log(Type, Event, T0, T1, Service, Tag2, "", "", Data);
  } catch (const std::exception&) {
  }
}

// Between two attempts of a job whose login was lost: the login again
// (silent with the stored credentials), logged; false when the affinity went.
bool Relogin(Handle H, const std::string& Service, double T0, double T1) {
  // The login dialog runs with the job's service as Auto, and the relogin is logged with the times
  // of the lost attempt. The handle is checked again because the dialog may free the affinity.
  auto* a = ObjectFromHandle<TNyAffinity>(H);
  if (!a) return false;
  AffinityLoginDialog(a, Service);
  QuietLog(H, "info", "client autorelogin", T0, T1, Service, "", nullptr);
  return ObjectFromHandle<TNyAffinity>(H) != nullptr;
}

std::string AffinityRequest(const std::string& Name, const std::string& Caption, TNyDocument* Request,
                            TNyDocument* Data, int Timeout, const std::string& Handler,
                            const std::string& ContextString) {
  TNyAffinity* a = nyFindAffinity(Name, false);
  if (!a) return "Unknown kurimo affinity \"" + Name + "\"";
  const Handle h = a->GetHandle();
  std::string service;
  double t0 = 0, t1 = 0;
  const std::string result = RunKurimoJobWithRelogin(
      KurimoJobKind::Xml,
      [&]() -> std::string {
        // Relogin answered that the affinity is still there.
        auto* a = ObjectFromHandle<TNyAffinity>(h);
        if (!a) return "Unknown kurimo affinity \"" + Name + "\"";
        TNyCursorScope job(Request, "job");
        if (!Request->First() || Request->EoF()) return Caption + kCrLf + "Missing <job/> section";
        service = Request->Attrs("", "_select");
        t0 = nyNow();
        std::string r = KurimoRequestC(a->Kurimo(), Caption, a->Token(), Request, Data, Timeout, Handler, ContextString);
        t1 = nyNow();
        return r;
      },
      [&] { return Relogin(h, service, t0, t1); });
  a = ObjectFromHandle<TNyAffinity>(h);
  // A lost login is answered unchanged. Other failures are logged and turned into messages for the
  // user.
  if (!a || KurimoLoginLost(result)) return result;
  if (result == kKurimoTimeoutError) {
    QuietLog(h, "error", "client timeout", t0, t1, service, "", Request);
    return "Server \"" + a->Authority() + "\"" + S(" je nedostupný, anebo je příliš zaneprázdněn."_cp);
  }
  if (result.rfind(kKurimoLostError, 0) == 0) {
    // The server went away under the job: unreachable, with the cause.
    QuietLog(h, "error", "client connection lost", t0, t1, service, "", Request);
    return "Server \"" + a->Authority() + "\"" + S(" je nedostupný, anebo je příliš zaneprázdněn."_cp) + kCrLf +
           result;
  }
  // The text after the 8-character marker names the missing grant: "...(grant=)admin" gives
  // "admin".
  if (const auto g = result.find("(grant=)"); g != std::string::npos) {
    QuietLog(h, "error", "client request error", t0, t1, service, "", Request);
    return S("K této funkci je třeba právo "_cp) + "\"" + result.substr(g + 8) + "\"" + kCrLf + kCrLf + result;
  }
  // The first 64 characters of the error go into the log as its second tag.
  if (!result.empty()) QuietLog(h, "error", "client request error", t0, t1, service, result.substr(0, 64), Request);
  return result;
}

std::string AffinityRequestBinary(const std::string& Name, const std::string& Caption, TNyDocument* Request,
                                  int Timeout, std::string& Data) {
  TNyAffinity* a = nyFindAffinity(Name, false);
  if (!a) return "Cannot find affinity " + Name;
  const Handle h = a->GetHandle();
  TNyCursorScope job(Request, "job");
  // A request without a job throws here, before any attempt. Binary results get no messages and
  // are not logged.
  if (!Request->First() || Request->EoF()) throw NyException("Missing <job> section");
  std::string service;
  double t0 = 0, t1 = 0;
  return RunKurimoJobWithRelogin(
      KurimoJobKind::Binary,
      [&]() -> std::string {
        // Data is cleared on every attempt, so a failed attempt leaves no part of a reply behind.
        Data.clear();
        auto* a = ObjectFromHandle<TNyAffinity>(h);
        if (!a) return "Cannot find affinity " + Name;
        service = Request->Attrs("", "_select");
        t0 = nyNow();
        std::string r = KurimoRequestBinary(a->Kurimo(), Caption, a->Token(), Request, Timeout, Data);
        t1 = nyNow();
        return r;
      },
      [&] { return Relogin(h, service, t0, t1); });
}

std::string DataServerJob(const std::string& Affinity, const std::string& Caption, const std::string& JobXml,
                          bool Binary, int TimeoutMs, std::string& Reply) {
  // Reply is cleared first, so an error answers an empty reply. JobXml is wrapped in a <request>
  // element; a binary job answers the raw bytes, any other job the reply document's XML text.
  Reply.clear();
  Doc req;
  req->SetXmlString("<request/>");
  Doc job;
  job->SetXmlString(JobXml);
  req->XAddChild(job.D);
  if (Binary) return nyKurimoRequestBinary(Affinity, Caption, req.D, TimeoutMs, Reply);
  Doc data;
  const std::string err = nyKurimoRequest2(Affinity, Caption, req.D, data.D, TimeoutMs);
  if (err.empty()) Reply = data->XmlString();
  return err;
}

}  // namespace

void ServeTunnel(const std::shared_ptr<TTunnelStream>& Stream) {
  try {
    std::string text = Stream->RequestTemplate;
    const std::string path = MarkupEscape(Stream->Path, MarkupSet::AnyXml);
    // Every "$(PATH)" becomes the XML-escaped path. The search resumes after the inserted text, so
    // a path that contains "$(PATH)" is not expanded again.
    for (std::size_t at = 0; (at = text.find("$(PATH)", at)) != std::string::npos; at += path.size())
      text.replace(at, 7, path);
    Doc req;
    req->SetXmlString(text);
    std::string data, err;
    // A template whose root is <job> goes through DataServerJob, which wraps it in a request. Any
    // other document is sent as it is, and both go through the "default" affinity.
    if (req->XNamePath() == "/job") {
      err = DataServerJob("default", "Tunnel " + Stream->Path, text, true, TunnelWaitMs(), data);
    } else {
      err = nyKurimoRequestBinary("default", "Tunnel " + Stream->Path, req.D, TunnelWaitMs(), data);
    }
    if (err.empty()) Stream->Finish(std::move(data));
    else Stream->Fail(err);
  } catch (const std::exception& e) {
    // Any exception fails the stream with its message, so a stream is never left without an
    // answer.
    Stream->Fail(ExceptionMessage(e));
  }
}

namespace {
}  // namespace

void InitAffinities() {
  RegisterNyClasses({&TNyAffinity::StaticClassInfo()});
  // Requests to a named affinity go through AffinityRequest and AffinityRequestBinary, which log
  // in again when a login is lost.
  KurimoAffinityRoads().Request = &AffinityRequest;
  KurimoAffinityRoads().RequestBinary = &AffinityRequestBinary;
  Hooks().DataServerJobHook = &DataServerJob;
  // Streams arrive on request threads; the jobs run on the main thread.
  SetTunnelProducerHook([](const std::shared_ptr<TTunnelStream>& Stream) {
    EventLoop* loop = MainEventLoop();
    // Without a main loop the stream fails at once instead of waiting.
    if (!loop) return Stream->Fail("No main event loop");
    loop->post([Stream] { ServeTunnel(Stream); });
  });
  SetNetAffinityLookup([](const std::string& Name, std::string& Server, std::string& Port, std::string& Token) {
    // An unknown name answers false and leaves the three outputs unchanged.
    TNyAffinity* a = nyFindAffinity(Name, false);
    if (!a) return false;
    Server = a->Server();
    Port = a->Port();
    Token = a->Token();
    return true;
  });
}

void DoneAffinities() {
  // Handles are collected first because each free erases its affinity from AffinityList. The
  // handle lookup skips an affinity that an earlier free already took with it. Owned affinities
  // are left to their owners.
  std::vector<Handle> unowned;
  for (TNyAffinity* a : AffinityList())
    if (a->Owner() == NyUnownedOwner) unowned.push_back(a->GetHandle());
  for (Handle h : unowned)
    if (auto* a = ObjectFromHandle<TNyAffinity>(h)) TObject::Free(a);
}

}  // namespace ny
