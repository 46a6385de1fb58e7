// nyAffinities: named logins to data servers (TNyAffinity, the script unit
// NyAffinity) and the global AffinityList.
//
// An affinity owns its connection; a login is a hello (salt, token,
// challenge) and an authentication carrying a password proof:
//   P  = Md5Crypt(Salt, Password) with a salt, else the password itself
//   H1 = Md5Hex(Challenge + LoginName + P + Token)
//   proof = Md5Hex(H1 + P)
// Without a salt the job also carries the login name scrambled with the raw
// MD5 of the challenge (nyObfuscate). Passwords, tokens and proofs are never
// traced or shown. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comms/nyKurimos.h"
#include "common/nyObjects.h"
#include "platform/core/StringLists.h"
#include "platform/text/Cp1250.h"

namespace ny {

class TNyDocument;

class TNyAffinity : public TNyObject {
  NY_OBJECT(TNyAffinity)
 public:
  explicit TNyAffinity(TComponent* AOwner);
  ~TNyAffinity() override;
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyObject,NyDocument"; }

  const std::string& Authority() const { return Authority_; }
  // service "@" server ":" port; a server list comes back unchanged.
  void SetAuthority(const std::string& Text);
  const std::string& Server() const { return Server_; }
  void SetServer(const std::string& V);
  const std::string& Port() const { return Port_; }
  void SetPort(const std::string& V);
  const std::string& Service() const { return Service_; }
  void SetService(const std::string& V) { Service_ = V.empty() ? "login" : V; }
  const std::string& LoginName() const { return LoginName_; }
  void SetLoginName(const std::string& V);
  void SetPassword(const std::string& V);  // write-only
  const std::string& Role() const { return Role_; }
  void SetRole(const std::string& V);
  const std::string& Keyword() const { return Keyword_; }
  void SetKeyword(const std::string& V);
  bool Authenticated() const { return Authenticated_; }
  // True runs the login dialog when not authenticated yet.
  void SetAuthenticated(bool V);
  // Secrets that scripts read but nothing shows: the login token and,
  // after a login, the proof's first digest.
  const std::string& Token() const { return Token_; }
  const std::string& Challenge() const { return Challenge_; }
  const std::string& FullName() const { return FullName_; }
  const std::string& LastError() const { return LastError_; }
  bool Expirating() const { return Expirating_; }
  // The current password once the user agreed to change an expiring one
  // ('' otherwise); the desktop takes it (AffinityPasswordForChange) and
  // runs the change. A secret that scripts read but nothing shows.
  const std::string& WantChangePassword() const { return WantChangePassword_; }
  void SetWantChangePassword(const std::string& V) { WantChangePassword_ = V; }
  bool Active() const { return Kurimo_->Active(); }
  void SetActive(bool V) { Kurimo_->SetActive(V); }
  bool Connected() const { return Kurimo_->Connected(); }
  void SetConnected(bool V) { Kurimo_->SetConnected(V); }
  TNyKurimo* Kurimo() const { return Kurimo_; }
  TNyDocument* AppInfo() const;
  const std::string& Salt() const { return Salt_; }
  // True while nyCreateAffinity still runs its first login: the login is
  // not yet handed to whoever asked for it.
  bool Creating() const { return Creating_; }

  // name=value lists of the last login.
  const std::vector<std::pair<std::string, std::string>>& Keywords() const { return Keywords_; }
  const std::vector<std::pair<std::string, std::string>>& KeywordComments() const { return KeywordComments_; }
  // The same lists as the script reads them (refreshed when they change).
  TStrings* KeywordList() const { return KeywordList_.get(); }
  TStrings* KeywordCommentList() const { return KeywordCommentList_.get(); }
  std::string KeywordValue(const std::string& Name) const;

  bool SamePassword(const std::string& S) const { return S == Password_; }
  void Log(const std::string& EventType, const std::string& Event, double StartTime, double EndTime,
           const std::string& t1, const std::string& t2, const std::string& t3, const std::string& t4,
           TNyDocument* Data);

 private:
  friend bool AffinityHello(TNyAffinity*, const std::string&, const std::string&, std::string&, std::string&);
  friend bool AffinityAuthenticate(TNyAffinity*, const std::string&, const std::string&, const std::string&,
                                   const std::string&);
  friend bool AffinityLogin(TNyAffinity*, const std::string&, const std::string&, const std::string&,
                            const std::string&);
  friend void AffinityLoginDialog(TNyAffinity*, const std::string&);
  friend TNyAffinity* nyCreateAffinity(const std::string&, const std::string&, bool);
  friend bool AffinityChangePassword(TNyAffinity*, const std::string&);
  friend std::string AffinityPasswordForChange(TNyAffinity*);
  friend bool AffinityReadHello(TNyAffinity*, TNyDocument*, std::string&, std::string&);
  friend bool AffinityAcceptReply(TNyAffinity*, TNyDocument*, const std::string&);
  void ResetState();
  static void SetKey(std::vector<std::pair<std::string, std::string>>& L, const std::string& N,
                     const std::string& V);
  // KeywordList and KeywordCommentList from Keywords_ and KeywordComments_.
  void PublishKeywords();

  TNyKurimo* Kurimo_ = nullptr;
  std::string Authority_, Server_, Port_ = "4321", Service_ = "login", LoginName_, Password_, Role_, Keyword_;
  std::string Token_, Challenge_, FullName_, LastError_, Salt_, LastServer_, WantChangePassword_;
  bool Authenticated_ = false, Expirating_ = false, Creating_ = false;
  Handle AppInfo_ = kNilHandle;
  std::vector<std::pair<std::string, std::string>> UserKeywords_, Keywords_, KeywordComments_;
  std::unique_ptr<TStringList> KeywordList_, KeywordCommentList_;
};

// The owner of new affinities (the desktop object); unset or nil: nobody
// owns them and DoneAffinities frees them.
std::function<TComponent*()>& AffinityOwnerHook();

// Every affinity, in creation order (not owned).
std::vector<TNyAffinity*>& AffinityList();

// ---- native operations
void AffinityLoginDialog(TNyAffinity* A, const std::string& Auto);
bool AffinityLogin(TNyAffinity* A, const std::string& Version, const std::string& Auto,
                   const std::string& Challenge, const std::string& Token);
bool AffinityHello(TNyAffinity* A, const std::string& Version, const std::string& Auto, std::string& Challenge,
                   std::string& Token);
bool AffinityAuthenticate(TNyAffinity* A, const std::string& Version, const std::string& Auto,
                          const std::string& Token, const std::string& Challenge);
bool AffinityChangePassword(TNyAffinity* A, const std::string& OldPassword);
void AffinityLogout(TNyAffinity* A);
// The current password of an affinity whose user agreed to change it ('' when
// none was asked); clears the wish. For the desktop's password change only.
std::string AffinityPasswordForChange(TNyAffinity* A);

// What the next login dialog says (LastError) when the server answered that
// it did not check the password (kLoginNotChecked): not that the password is
// wrong, but that the server is busy and the user may try again.
inline constexpr std::string_view kLoginNotCheckedMessage =
    "!Server je příliš zaneprázdněn a heslo neověřil. Zkuste se přihlásit znovu."_cp;

// The reading of a hello reply (salt, token, challenge; true with both) and
// of an authentication reply (AppInfo, error, keywords, ranges, the expiry
// question; true on success; H1: the proof's first digest).
bool AffinityReadHello(TNyAffinity* A, TNyDocument* Reply, std::string& Challenge, std::string& Token);
bool AffinityAcceptReply(TNyAffinity* A, TNyDocument* Reply, const std::string& H1);

// One tunnel stream (main thread): its request template, "$(PATH)" replaced
// by the XML-escaped mapped path, as a binary job through "default"; ends in
// Finish or Fail.
class TTunnelStream;
void ServeTunnel(const std::shared_ptr<TTunnelStream>& Stream);

// The desktop's roads to the login "default" (bound by the program).
bool nyDefaultAffinityLogin(const std::string& ServerList);
void nyDefaultAffinityLogout();
bool nyDefaultAffinityChangePassword(const std::string& OldPassword);
std::string nyDefaultAffinityPendingPasswordChange();
bool nyDefaultAffinityLinkState();
// The login "default" as the desktop holds it: nil until its first login
// has ended (while the login dialog asks again after a wrong password, the
// desktop has no login yet).
TNyAffinity* nyDesktopAffinity();

// ---- script functions
TNyAffinity* nyCreateAffinity(const std::string& Name, const std::string& Authority, bool Authenticate);
TNyAffinity* nyFindAffinity(const std::string& Name, bool Authenticated);
std::string nyAffinityKeyword(const std::string& Name, const std::string& Keyword);
std::string nyAffinityAuthority();
std::string nyAffinityServer();
std::string nyAffinityLoginName();
std::string nyAffinityUser();
std::uint32_t nyAffinityRxBytes(const std::string& Name);
void nyAffinityLog(const std::string& Name, const std::string& EventType, const std::string& Event, double StartTime,
                   double EndTime, const std::string& t1, const std::string& t2, const std::string& t3,
                   const std::string& t4, TNyDocument* Data);
// Byte i of S xor byte (i mod |Seed|) of Seed, as upper-case hex pairs; an
// empty Seed raises.
std::string nyObfuscate(const std::string& S, const std::string& Seed);
std::string nyUnObfuscate(const std::string& S, const std::string& Seed);

// The server of the network mount holding Path ("//fs1/..." or "fs1:/..."
// in the mount table), '' on a local disk.
std::string MountServerOf(const std::string& Path);
// The same over a mount table's text (lines "device folder ...").
std::string MountServerOf(const std::string& Path, const std::string& MountsText);

// The unit's start: registers TNyAffinity, fills the request roads, the
// document reader's data-server hook and the messaging lookup. The end frees
// the affinities nobody owns.
void InitAffinities();
void DoneAffinities();

}  // namespace ny
