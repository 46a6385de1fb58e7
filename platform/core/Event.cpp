/*
 * Keeps the one script event host in an atomic pointer and gives each refused event call the text
 * its EInvalidOperation carries.
 */
#include "platform/core/Event.h"

#include <atomic>

namespace ny {

namespace {
std::atomic<ScriptEventHost*> gHost{nullptr};
}

// The release store pairs with the acquire load below, so a thread that reads the host also sees
// it fully built.
void SetScriptEventHost(ScriptEventHost* Host) { gHost.store(Host, std::memory_order_release); }
ScriptEventHost* GetScriptEventHost() { return gHost.load(std::memory_order_acquire); }

const char* EventCallStatusText(EventCallStatus S) {
  switch (S) {
    case EventCallStatus::Called: return "";
    case EventCallStatus::Unassigned: return "Event handler not assigned";
    case EventCallStatus::TargetGone: return "Event handler's object no longer exists";
    case EventCallStatus::WrongThread: return "Script event handler called from another thread";
    case EventCallStatus::NoHost: return "No script engine registered";
  }
  return "";
}

}  // namespace ny
