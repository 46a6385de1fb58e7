// nyKurimoRequests: XML and binary jobs on a data-server connection.
//
// A job is an element `job` (attribute `_select`: the service, `_binary`="1"
// for a binary job) whose children are the parameters. It travels as the
// root of a copy, with the login token added to the copy only, deflated in
// one packet under a fresh Id; the reply comes back under the same Id, as one
// XML document or as binary chunks, each but the last acknowledged (pfAck).
//
// Synchronous jobs wait in nyModalWait (limit: time-out + 2000 ms, re-armed by
// every binary chunk); asynchronous ones close the completion
// "KurimoRequestC-" + Id of the module that owns the connection. Every job,
// of either kind and either way, also ends at its whole bound (the
// connection's MaxJobMs, ten minutes), however its answer trickles. The script
// functions answer '' or an error text and raise only for missing arguments
// and programming errors.
//
// Jobs through a named login go to the affinity seam (KurimoAffinities());
// jobs without one go to a temporary connection (TSimpleKurimo) that lives
// for the call. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "comms/nyKurimos.h"

namespace ny {

class TNyDocument;

// The error a handler gets when its deadline passes first.
inline constexpr const char* kKurimoTimeoutError = "Timeout on kurimo request";

// The time-out of a job that names none (ms); 20000 unless set (switch M).
std::uint32_t DefaultKurimoTimeout();
void SetDefaultKurimoTimeout(std::uint32_t Ms);

// The handler of one job: collects the reply (binary chunks appended).
class TSimpleRequest : public TNyKurimoHandler {
  NY_CLASS(TSimpleRequest)
 public:
  TSimpleRequest(TNyKurimo* Kurimo, int Id, TNyOnPacket OnPacket, int Timeout);

  bool Ok = false;       // a packet (or the time-out) was handled; false after an abort
  bool Done = false;     // the reply is complete
  bool GotData = false;  // data arrived since the last poll (re-arms the wait)
  std::string Error;
  std::string Result;
  bool Binary = false;         // the last packet came on the binary channel
  bool BinaryRequest = false;  // the job expects binary chunks
  std::uint32_t ExpectedSize = 0;
  // The answer outgrew AnswerLimit(): the job failed with the error
  // "Answer to kurimo request " + Id + " over the limit of " + N + " bytes".
  bool OverLimit = false;
  // The most bytes the whole answer may hold: ExpectedSize for a binary job
  // that announces one, else the connection's MaxAnswerSize.
  std::uint64_t AnswerLimit() const;
  // When (on the loop's clock) the job must be complete, 0 = no bound. No
  // chunk moves its deadline past it, and a packet or deadline at or after
  // it fails the job with "Answer to kurimo request " + Id + " not complete
  // within " + TotalSeconds + " s".
  std::int64_t EndBy = 0;
  std::int64_t TotalMs = 0;
  // Sets EndBy from the connection's MaxJobMs, or Timeout when that is
  // longer (nothing for a job not waited for, Timeout < 0).
  void BoundWhole(int Timeout);

  void HandlePacket(TNyKurimo* Sender, int Id, bool Last, bool Binary, const std::string& ResultValue,
                    const std::string& ErrorValue) override;

 private:
  // Ends the job with Error and keeps nothing of its answer; the peer would
  // go on sending, so the connection goes.
  void Fail(TNyKurimo* Sender, int Id, bool IsBinary, std::string Error);
};

// One poll of a job's wait: parses the packets of every connection, then
// reports the handler's state (an abort ends it with "Aborted!"). A handler
// that is gone ends the wait without a result.
void RequestPoll(Handle Request, bool Abort, bool& Done, bool& Restart, bool& Result);

// A temporary connection for a job without a login: keeps the last packet.
class TSimpleKurimo : public TNyKurimo {
 public:
  explicit TSimpleKurimo(TComponent* AOwner) : TNyKurimo(AOwner) {}
  bool Ok = false;
  bool Done = false;
  std::string Result;
  std::string Error;
  bool Binary = false;
  void DispatchPacket(int Id, bool Last, bool Binary, const std::string& ResultValue,
                      const std::string& ErrorValue) override;
};

// The result of a finished XML job (the wait reported one): the handler's
// error, "Binary output", Caption + CR LF + the reply's "/*/error" texts, or
// Caption + CR LF + the parser's message for a reply that is not
// well-formed; '' with the reply loaded into Reply. Errors: the error texts.
std::string KurimoXmlReplyResult(const TSimpleRequest& R, const std::string& Caption, TNyDocument* Reply,
                                 std::string& Errors);
// The result of a finished binary job: an error text, or '' with the bytes
// moved to Data.
std::string KurimoBinaryReplyResult(TSimpleRequest& R, const std::string& Caption, std::string& Data);

// ---- the runner of every job

// What a job expects back: one XML document, or binary chunks.
enum class KurimoJobKind { Xml, Binary };

// The retry policy of every job: a job whose login the server has lost (its
// error holds "issing login") logs in again and is repeated, three times for
// an XML job and four times for a binary one; the error of the last attempt
// is then the result. No other error repeats a job.
int KurimoJobRelogins(KurimoJobKind Kind);
bool KurimoLoginLost(const std::string& Error);
// Runs Attempt, and again after each Relogin while its result is a lost
// login and the policy of Kind leaves re-logins; Relogin answering false
// (the login is gone) ends the repeats. Answers the last result.
std::string RunKurimoJobWithRelogin(KurimoJobKind Kind, const std::function<std::string()>& Attempt,
                                    const std::function<bool()>& Relogin);

// One synchronous job on a connection: the copy of Job with the token, its
// packet, the wait and the reply's result. An XML reply goes to Data (when
// given), binary bytes to Bytes (when given). Timeout -1 sends without
// waiting.
std::string RunKurimoJob(KurimoJobKind Kind, TNyKurimo* Kurimo, const std::string& Caption, const std::string& Token,
                         TNyDocument* Job, TNyDocument* Data, int Timeout, std::string* Bytes);

// ---- jobs on one connection (Job: the document positioned on the `job`
// element; Timeout -1: sent without waiting). Both run RunKurimoJob.

std::string KurimoRequest(TNyKurimo* Kurimo, const std::string& Caption, const std::string& Token, TNyDocument* Job,
                          TNyDocument* Data, int Timeout);
// Asynchronous when Handler is not empty (raises "Completion allowed only
// under kurimo of modules own" when no module owns the connection).
std::string KurimoRequestC(TNyKurimo* Kurimo, const std::string& Caption, const std::string& Token,
                           TNyDocument* Job, TNyDocument* Data, int Timeout, const std::string& Handler,
                           const std::string& ContextString);
std::string KurimoRequestBinary(TNyKurimo* Kurimo, const std::string& Caption, const std::string& Token,
                                TNyDocument* Job, int Timeout, std::string& Data);

// ---- the script functions

std::string nyKurimoRequest(TNyDocument* Request, TNyDocument* Data);
std::string nyKurimoRequestC(TNyDocument* Request, TNyDocument* Data, const std::string& Handler,
                             const std::string& ContextString);
std::string nyKurimoRequest2(const std::string& Affinity, const std::string& Caption, TNyDocument* Request,
                             TNyDocument* Data, int Timeout);
std::string nyKurimoRequest2C(const std::string& Affinity, const std::string& Caption, TNyDocument* Request,
                              TNyDocument* Data, int Timeout, const std::string& Handler,
                              const std::string& ContextString);
std::string nyKurimoRequestBinary(const std::string& Affinity, const std::string& Caption, TNyDocument* Request,
                                  int Timeout, std::string& Data);

// The seam of the named logins: the unit of affinities sets these. Unset,
// no name is known: "Unknown kurimo affinity \"" + name + "\"" and
// "Cannot find affinity " + name.
struct TNyKurimoAffinityRoads {
  // nyKurimoRequest2C for a name (Timeout already resolved).
  std::function<std::string(const std::string& Name, const std::string& Caption, TNyDocument* Request,
                            TNyDocument* Data, int Timeout, const std::string& Handler,
                            const std::string& ContextString)>
      Request;
  // nyKurimoRequestBinary for a name (Data already emptied).
  std::function<std::string(const std::string& Name, const std::string& Caption, TNyDocument* Request, int Timeout,
                            std::string& Data)>
      RequestBinary;
};
TNyKurimoAffinityRoads& KurimoAffinityRoads();

// Registers the request functions on the unit NyKurimo.
void RegisterKurimoRequestFunctions(const TNyClassInfo& Class);

}  // namespace ny
