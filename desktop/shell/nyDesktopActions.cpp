// The rules of the desktop window's built-in actions (see nyDesktopActions.h).
#include "desktop/shell/nyDesktopActions.h"

#include <algorithm>

#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "platform/core/FileSystem.h"

namespace ny {

// Example: LastTrafficTotal 100, total 150: the rise of 50 sets LinkBlink to 10. Each tick then
// moves LinkState through 2, 3, 4, 5, 2 …, and once LinkBlink reaches 0 it keeps its last value.
void TNyLinkIndicator::Step(const TNyAffinityState* S) {
  if (!S || !S->Exists || !S->Active) {
    LinkState = 0;
    return;
  }
  if (!S->Connected) {
    LinkState = 1;
    return;
  }
  // 64 bits: two 32-bit counters never overflow the sum.
  const std::uint64_t total = S->TxBytes + S->RxBytes;
  if (total != LastTrafficTotal) {
    // A smaller total (a new connection, a counter that wrapped) is a small
    // change.
    if (total > LastTrafficTotal && total - LastTrafficTotal >= 10)
      LinkBlink = 10;
    else if (LinkBlink < 2)
      LinkBlink = 2;
    LastTrafficTotal = total;
  }
  if (LinkBlink > 0) {
    --LinkBlink;
    ++LinkState;
    // Coming from 0 or 1 it jumps to 2; 6 wraps back to 2.
    if (LinkState >= 6 || LinkState < 2) LinkState = 2;
  }
}

// "150" gives 100, "-5" gives 0, and text that is not a number gives 100.
int ProgressPercent(const std::string& Text) { return std::clamp(nyToInteger(Text, 100), 0, 100); }

std::uint32_t ProgressColor(int Percent) {
  // Percent 50: g = 127, red 128, so 0x807F00.
  const std::uint32_t g = static_cast<std::uint32_t>(std::clamp(Percent, 0, 100)) * 255 / 100;
  return ((255 - g) << 16) | (g << 8);
}

std::string DesktopCaptionFor(const std::string& Caption, const TNyAffinityState& State, std::string& Title) {
  Title.clear();
  // Cutting at the first " - " lets a caption that already carries a login suffix be rebuilt
  // without doubling it: "A - B (x@y)" gives base "A".
  const std::size_t cut = Caption.find(" - ");
  const std::string base = cut == std::string::npos ? Caption : Caption.substr(0, cut);
  if (!State.Exists || !State.Authenticated) return base;
  Title = State.LoginName + ": " + base;
  return base + " - " + State.FullName + " (" + State.LoginName + "@" + State.Server + ")";
}

namespace {
// Names that would carry a secret are never shown, whatever a server sends.
bool SecretKeyword(const std::string& Name) {
  // Case is ignored, so "Password2" and "HESLO" are hidden too.
  const std::string n = nyLowerCase(Name);
  return n == "token" || n.find("password") != std::string::npos || n.find("heslo") != std::string::npos;
}
}  // namespace

std::string RightsText(const TNyAffinityState& State) {
  std::string text;
  for (const TNyAffinityKeyword& k : State.Keywords) {
    if (SecretKeyword(k.Name)) continue;
    text += "\n";
    if (!k.Comment.empty()) text += k.Comment + "/";
    text += k.Name + "=" + k.Value;
  }
  return text;
}

// Cuts bytes, not characters.
std::string TrayTip(const std::string& Title) { return Title.substr(0, std::min<std::size_t>(Title.size(), 62)); }

// Example: '1' after a long pause starts Buffer "1", '2' 10 ms later makes "12", and '\r' 10 ms
// after that answers true.
bool TNyBarcodeReader::Key(char Ch, std::uint32_t Time) {
  const bool enter = Ch == '\r';
  const bool digit = Ch >= '0' && Ch <= '9';
  bool done = false;
  if (!enter && !digit) {
    Buffer.clear();
  } else if (Time - LastKeyTime >= 30) {
    // A slow key starts a new code; an Enter is no part of one.
    Buffer = digit ? std::string(1, Ch) : std::string();
  } else if (enter) {
    done = !Buffer.empty();
  } else {
    Buffer += Ch;
  }
  LastKeyTime = Time;
  return done;
}

// Gives '' when neither XDG_CONFIG_HOME nor HOME is an absolute path, or when the folder is
// refused as not private.
std::string DebugRequestFile() {
  std::string base = FsGetEnv("XDG_CONFIG_HOME");
  if (base.empty() || base[0] != '/') {
    const std::string home = FsGetEnv("HOME");
    if (home.empty() || home[0] != '/') return {};
    base = home + "/.config";
  }
  // The parent folder is made first so FsPrivateDir can create raZorure inside it.
  FsMakeDirs(base);
  const std::string dir = base + "/raZorure";
  if (!FsPrivateDir(dir, FsUserId()).empty()) return {};
  return dir + "/debugrequest.xml";
}

std::string DefaultDebugRequest() {
  return "<test-request>\n  <affinity>default</affinity>\n  <caption>Test request</caption>\n"
         "  <job _select=\"system.version\"/>\n</test-request>\n";
}

}  // namespace ny
