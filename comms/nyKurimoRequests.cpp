#include "comms/nyKurimoRequests.h"

#include <algorithm>
#include <climits>

#include "comms/nyKurimoPacket.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/core/LargeBuffers.h"
#include "scripting/nyModules.h"
#include "scripting/nyScripts.h"

namespace ny {

namespace {

constexpr const char* kCrLf = "\r\n";
std::uint32_t gDefaultTimeout = 20000;

// A document this call made and frees, whatever happens.
struct OwnedDoc {
  TNyDocument* D = nullptr;
  explicit OwnedDoc(TNyDocument* d) : D(d) {}
  ~OwnedDoc() {
    if (D) TObject::Free(D);
  }
  OwnedDoc(const OwnedDoc&) = delete;
  OwnedDoc& operator=(const OwnedDoc&) = delete;
  TNyDocument* operator->() const { return D; }
};

// Frees a handler by its handle (its connection may have freed it first).
void FreeHandler(Handle H) {
  if (auto* r = ObjectFromHandle<TSimpleRequest>(H)) TObject::Free(r);
}

// Debug editing: Shift, Alt and Ctrl held with the global debug switch.
bool DebugKeys() { return nyKeyShift() && nyKeyAlt() && nyKeyControl() && nyGetGlobalDebug(); }

// Shows an XML text of debug editing in the desktop's text dialog; true
// when an editable text was confirmed (Text then holds the edit). Without
// the desktop the text goes unchanged.
bool EditInTextDialog(const std::string& Caption, std::string& Text, bool Editable) {
  const auto dialog = Hooks().EditTextDialogHook;
  return dialog && dialog(Caption, Text, "xml", Editable);
}

// The texts of the reply's "/*/error" elements, each with CR LF, trimmed.
std::string ReplyErrors(TNyDocument* Reply) {
  std::string e;
  {
    TNyCursorScope errors(Reply, "/*/error");
    for (bool more = Reply->First(); more && !Reply->EoF(); more = Reply->Next()) e += Reply->XText() + kCrLf;
  }
  return nyTrim(e);
}

// What a reply that is not well-formed answers.
std::string ParseFailure(const std::string& Caption, const std::exception& E) {
  return Caption + kCrLf + nyTrim(ExceptionMessage(E));
}

int WaitLimit(int Timeout) {
  return static_cast<int>(std::clamp<std::int64_t>(static_cast<std::int64_t>(Timeout) + 2000, 0, INT_MAX));
}

// Copies the job, lets the developer edit it (debug mode) and adds the
// token. On a failed edit, answers the error text.
std::string PrepareJob(const std::string& Caption, const std::string& Token, TNyDocument* Job, OwnedDoc& Req,
                       bool Debug) {
  Req.D = Job->XClone(NyUnownedOwner);
  if (Debug) {
    std::string text = Req->XmlString();
    if (EditInTextDialog("Kurimo", text, true)) {
      try {
        Req->SetXmlString(text);
      } catch (const std::exception& e) {
        return ParseFailure(Caption, e);
      }
    }
  }
  if (!Token.empty()) Req->SetValues("token", Token);
  return {};
}

// Waits for the handler in a modal wait; true when the wait reported a result.
bool WaitFor(TNyKurimo* Kurimo, const std::string& Caption, Handle Request, int Timeout) {
  Kurimo->KurimoTrace(0, "KRM :" + Caption);
  return nyModalWait(Caption, true, WaitLimit(Timeout), [Request](bool Abort, bool& Done, bool& Restart, bool& Result) {
    RequestPoll(Request, Abort, Done, Restart, Result);
  });
}

// The module that owns the connection: the first TNyModule up its owner chain.
TNyModule* OwningModule(TNyKurimo* Kurimo) {
  for (TComponent* o = Kurimo->Owner(); o; o = o->Owner())
    if (auto* m = dynamic_cast<TNyModule*>(o)) return m;
  return nullptr;
}

}  // namespace

std::uint32_t DefaultKurimoTimeout() { return gDefaultTimeout; }
void SetDefaultKurimoTimeout(std::uint32_t Ms) { gDefaultTimeout = Ms; }

// ---- TSimpleRequest --------------------------------------------------------

const ClassInfo& TSimpleRequest::StaticClassInfo() {
  static const ClassInfo info("TSimpleRequest", &TNyKurimoHandler::StaticClassInfo());
  return info;
}

TSimpleRequest::TSimpleRequest(TNyKurimo* Kurimo, int Id, TNyOnPacket OnPacket, int Timeout)
    : TNyKurimoHandler(Kurimo, Id, std::move(OnPacket), Timeout) {}

void TSimpleRequest::HandlePacket(TNyKurimo* Sender, int Id, bool Last, bool IsBinary,
                                  const std::string& ResultValue, const std::string& ErrorValue) {
  // The job is over (answered, failed or over its limit): what still comes
  // under its Id is dropped.
  if (Done) return;
  Ok = Id != -1;
  if (EndBy > 0 && NowMs() >= EndBy) {
    // An answer that trickles without end: each chunk re-arms the time-out,
    // the whole job has its own bound.
    Fail(Sender, Id, IsBinary,
         "Answer to kurimo request " + std::to_string(Id) + " not complete within " + std::to_string(TotalMs / 1000) +
             " s");
    return;
  }
  const std::uint64_t limit = AnswerLimit();
  if (Result.size() + ResultValue.size() > limit) {
    // An answer without end: the job fails and keeps nothing.
    OverLimit = true;
    Fail(Sender, Id, IsBinary,
         "Answer to kurimo request " + std::to_string(Id) + " over the limit of " + std::to_string(limit) + " bytes");
    return;
  }
  // Room for the announced size at the first chunk (at most 1 GiB): the
  // bytes are then copied once instead of at every doubling.
  if (IsBinary && ExpectedSize > 0 && Result.empty() && !ResultValue.empty())
    ReserveLarge(Result, std::min<std::size_t>(ExpectedSize, std::size_t{1} << 30));
  Result += ResultValue;
  if (!ResultValue.empty() && IsBinary)
    nyTrace(std::to_string(ResultValue.size()) + " received on binary channel " + std::to_string(Id) +
            " of total of " + std::to_string(Result.size()) + "/" + std::to_string(ExpectedSize));
  if (ExpectedSize > 0)
    nyAnimate("", static_cast<int>(static_cast<std::uint64_t>(Result.size()) * 100 / ExpectedSize));
  Error = ErrorValue;
  Binary = IsBinary;
  if (BinaryRequest && !Done && !IsBinary) {
    // An XML answer to a binary job: its error ends the job; anything else
    // is dropped and the chunks are still awaited.
    std::size_t tag = Result.find("<error");
    if (tag != std::string::npos) {
      std::size_t start = Result.find('>', tag);
      start = start == std::string::npos ? Result.size() : start + 1;
      std::size_t end = Result.find('<', start);
      Error = Result.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    Error = nyTrim(Error);
    if (!Error.empty()) Done = true;
    else Result.clear();
  } else if (IsBinary) {
    Done = Last;
    if (!ResultValue.empty()) {
      GotData = true;
      if (Timeout() != 0) {
        SetTimeout(Timeout());
        // Never past the whole job's bound.
        if (EndBy > 0 && Deadline() > EndBy) SetDeadline(EndBy);
      }
    }
    if (!Last) {
      // The acknowledgement belongs to the connection that carried the
      // chunk: once it is down, none goes (and none opens a new one).
      if (Sender && Sender->Connected()) Sender->SendPacket(static_cast<std::uint32_t>(Id), 0, std::string(), pfAck);
      return;
    }
  } else {
    Done = true;
  }
  TNyKurimoHandler::HandlePacket(Sender, Id, Last, IsBinary, Result, Error);
}

void TSimpleRequest::Fail(TNyKurimo* Sender, int Id, bool IsBinary, std::string Failure) {
  Done = true;
  Binary = IsBinary;
  GotData = false;
  std::string().swap(Result);
  Error = std::move(Failure);
  SetTimeout(0);
  const Handle sender = Sender ? Sender->GetHandle() : kNilHandle;
  const std::string failure = Error;
  // The handler may go with its packet (an asynchronous job's does).
  TNyKurimoHandler::HandlePacket(Sender, Id, true, IsBinary, Result, Error);
  if (auto* k = ObjectFromHandle<TNyKurimo>(sender); k && k->Connected()) k->ProtocolError(failure);
}

void TSimpleRequest::BoundWhole(int Timeout) {
  if (!Kurimo() || Kurimo()->MaxJobMs <= 0 || Timeout < 0) return;
  TotalMs = std::max<std::int64_t>(Kurimo()->MaxJobMs, Timeout);
  EndBy = NowMs() + TotalMs;
}

std::uint64_t TSimpleRequest::AnswerLimit() const {
  if (BinaryRequest && ExpectedSize > 0) return ExpectedSize;
  return Kurimo() ? static_cast<std::uint64_t>(std::max<std::int64_t>(Kurimo()->MaxAnswerSize, 0))
                  : static_cast<std::uint64_t>(kKurimoDefaultMaxAnswer);
}

void RequestPoll(Handle Request, bool Abort, bool& Done, bool& Restart, bool& Result) {
  ProcessAllKurimos();
  auto* r = ObjectFromHandle<TSimpleRequest>(Request);
  if (!r || r->IsDestroying()) {
    Done = true;
    Restart = false;
    Result = false;
    return;
  }
  if (Abort) {
    r->Error = "Aborted!";
    r->Done = true;
    r->Ok = false;
  }
  Done = r->Done;
  Restart = r->GotData;
  Result = r->Ok;
  r->GotData = false;
}

// ---- TSimpleKurimo ---------------------------------------------------------

void TSimpleKurimo::DispatchPacket(int Id, bool Last, bool IsBinary, const std::string& ResultValue,
                                   const std::string& ErrorValue) {
  Ok = Id != -1;
  Result = ResultValue;
  Binary = IsBinary;
  Error = ErrorValue;
  Done = true;
  TNyKurimo::DispatchPacket(Id, Last, IsBinary, ResultValue, ErrorValue);
}

// ---- jobs on one connection ------------------------------------------------

std::string KurimoXmlReplyResult(const TSimpleRequest& R, const std::string& Caption, TNyDocument* Reply,
                                 std::string& Errors) {
  Errors.clear();
  if (!R.Error.empty()) return R.Error;
  if (R.Binary) return "Binary output";
  try {
    Reply->SetXmlString(R.Result);
    Errors = ReplyErrors(Reply);
  } catch (const std::exception& e) {
    return ParseFailure(Caption, e);
  }
  return Errors.empty() ? std::string() : Caption + kCrLf + Errors;
}

std::string KurimoBinaryReplyResult(TSimpleRequest& R, const std::string& Caption, std::string& Data) {
  Data.clear();
  std::string e = nyTrim(R.Error);
  if (!e.empty()) return e;
  if (!R.Binary && R.Result.find("<error") != std::string::npos) {
    OwnedDoc reply(new TNyDocument(NyUnownedOwner));
    try {
      reply->SetXmlString(R.Result);
    } catch (const std::exception& ex) {
      return ParseFailure(Caption, ex);
    }
    e = nyTrim(reply->Values("/result/error"));
    if (!e.empty()) return e;
  }
  if (!R.Binary) return "No binary output";
  Data = std::move(R.Result);
  R.Result.clear();
  return {};
}

std::string KurimoRequestC(TNyKurimo* Kurimo, const std::string& Caption, const std::string& Token,
                           TNyDocument* Job, TNyDocument* Data, int Timeout, const std::string& Handler,
                           const std::string& ContextString) {
  if (Handler.empty()) return KurimoRequest(Kurimo, Caption, Token, Job, Data, Timeout);
  if (!Kurimo || !Kurimo->Active()) return "Kurimo connection not active";
  OwnedDoc req(nullptr);
  PrepareJob(Caption, Token, Job, req, false);
  Kurimo->KurimoTrace(0, "KRM :" + Caption);
  const int id = Kurimo->NewId();
  TNyModule* module = OwningModule(Kurimo);
  if (!module) throw Exception("Completion allowed only under kurimo of modules own");
  // Ids count per connection, so two connections of the module give their
  // completions the same Id: each request closes its own completion, never
  // another one of that Id.
  const Handle completion =
      module
          ->InitCompletion("KurimoRequestC-" + std::to_string(id), Handler, ContextString,
                           static_cast<std::uint32_t>(std::max<std::int64_t>(static_cast<std::int64_t>(Timeout) + 1000, 0)))
          ->GetHandle();
  auto* r = new TSimpleRequest(Kurimo, id, {}, Timeout);
  r->BoundWhole(Timeout);
  const Handle self = r->GetHandle();
  // The first packet that reaches here closes the completion; the handler
  // goes with it, so its deadline cannot close it a second time.
  r->OnPacket = [self, completion](TObject*, int, bool, bool Binary, const std::string& R, const std::string& E) {
    if (auto* c = ObjectFromHandle<TNyCompletion>(completion)) c->Close(R, E, Binary);
    FreeHandler(self);
  };
  nyTrace("New completion on binary channel " + std::to_string(id));
  Kurimo->SendPacket(static_cast<std::uint32_t>(id), 1, req->XmlString(), 0);
  return {};
}

int KurimoJobRelogins(KurimoJobKind Kind) { return Kind == KurimoJobKind::Xml ? 3 : 4; }

bool KurimoLoginLost(const std::string& Error) { return Error.find("issing login") != std::string::npos; }

std::string RunKurimoJobWithRelogin(KurimoJobKind Kind, const std::function<std::string()>& Attempt,
                                    const std::function<bool()>& Relogin) {
  std::string result = Attempt();
  for (int relogins = KurimoJobRelogins(Kind); relogins > 0 && KurimoLoginLost(result); --relogins) {
    if (!Relogin()) break;
    result = Attempt();
  }
  return result;
}

std::string RunKurimoJob(KurimoJobKind Kind, TNyKurimo* Kurimo, const std::string& Caption, const std::string& Token,
                         TNyDocument* Job, TNyDocument* Data, int Timeout, std::string* Bytes) {
  const bool binary = Kind == KurimoJobKind::Binary;
  if (Bytes) Bytes->clear();
  if (!Kurimo || !Kurimo->Active()) return "Kurimo connection not active";
  const Handle kurimo = Kurimo->GetHandle();
  const bool debug = DebugKeys();
  OwnedDoc req(nullptr);
  if (std::string failed = PrepareJob(Caption, Token, Job, req, debug); !failed.empty()) return failed;
  const int id = Kurimo->NewId();
  auto* r = new TSimpleRequest(Kurimo, id, {}, Timeout);
  const Handle request = r->GetHandle();
  struct HandlerGuard {
    Handle H;
    ~HandlerGuard() { FreeHandler(H); }
  } guard{request};
  if (binary) {
    r->BinaryRequest = true;
    const int expected = req->ValueI("expected-size", 0);
    r->ExpectedSize = expected > 0 ? static_cast<std::uint32_t>(expected) : 0;
  }
  // Every job has a whole bound: an XML job answered by binary chunks
  // without end would otherwise wait for ever, each chunk re-arming it.
  r->BoundWhole(Timeout);
  Kurimo->SendPacket(static_cast<std::uint32_t>(id), 1, req->XmlString(), 0);
  if (Timeout == -1) return {};
  if (!ObjectFromHandle<TNyKurimo>(kurimo)) return "Cannot process kurimo request";
  const std::int64_t started = NowMs();
  const bool ok = WaitFor(Kurimo, Caption, request, Timeout);
  r = ObjectFromHandle<TSimpleRequest>(request);
  if (!r) return "Cannot process kurimo request";
  if (!ok) return r->Error.empty() ? "Cannot process kurimo request" : r->Error;
  if (binary) {
    std::string bytes;
    std::string result = KurimoBinaryReplyResult(*r, Caption, bytes);
    if (Bytes) *Bytes = std::move(bytes);
    return result;
  }
  std::string e;
  std::string result = KurimoXmlReplyResult(*r, Caption, req.D, e);
  if (result.empty() || !e.empty()) {
    const std::string elapsed = std::to_string(NowMs() - started);
    if (auto* k = ObjectFromHandle<TNyKurimo>(kurimo))
      k->KurimoTrace(0, e.empty() ? "krm(" + elapsed + ")" : "krm(" + elapsed + "): " + e);
  }
  if (result.empty() && Data) {
    if (Data->XNamePath() == "/dummy") Data->SetXmlString(req->XmlString());
    else Data->XCloneFrom(req.D);
  }
  if (debug && Data) {
    std::string text = Data->XmlString();
    EditInTextDialog("Kurimo-result", text, false);
  }
  return result;
}

std::string KurimoRequest(TNyKurimo* Kurimo, const std::string& Caption, const std::string& Token, TNyDocument* Job,
                          TNyDocument* Data, int Timeout) {
  return RunKurimoJob(KurimoJobKind::Xml, Kurimo, Caption, Token, Job, Data, Timeout, nullptr);
}

std::string KurimoRequestBinary(TNyKurimo* Kurimo, const std::string& Caption, const std::string& Token,
                                TNyDocument* Job, int Timeout, std::string& Data) {
  return RunKurimoJob(KurimoJobKind::Binary, Kurimo, Caption, Token, Job, nullptr, Timeout, &Data);
}

// ---- the script functions ---------------------------------------------------

namespace {
void NeedDocument(TNyDocument* D, const char* Name) {
  if (!D) throw Exception(std::string("Missing ") + Name + " document");
}

std::string RequestCaption(TNyDocument* Request) {
  std::string caption = Request->Values("caption");
  if (caption.empty()) caption = nyTrim("Kurimo request " + Request->Values("service"));
  return caption;
}
}  // namespace

std::string nyKurimoRequest(TNyDocument* Request, TNyDocument* Data) {
  NeedDocument(Request, "request");
  return nyKurimoRequest2("", RequestCaption(Request), Request, Data, 0);
}

std::string nyKurimoRequestC(TNyDocument* Request, TNyDocument* Data, const std::string& Handler,
                             const std::string& ContextString) {
  NeedDocument(Request, "request");
  return nyKurimoRequest2C("", RequestCaption(Request), Request, Data, 0, Handler, ContextString);
}

std::string nyKurimoRequest2(const std::string& Affinity, const std::string& Caption, TNyDocument* Request,
                             TNyDocument* Data, int Timeout) {
  return nyKurimoRequest2C(Affinity, Caption, Request, Data, Timeout, "", "");
}

std::string nyKurimoRequest2C(const std::string& Affinity, const std::string& Caption, TNyDocument* Request,
                              TNyDocument* Data, int Timeout, const std::string& Handler,
                              const std::string& ContextString) {
  NeedDocument(Request, "request");
  if (Timeout == 0) Timeout = Request->ValueI("timeout", static_cast<int>(std::min<std::uint32_t>(DefaultKurimoTimeout(), INT_MAX)));
  const std::string name = Affinity.empty() ? Request->Values("affinity") : Affinity;
  if (!name.empty()) {
    if (const auto& road = KurimoAffinityRoads().Request)
      return road(name, Caption, Request, Data, Timeout, Handler, ContextString);
    return "Unknown kurimo affinity \"" + name + "\"";
  }
  // No login: a temporary connection, gone when the call returns.
  TSimpleKurimo* k = nullptr;
  Handle kh = kNilHandle;
  std::string result;
  try {
    k = new TSimpleKurimo(NyUnownedOwner);
    kh = k->GetHandle();
    k->SetPort(Request->ValueT("port", "4327"));
    k->SetAddress(Request->Values("server"));
    k->SetTimeout(Request->ValueI("timeout", Timeout));
    k->SetActive(true);
    TNyCursorScope job(Request, "job");
    if (Request->XCount() == 0 || !Request->CurrentNode()) result = Caption + kCrLf + "Missing <job/> section";
    else result = KurimoRequestC(k, Caption, "", Request, Data, Timeout, Handler, ContextString);
  } catch (const std::exception& e) {
    result = Caption + ": " + kCrLf + ExceptionMessage(e);
  }
  if (auto* alive = ObjectFromHandle<TSimpleKurimo>(kh)) {
    // A job not waited for (Timeout -1) is written before its connection
    // goes, within the data-server time-out.
    alive->WaitSent(static_cast<int>(std::min<std::uint32_t>(DefaultKurimoTimeout(), INT_MAX)));
    TObject::Free(alive);
  }
  return result;
}

std::string nyKurimoRequestBinary(const std::string& Affinity, const std::string& Caption, TNyDocument* Request,
                                  int Timeout, std::string& Data) {
  Data.clear();
  NeedDocument(Request, "request");
  if (const auto& road = KurimoAffinityRoads().RequestBinary) return road(Affinity, Caption, Request, Timeout, Data);
  return "Cannot find affinity " + Affinity;
}

TNyKurimoAffinityRoads& KurimoAffinityRoads() {
  static TNyKurimoAffinityRoads roads;
  return roads;
}

namespace {
std::uint32_t DefaultKurimoTimeoutFn() { return DefaultKurimoTimeout(); }
}  // namespace

void RegisterKurimoRequestFunctions(const TNyClassInfo& Class) {
  RegisterScriptFunction<&nyKurimoRequest>(Class, "nyKurimoRequest",
                                           "function nyKurimoRequest(Request,Data: TNyDocument): String;");
  RegisterScriptFunction<&nyKurimoRequestC>(
      Class, "nyKurimoRequestC",
      "function nyKurimoRequestC(Request,Data: TNyDocument; const Handler,ContextString: String): String;");
  RegisterScriptFunction<&nyKurimoRequest2>(
      Class, "nyKurimoRequest2",
      "function nyKurimoRequest2(const Affinity,Caption: String; Request,Data: TNyDocument; Timeout: Integer): String;");
  RegisterScriptFunction<&nyKurimoRequest2C>(
      Class, "nyKurimoRequest2C",
      "function nyKurimoRequest2C(const Affinity,Caption: String; Request,Data: TNyDocument; Timeout: Integer; const "
      "Handler,ContextString: String): String;");
  RegisterScriptFunction<&nyKurimoRequestBinary>(
      Class, "nyKurimoRequestBinary",
      "function nyKurimoRequestBinary(const Affinity,Caption: String; Request: TNyDocument; Timeout: Integer; var "
      "Data: String): String;");
  RegisterScriptFunction<&DefaultKurimoTimeoutFn>(Class, "DefaultKurimoTimeout",
                                                  "function DefaultKurimoTimeout: Cardinal;");
}

}  // namespace ny
