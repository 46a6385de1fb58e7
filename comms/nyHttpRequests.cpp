#include "comms/nyHttpRequests.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "comms/nyKurimoRequests.h"
#include "common/nyCommonErrors.h"
#include "common/nyCommonWait.h"
#include "common/nyObjects.h"
#include "platform/loop/EventLoop.h"
#include "platform/net/HttpClient.h"
#include "platform/net/SocketsTls.h"
#include "scripting/nyModules.h"
#include "scripting/nyScripts.h"

namespace ny {

namespace {

std::atomic<int> gHttpCounter{0};

// What a request shares with its worker thread: the worker holds its own
// reference, so an aborted or failed wait never frees what it still uses.
struct HttpState {
  std::string URL;
  int Timeout = 0;
  std::mutex Lock;
  std::string Body;
  std::string Error;
  // Set last by the worker.
  std::atomic<bool> Finished{false};
};

void RunGet(const std::shared_ptr<HttpState>& S) {
  std::string body, error;
  try {
    THttpGetOptions o;
    o.AcceptCharset = "windows-1250";
    o.ConnectTimeoutMs = S->Timeout;
    o.ReadTimeoutMs = S->Timeout;
    body = HttpGet(S->URL, o);
  } catch (const std::exception& e) {
    error = "ERROR: " + ExceptionMessage(e);
  }
  // The worker gives back the TLS library's state of its thread before it
  // tells that it is done: the waiter wakes at once and may end the program
  // while this thread is still on its way out.
  TlsThreadDone();
  std::lock_guard g(S->Lock);
  S->Body = std::move(body);
  if (S->Error.empty()) S->Error = std::move(error);
}

TNyModule* ScriptModule() {
  TNyScript* script = nyCurrentScript();
  for (TComponent* o = script ? script->Owner() : nullptr; o; o = o->Owner())
    if (auto* m = dynamic_cast<TNyModule*>(o)) return m;
  throw NyException("nyHttpRequest(C) without owner");
}

}  // namespace

int HttpCounter() { return gHttpCounter.load(); }

std::string nyHttpRequestC(const std::string& URL, TStrings*, int Timeout, const std::string& Handler,
                           const std::string& ContextString) {
  if (Timeout <= 0) Timeout = static_cast<int>(DefaultKurimoTimeout());
  TNyModule* module = ScriptModule();
  auto state = std::make_shared<HttpState>();
  state->URL = URL;
  state->Timeout = Timeout;
  if (!Handler.empty()) {
    const std::string id = "Http-" + std::to_string(gHttpCounter.fetch_add(1));
    module->InitCompletion(id, Handler, ContextString, static_cast<std::uint32_t>(Timeout));
    const Handle mh = module->GetHandle();
    std::thread([state, id, mh] {
      RunGet(state);
      if (EventLoop* loop = MainEventLoop())
        loop->post([state, id, mh] {
          std::string body, error;
          {
            std::lock_guard g(state->Lock);
            body = state->Body;
            error = state->Error;
          }
          // A failed GET closes its completion too, with the error.
          if (auto* m = ObjectFromHandle<TNyModule>(mh)) m->CloseCompletion(id, false, body, error);
        });
      state->Finished = true;
    }).detach();
    return "ERROR";
  }
  std::thread([state] {
    RunGet(state);
    state->Finished = true;
    nyWakeWaits();
  }).detach();
  const bool ok = nyModalWait("HTTP: " + URL, true, Timeout, [state](bool Abort, bool& Done, bool&, bool& Result) {
    std::lock_guard g(state->Lock);
    if (Abort && !state->Finished) state->Error = "HTTP request abort";
    Done = state->Finished || Abort || !state->Error.empty();
    Result = state->Error.empty() && state->Finished;
  });
  std::lock_guard g(state->Lock);
  if (!ok) {
    const std::string error = !state->Error.empty() ? state->Error : "HTTP request timeout";
    throw NyException("Http error:\r\n" + error);
  }
  return state->Body;
}

std::string nyHttpRequest(const std::string& URL, TStrings* Values, int Timeout) {
  return nyHttpRequestC(URL, Values, Timeout, "", "");
}

void RegisterHttpRequestFunctions(const TNyClassInfo& Class) {
  RegisterScriptFunction<&nyHttpRequest>(
      Class, "nyHttpRequest", "function nyHttpRequest(const URL: String; const Values: TStrings; Timeout: Integer): String;");
  RegisterScriptFunction<&nyHttpRequestC>(Class, "nyHttpRequestC",
                                          "function nyHttpRequestC(const URL: String; const Values: TStrings; Timeout: "
                                          "Integer; const Handler,ContextString: String): String;");
}

}  // namespace ny
