// The reading of arbitrary hello and authentication replies of a data-server
// login: whatever the server answers, nothing crashes, a hello succeeds only
// with both a token and a challenge, and a successful login leaves the
// keywords readable.
//
// Input: the hello reply's XML text, a NUL byte, the authentication reply's.
#include <cstddef>
#include <cstdint>
#include <string>

#include "comms/nyAffinities.h"
#include "common/nyCommonTrace.h"
#include "documents/nyDocuments.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/ui/UiFakes.h"

namespace {

// Answers every question No.
class NoDialogs final : public ny::IDialogs {
 public:
  ny::DialogAnswer show(const ny::DialogRequest&) override { return {ny::mrNo, ""}; }
};

struct Fixture {
  ny::HeadlessLoop Loop;
  NoDialogs Dialogs;
  ny::UiServices Ui;
  Fixture() {
    ny::SetMainEventLoop(&Loop);
    ny::SetTraceOutputHook([](const std::string&, int) {});
    Ui.Dialogs = &Dialogs;
    static ny::ScopedUiServices scoped(Ui);
  }
};

bool Load(ny::TNyDocument* D, const std::string& Text) {
  try {
    D->SetXmlString(Text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static Fixture* f = new Fixture;
  (void)f;
  const std::string in(reinterpret_cast<const char*>(Data), Size);
  const auto cut = in.find('\0');
  const std::string hello = in.substr(0, cut), auth = cut == std::string::npos ? std::string() : in.substr(cut + 1);
  auto* a = new ny::TNyAffinity(ny::NyUnownedOwner);
  auto* d = new ny::TNyDocument(ny::NyUnownedOwner);
  std::string challenge, token;
  if (Load(d, hello)) {
    const bool ok = ny::AffinityReadHello(a, d, challenge, token);
    if (ok && (challenge.empty() || token.empty())) std::abort();
  }
  if (Load(d, auth) && ny::AffinityAcceptReply(a, d, "h1")) {
    for (const auto& [k, v] : a->Keywords()) (void)(k.size() + v.size());
  }
  ny::TObject::Free(d);
  ny::TObject::Free(a);
  return 0;
}
