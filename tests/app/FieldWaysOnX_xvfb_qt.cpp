// Every way out of a form field, with every answer its checks and handlers
// give, in the program itself on a real X server. The package in
// tests/app/data/fields (a desktop with a docked card, the card as a form
// dialog, a menu with "Konec", a command, a command that shows a message
// box) runs in the program, driven with real keys and clicks from xdotool,
// with a window manager (icewm) and without one. One table crosses the ways
// out (Tab, Shift+Tab, a click into another field or outside every field, a
// view command, a desktop command, a command that shows a modal box, hiding
// the window, the type editor's answers, the dialog's OK, Storno, Apply and
// Revert, closing the view, ending the program by its menu, its close box
// and SIGTERM) with the answers (the value passes, a check refuses, the
// deactivation refuses, a check or the deactivation or the change handler
// raises, the document refuses the text (a pasted control character), a
// click is refused). Each cell is checked from the package's own
// trace lines ("pole Karta: leave name Novak T" …): which handlers ran, in
// order, each once; what the data holds; which field the view calls current
// and that the next key typed lands in it; which windows are open. The cells
// of the card share one run of the program (the command socket puts the
// data back between them); each way that ends the program has a run of its
// own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/SocketsLocal.h"
#include "tests/support/XvfbShot.h"
#include "tests/support/XvfbWindowManager.h"

#ifdef NY_RAZORURE
namespace ny::test {
namespace {

namespace fs = std::filesystem;

void Sleep(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

// Runs Done every 50 ms until it holds or Ms pass.
bool Until(const std::function<bool()>& Done, int Ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return Done();
    Sleep(50);
  }
  return true;
}

int X(const std::string& Args) { return std::system(("xdotool " + Args + " >/dev/null 2>&1").c_str()); }

std::string Join(const std::vector<std::string>& Lines) {
  std::string s;
  for (const std::string& l : Lines) s += "\n    " + l;
  return s;
}

// The program running the package, its trace and its command socket.
class Package {
 public:
  // Document: the package's desktop document that the program runs, then
  // its further arguments; Folder: the package's folder in the tests' data.
  Package(const std::string& Name, bool Wm, const std::string& Document = "desktop.xml",
          const std::vector<std::string>& More = {}, const std::string& Folder = "fields")
      : Name_(Name), Folder_(Folder), Wm_(Wm), Document_(Document), More_(More) {
    Work_ = fs::temp_directory_path() / ("nyfields-" + std::to_string(::getpid()) + "-" + Name);
    fs::remove_all(Work_);
    fs::create_directories(Work_ / "trace");
    fs::create_directories(Work_ / "runtime");
    fs::permissions(Work_ / "runtime", fs::perms::owner_all);
  }
  ~Package() {
    Kill();
    fs::remove_all(Work_);
  }
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // Starts the program and waits for the card and the window; '' when it
  // runs, else what went wrong.
  std::string Start() {
    const std::string folder = std::string(NY_TEST_DATA) + "/" + Folder_ + "/";
    std::vector<std::string> args = {NY_RAZORURE, "-Dfile:" + folder + Document_,
                                     "-X" + (Work_ / "trace").string(), "-@" + Service(), folder};
    args.insert(args.end(), More_.begin(), More_.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "XDG_RUNTIME_DIR" && name != "XDG_CONFIG_HOME" && name != "XDG_DATA_HOME" && name != "LC_ALL" &&
          name != "ASAN_OPTIONS")
        env.push_back(entry);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The browser engine keeps some of its objects until the end, and frees
    // some through a base without a virtual destructor (a page closed with
    // its dialog): neither is the program's (the offscreen tiers check its
    // leaks).
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0:new_delete_type_mismatch=0");
    env.push_back("XDG_RUNTIME_DIR=" + (Work_ / "runtime").string());
    env.push_back("XDG_CONFIG_HOME=" + (Work_ / "config").string());
    env.push_back("XDG_DATA_HOME=" + (Work_ / "data").string());
    // Captions in a UTF-8 locale, as in a person's session.
    env.push_back("LC_ALL=C.UTF-8");
    if (!std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) env.push_back("QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu");
    if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
      env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = (Work_ / "window.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&Pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) Pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (Pid_ <= 0) return "the program did not start";
    // A loaded machine starts the sanitizer build slowly.
    if (!Until([&] { return Has("desktop: open") && !Window().empty(); }, 120000))
      return "no card or no window: " + Output();
    // The card starts in its first field.
    if (!Until([&] { return Has("Karta: enter name"); }, 30000)) return "the card entered no field";
    Quiet(500);
    return {};
  }

  std::string Service() const { return "nyfields" + std::to_string(::getpid()) + Name_; }
  std::string PidText() const { return std::to_string(Pid_); }
  bool Wm() const { return Wm_; }

  // The main window's X id ('' while none is shown).
  std::string Window() {
    std::string id = ShellOutput("xdotool search --onlyvisible --name '^Pole$' 2>/dev/null");
    if (const std::size_t end = id.find('\n'); end != std::string::npos) id.resize(end);
    return id;
  }
  // The titles of the program's shown windows, sorted.
  std::vector<std::string> Windows() {
    std::vector<std::string> names;
    std::istringstream ids(
        ShellOutput("xdotool search --all --onlyvisible --pid " + std::to_string(Pid_) + " --name '.*' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
      std::string n = ShellOutput("xdotool getwindowname " + id + " 2>/dev/null");
      while (!n.empty() && (n.back() == '\n' || n.back() == ' ')) n.pop_back();
      if (!n.empty()) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }
  // The program's shown windows that the window system leaves unmanaged
  // (the type editor, a drop-down, a tip), their X ids sorted.
  std::vector<std::string> Popups() {
    std::vector<std::string> ids;
    std::istringstream all(
        ShellOutput("xdotool search --all --onlyvisible --pid " + std::to_string(Pid_) + " 2>/dev/null"));
    for (std::string id; std::getline(all, id);)
      if (!id.empty() &&
          ShellOutput("xwininfo -id " + id + " 2>/dev/null").find("Override Redirect State: yes") != std::string::npos)
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The package's trace lines so far ("Karta: enter name" …): the lines
  // that begin with "pole ", without it.
  std::vector<std::string> Lines() { return TraceLines(true); }
  // Every line of the trace, the package's and the program's.
  std::vector<std::string> Trace() { return TraceLines(false); }
  bool Has(const std::string& Line, std::size_t From = 0) {
    const std::vector<std::string> l = Lines();
    return std::find(l.begin() + std::min(From, l.size()), l.end(), Line) != l.end();
  }
  // A line that begins with Begin, from line From on.
  bool HasBeginning(const std::string& Begin, std::size_t From = 0) {
    const std::vector<std::string> l = Lines();
    return std::any_of(l.begin() + std::min(From, l.size()), l.end(),
                       [&](const std::string& L) { return L.starts_with(Begin); });
  }
  // Waits until no new line came for Ms (at most 10 s).
  void Quiet(int Ms) {
    std::size_t n = Lines().size();
    auto last = std::chrono::steady_clock::now();
    const auto end = last + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      Sleep(100);
      const std::size_t now = Lines().size();
      if (now != n) {
        n = now;
        last = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(Ms)) {
        return;
      }
    }
  }

  // A command to the desktop script through the command socket; true when
  // it was taken.
  bool Command(const std::string& C) {
    LocalStream s;
    const std::string path = (Work_ / "runtime" / "razorure" / Service()).string();
    if (!s.Connect(path, false)) return false;
    const std::string text = C + "\r\n";
    if (s.Send(text.data(), text.size()) != static_cast<long>(text.size())) return false;
    s.ShutdownWrite();
    s.Wait(false, 20000);
    char answer[16];
    return s.Receive(answer, sizeof answer) > 0;
  }
  // A command whose trace line begins with Begin; that line ('' when none
  // came within 15 s).
  std::string Ask(const std::string& C, const std::string& Begin) {
    const std::size_t from = Lines().size();
    if (!Command(C)) return {};
    std::string found;
    Until(
        [&] {
          const std::vector<std::string> l = Lines();
          for (std::size_t i = from; i < l.size(); ++i)
            if (l[i].starts_with(Begin)) {
              found = l[i];
              return true;
            }
          return false;
        },
        15000);
    return found;
  }

  // The program's exit status (128 + the signal's number when one ended
  // it), -1 while it runs after Ms.
  int Ended(int Ms) {
    if (Pid_ <= 0) return Status_;
    Until(
        [&] {
          int status = 0;
          if (::waitpid(Pid_, &status, WNOHANG) != Pid_) return false;
          Status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
          Pid_ = -1;
          return true;
        },
        Ms);
    return Pid_ > 0 ? -1 : Status_;
  }
  void Signal(int S) {
    if (Pid_ > 0) ::kill(Pid_, S);
  }
  void Kill() {
    if (Pid_ <= 0) return;
    ::kill(Pid_, SIGKILL);
    int status;
    ::waitpid(Pid_, &status, 0);
    Pid_ = -1;
  }
  std::string Output() {
    std::ifstream in(Work_ / "window.log");
    std::stringstream s;
    s << in.rdbuf();
    std::string t = s.str();
    return t.size() > 3000 ? t.substr(t.size() - 3000) : t;
  }

 private:
  std::vector<std::string> TraceLines(bool Package) {
    std::vector<std::string> lines;
    for (const auto& f : fs::directory_iterator(Work_ / "trace")) {
      std::ifstream in(f.path());
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Whole lines only: the trace may be in the middle of a write.
      std::size_t at = 0;
      for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "16, 22:03:17.813:   text": the text after the time, its nesting
        // left out.
        std::size_t t = line.find(": ");
        t = t == std::string::npos ? 0 : line.find_first_not_of(' ', t + 1);
        const std::string body = t == std::string::npos ? std::string() : line.substr(t);
        if (!Package) lines.push_back(body);
        else if (body.starts_with("pole ")) lines.push_back(body.substr(5));
      }
    }
    return lines;
  }

  std::string Name_;
  std::string Folder_;
  bool Wm_;
  std::string Document_;
  std::vector<std::string> More_;
  fs::path Work_;
  pid_t Pid_ = -1;
  int Status_ = -1;
};

// Alt+Down opens the current field's type editor, then Keys go to it. The
// editor (a window of its own, unmanaged) comes up later on a loaded
// machine: the keys once it is shown, or they land in the page and the
// editor stays open.
void InTypeEditor(Package& P, const std::string& Keys) {
  const std::vector<std::string> before = P.Popups();
  X("key alt+Down");
  EXPECT_TRUE(Until(
      [&] {
        const std::vector<std::string> now = P.Popups();
        return std::any_of(now.begin(), now.end(), [&](const std::string& W) {
          return std::find(before.begin(), before.end(), W) == before.end();
        });
      },
      10000))
      << "the type editor did not come up";
  Sleep(300);
  X("key --delay 150 " + Keys);
}

// Where the card's page lies on the screen: found once by moving the
// mouse and asking the package which element is under it (the fonts decide
// how high the bars above the page are). Page coordinates of the fields
// are fixed by the package's style sheet.
struct PageGeometry {
  int Left = 0, Top = 0;  // the page's origin relative to the main window's
  bool Known = false;
};

struct Point {
  int X = 0, Y = 0;
};

// Whether a window titled exactly Title is shown now.
bool Shown(const std::string& Title) {
  return !ShellOutput("xdotool search --onlyvisible --name '^" + Title + "$' 2>/dev/null").empty();
}

// The main window's origin on the screen.
Point WindowOrigin(const std::string& Window) {
  const std::string g = ShellOutput("xdotool getwindowgeometry " + Window + " 2>/dev/null");
  Point p;
  if (const std::size_t at = g.find("Position: "); at != std::string::npos)
    std::sscanf(g.c_str() + at + 10, "%d,%d", &p.X, &p.Y);
  return p;
}

// The answers of the table. The card's fields: "name" (the deactivation
// refuses "stop" and raises for "raise", the change handler raises for
// "crash"), "num" (a whole number), "bum" (a check function that raises
// for "boom"), "d" and "paid" (dates), "unit" (a value list with a values
// check), "lock" (a check box whose clicks are refused), "memo".
enum class Way {
  Tab,
  ShiftTab,
  ClickField,    // a click into "memo"
  ClickOutside,  // a click on the page's text beside the fields
  ViewCommand,   // F5: the card's "Razítko"
  DesktopCommand,  // Ctrl+K: the desktop's "Poznámka"
  ModalBox,      // Ctrl+M: the desktop's command that shows a message box, closed by Enter
  Hide,          // the tool bar's "Skrýt" (by its shortcut Ctrl+H), then the window comes back
  CloseView,     // Ctrl+F4; a question is answered Yes
  CloseViewNo,   // Ctrl+F4; a question is answered No
  ScriptClose,   // F6: the card's command that runs Self.Close
  EditorOk,      // Alt+Down, then Enter
  EditorEsc,     // Alt+Down, then Esc
  EditorNext,    // Alt+Down, then Tab
  EditorPrior,   // Alt+Down, then Shift+Tab
  ClickBox,      // a click on the check box "lock"
  ClickRadio,    // a click on the radio button "pick"
  SpaceBox,      // Space on the check box "lock"
  DialogOk,      // in the card's dialog: OK (its tool button's shortcut Ctrl+Enter)
  DialogStorno,  // Storno (Ctrl+Q)
  DialogApply,   // Použít (Ctrl+U), then OK
  DialogRevert,  // Vrátit (Ctrl+R), then OK
  // ---- Windows left behind, hidden or run twice.
  DialogScriptClose,  // in the dialog: F6, its command that runs Self.Close
  DialogCloseView,    // in the dialog: Ctrl+F4, the view's close
  OpenShortcut,   // Ctrl+O, the desktop's command that docks a second card, pressed again and again
  WaitThenRaise,  // Ctrl+W: the wait window, then an error box, closed by Enter
};

// The ways run in the card's dialog.
bool InDialog(Way W) { return W >= Way::DialogOk && W <= Way::DialogCloseView; }

// How many times the shortcut row presses its key.
constexpr int kShortcutPresses = 8;

struct Cell {
  const char* Name;
  const char* Field;  // where the cell starts ("lock": the check box)
  const char* Typed;  // typed over the field's text; nullptr: nothing
  Way How;
  std::vector<std::string> Trace;  // the handlers' lines after the way
  // The field the view calls current afterwards, where the next key lands
  // ("" none, nullptr: not looked at, the view is gone).
  const char* Current;
  // The card's data afterwards: "name num bum d paid unit lock pick".
  const char* Data;
  // Its message line, its lines joined by " / " (nullptr: not looked at).
  const char* Message;
  bool WithoutWm = false;  // also run without a window manager
  bool Asks = false;      // the close asks whether the refused value may go
};

constexpr const char* kFresh = "Jan 30 old 20250115 20250201 kusy 0 0";

// NY_FIELD_CELLS ("a|b"): only the cells whose names hold one of those
// texts run (a tool for looking at some ways by hand).
bool Chosen(const std::string& Name) {
  const char* only = std::getenv("NY_FIELD_CELLS");
  if (!only || !*only) return true;
  std::istringstream parts(only);
  for (std::string part; std::getline(parts, part, '|');)
    if (!part.empty() && Name.find(part) != std::string::npos) return true;
  return false;
}

struct FieldWaysOnX : ::testing::Test {
  static PageGeometry& Geometry() {
    static PageGeometry g;
    return g;
  }

  // The screen point of a page point of the card.
  Point At(Package& P, int PageX, int PageY) {
    const Point o = WindowOrigin(P.Window());
    return {o.X + Geometry().Left + PageX, o.Y + Geometry().Top + PageY};
  }
  void Click(Package& P, int PageX, int PageY) {
    const Point s = At(P, PageX, PageY);
    X("mousemove " + std::to_string(s.X) + " " + std::to_string(s.Y));
    Sleep(150);
    X("click 1");
  }
  std::string Under(Package& P, int X0, int Y0) {
    X("mousemove " + std::to_string(X0) + " " + std::to_string(Y0));
    Sleep(100);
    const std::string l = P.Ask("under", "desktop: under");
    return l.size() > 15 ? l.substr(15) : std::string();
  }
  // Finds the page's origin: the top edge of "name" (page y 10) below the
  // window's origin, then the left edge of "name" (page x 130).
  bool Measure(Package& P) {
    if (Geometry().Known) return true;
    const Point o = WindowOrigin(P.Window());
    const int x = o.X + 250;
    int y = -1;
    for (int dy = 20; dy < 500 && y < 0; dy += 10)
      if (Under(P, x, o.Y + dy) == "name") y = o.Y + dy;
    if (y < 0) return false;
    while (Under(P, x, y - 2) == "name") y -= 2;
    int left = x;
    for (; left > o.X && Under(P, left - 10, y + 4) == "name"; left -= 10) {
    }
    while (Under(P, left - 2, y + 4) == "name") left -= 2;
    Geometry() = {left - o.X - 130, y - o.Y - 10, true};
    return true;
  }

  // The keyboard to the main window. Without a window manager the X focus
  // goes to the root window first: the window is told it has the focus
  // anew (a window can hold the X focus without the toolkit calling it
  // active, and shortcuts act only in an active window).
  void Focus(Package& P) {
    const std::string w = P.Window();
    if (P.Wm()) {
      X("windowactivate --sync " + w);
    } else {
      static const std::string root = [] {
        const std::string info = ShellOutput("xwininfo -root 2>/dev/null");
        const std::size_t at = info.find("Window id: ");
        return at == std::string::npos ? std::string() : info.substr(at + 11, info.find(' ', at + 11) - at - 11);
      }();
      if (!root.empty()) X("windowfocus " + root);
      X("windowfocus --sync " + w);
    }
    Sleep(100);
  }

  // The card's data and message, and the field it calls current.
  struct Dump {
    std::string Current, Data, Message;
  };
  Dump Read(Package& P) {
    const std::string l = P.Ask("dump", "desktop: dump ");
    Dump d;
    const std::size_t a = l.find(" | "), b = a == std::string::npos ? a : l.find(" | ", a + 3);
    if (b == std::string::npos) return d;
    d.Current = l.substr(14, a - 14);
    d.Data = l.substr(a + 3, b - a - 3);
    d.Message = l.substr(b + 3);
    return d;
  }

  // The card with fresh data and the focus in Field, ready for a cell.
  bool Prepare(Package& P, const Cell& C) {
    P.Command("fresh");
    P.Quiet(300);
    Focus(P);
    bool there = Read(P).Current == C.Field;
    for (int attempt = 0; attempt < 3 && !there; ++attempt) {
      const std::size_t from = P.Lines().size();
      P.Command(std::string("focus ") + C.Field);
      there = Until([&] { return P.Has(std::string("Karta: enter ") + C.Field, from); }, 3000) ||
              Read(P).Current == C.Field;
    }
    if (!there) return false;
    if (C.Typed && Pasted(C.Typed)) {
      // No key press is told for a paste: the card's field is asked.
      TypeInto(C.Typed);
      if (!Until([&] { return P.Ask("value", "desktop: value ") == std::string("desktop: value ") + C.Typed; },
                 10000))
        return false;
    } else if (C.Typed) {
      TypeInto(C.Typed);
      const std::string last =
          std::string("Karta: key ") + C.Field + " " + C.Field + " " + C.Typed[std::strlen(C.Typed) - 1];
      if (!Until([&] { return P.Has(last); }, 10000)) return false;
    }
    P.Quiet(300);
    return true;
  }

  // A text with a character no key types (a control character) is pasted.
  static bool Pasted(const std::string& Text) {
    return std::any_of(Text.begin(), Text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  }
  // Replaces the text of the field that has the focus with Text: typed, or
  // put on the clipboard and pasted.
  static void TypeInto(const std::string& Text) {
    X("key ctrl+a");
    if (!Pasted(Text)) {
      X("type --delay 40 '" + Text + "'");
      return;
    }
    std::string octal;
    for (const char c : Text) {
      char code[8];
      std::snprintf(code, sizeof code, "\\%03o", static_cast<unsigned char>(c));
      octal += code;
    }
    std::system(("printf '" + octal + "' | xclip -selection clipboard -i >/dev/null 2>&1").c_str());
    X("key ctrl+v");
  }

  // Opens the card's dialog (it starts in "name") and types into Field.
  bool PrepareDialog(Package& P, const Cell& C) {
    Focus(P);
    const std::size_t from = P.Lines().size();
    X("key ctrl+d");
    if (!Until([&] { return P.Has("Dialog: enter name", from); }, 20000)) return false;
    P.Quiet(400);
    // Tab on to the cell's field.
    for (int tabs = 0; std::string(C.Field) != "name"; ++tabs) {
      const std::size_t at = P.Lines().size();
      X("key Tab");
      if (!Until([&] { return P.HasBeginning("Dialog: enter ", at); }, 10000) || tabs > 6) return false;
      P.Quiet(300);
      if (P.Has(std::string("Dialog: enter ") + C.Field, at)) break;
    }
    if (C.Typed) TypeInto(C.Typed);
    P.Quiet(600);
    return true;
  }

  // Waits for a window titled Title and presses Key in it.
  bool Answer(const std::string& Title, const std::string& Key) {
    std::string id;
    if (!Until(
            [&] {
              id = XvfbFindWindow(Title);
              return !id.empty();
            },
            15000))
      return false;
    Sleep(300);
    X("key " + Key);
    return true;
  }

  void Run(Package& P, const Cell& C) {
    switch (C.How) {
      case Way::Tab: X("key Tab"); break;
      case Way::ShiftTab: X("key shift+Tab"); break;
      case Way::ClickField: Click(P, 250, 300); break;
      case Way::ClickOutside: Click(P, 200, 410); break;
      case Way::ViewCommand: X("key F5"); break;
      case Way::DesktopCommand: X("key ctrl+k"); break;
      case Way::ModalBox: {
        const std::size_t from = P.Lines().size();
        X("key ctrl+m");
        EXPECT_TRUE(Until([&] { return P.Has("desktop: box", from); }, 10000)) << "no message box";
        // The box comes up after its line in the trace (later on a loaded
        // machine): Enter once it is shown and has had time to take the
        // keyboard.
        EXPECT_TRUE(Until([] { return Shown("Informace"); }, 10000)) << "the box did not come up";
        Sleep(800);
        X("key Return");
        break;
      }
      case Way::Hide:
        X("key ctrl+h");
        EXPECT_TRUE(Until([&] { return P.Window().empty(); }, 10000)) << "the window did not hide";
        Sleep(500);
        P.Command("show");
        Until([&] { return !P.Window().empty(); }, 10000);
        Sleep(300);
        Focus(P);
        break;
      case Way::CloseView:
      case Way::CloseViewNo:
        X("key ctrl+F4");
        // The question about a refused value (the card's caption), when
        // it comes.
        if (C.Asks) {
          EXPECT_TRUE(Answer("Karta", C.How == Way::CloseView ? "Return" : "Escape")) << "no question";
        }
        break;
      case Way::ScriptClose: X("key F6"); break;
      case Way::EditorOk:
      case Way::EditorEsc:
      case Way::EditorNext:
      case Way::EditorPrior: {
        const char* key = C.How == Way::EditorOk    ? "Return"
                          : C.How == Way::EditorEsc ? "Escape"
                          : C.How == Way::EditorNext ? "Tab"
                                                     : "shift+Tab";
        InTypeEditor(P, key);
        break;
      }
      case Way::ClickBox: Click(P, 141, 225); break;
      case Way::ClickRadio: Click(P, 141, 357); break;
      case Way::SpaceBox: X("key space"); break;
      case Way::DialogOk: X("key ctrl+Return"); break;
      case Way::DialogStorno: X("key ctrl+q"); break;
      case Way::DialogApply:
        X("key ctrl+u");
        Sleep(800);
        X("key ctrl+Return");
        break;
      case Way::DialogRevert:
        X("key ctrl+r");
        Sleep(800);
        X("key ctrl+Return");
        break;
      case Way::DialogScriptClose: X("key F6"); break;
      case Way::DialogCloseView: X("key ctrl+F4"); break;
      case Way::OpenShortcut:
        // Each press once the card's field has the keyboard; the second card
        // goes before the next.
        for (int n = 1; n <= kShortcutPresses; ++n) {
          const std::size_t at = P.Lines().size();
          X("key ctrl+o");
          EXPECT_TRUE(Until([&] { return P.Has("Druha: open", at); }, 30000)) << "press " << n << Join(P.Lines());
          P.Quiet(1500);
          P.Command("drop");
          EXPECT_TRUE(Until([&] { return P.Has("desktop: dropped", at); }, 10000));
          P.Quiet(500);
          if (n < kShortcutPresses) {
            EXPECT_TRUE(Prepare(P, C)) << "press " << n << Join(P.Lines());
          }
        }
        break;
      case Way::WaitThenRaise: {
        const std::size_t at = P.Lines().size();
        const std::vector<std::string> before = Ids(P);
        X("key ctrl+w");
        EXPECT_TRUE(Until([&] { return P.Has("desktop: wait over", at); }, 20000)) << "no wait";
        // The error box: a window of the program's that was not there (the
        // wait window is gone by then).
        Sleep(500);
        std::string box;
        EXPECT_TRUE(Until(
            [&] {
              for (const std::string& id : Ids(P))
                if (std::find(before.begin(), before.end(), id) == before.end()) box = id;
              return !box.empty();
            },
            15000))
            << "no error box";
        Sleep(800);
        X("key Return");
        EXPECT_TRUE(Until([&] { return Ids(P) == before; }, 10000)) << "the error box stayed";
        break;
      }
    }
  }

  // The handlers' lines of a cell: the keys typed and the resizes left out.
  static std::vector<std::string> Handlers(const std::vector<std::string>& Lines, std::size_t From) {
    std::vector<std::string> h;
    for (std::size_t i = From; i < Lines.size(); ++i) {
      const std::string& l = Lines[i];
      if (l.find(": key ") != std::string::npos || l.ends_with(": resize") || l.starts_with("desktop: under") ||
          l.starts_with("desktop: dump"))
        continue;
      h.push_back(l);
    }
    return h;
  }

  // The X ids of the program's shown windows that have a name, sorted.
  static std::vector<std::string> Ids(Package& P) {
    std::vector<std::string> ids;
    std::istringstream all(ShellOutput("xdotool search --all --onlyvisible --pid " + P.PidText() + " --name '.+' 2>/dev/null"));
    for (std::string id; std::getline(all, id);)
      if (!id.empty()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // One cell in a running program.
  void Check(Package& P, const Cell& C) {
    SCOPED_TRACE(std::string(C.Name) + (P.Wm() ? " (icewm)" : " (no window manager)"));
    const bool dialog = InDialog(C.How);
    ASSERT_TRUE(dialog ? PrepareDialog(P, C) : Prepare(P, C)) << Join(P.Lines());
    const std::size_t from = P.Lines().size();
    Run(P, C);
    Sleep(300);
    P.Quiet(700);
    std::vector<std::string> handlers = Handlers(P.Lines(), from);
    // The shortcut row counts the command's runs.
    if (C.How == Way::OpenShortcut)
      std::erase_if(handlers, [](const std::string& L) { return !L.starts_with("desktop: druha "); });
    EXPECT_EQ(handlers, C.Trace) << "the whole trace:" << Join(P.Lines());
    if (dialog) {
      // A dialog that stayed open: the next key lands in its field; then it
      // is closed for the next cell. A dialog that closed: nothing to probe.
      if (Shown("Dialog")) {
        const std::size_t before = P.Lines().size();
        X("key q");
        if (C.Current) {
          const std::string want = std::string("Dialog: key ") + C.Current + " " + C.Current + " q";
          EXPECT_TRUE(Until([&] { return P.Has(want, before); }, 5000)) << want << Join(P.Lines());
        }
        X("key ctrl+q");
        Until([&] { return !Shown("Dialog"); }, 10000);
        P.Quiet(400);
      }
      EXPECT_EQ(P.Windows(), std::vector<std::string>{"Pole"}) << "no window comes back by itself";
      return;
    }
    if (C.How == Way::CloseView || C.How == Way::ScriptClose) {
      if (P.Has("Karta: close", from)) {
        P.Command("reopen");
        Until([&] { return P.Has("Karta: open", from); }, 20000);
        P.Quiet(400);
      }
    }
    EXPECT_EQ(P.Windows(), std::vector<std::string>{"Pole"}) << "no window comes back by itself";
    // After a modal window of the program closed, the program gives its
    // window the keyboard back itself.
    const bool modalClosed = C.How == Way::ModalBox || C.How == Way::CloseViewNo || C.How == Way::WaitThenRaise;
    if (C.Current) {
      // The next key lands in the field the view calls current.
      const std::size_t before = P.Lines().size();
      if (!modalClosed) Focus(P);
      X("key q");
      const std::string want = std::string("Karta: key ") + C.Current + " " + C.Current + " q";
      if (*C.Current) {
        EXPECT_TRUE(Until([&] { return P.Has(want, before); }, 5000)) << want << Join(P.Lines());
      } else {
        Sleep(800);
      }
    }
    const Dump d = Read(P);
    if (C.Current) {
      EXPECT_EQ(d.Current, C.Current);
    }
    if (C.Data) {
      EXPECT_EQ(d.Data, C.Data);
    }
    if (C.Message) {
      const std::string want = C.Message;
      if (want.ends_with("(")) EXPECT_EQ(d.Message.substr(0, want.size()), want);
      else EXPECT_EQ(d.Message, want);
    }
    if (modalClosed && C.Current && *C.Current) {
      // And the page tells its focus moves again: Tab leaves the field
      // through its handlers (the caret moved on alone when the window was
      // left holding the keys unactivated).
      // A passing value: after the message box the key went after the text
      // the field held, which was not entered again with its text selected
      // for replacing (a refused one is kept selected, for retyping).
      const std::size_t at = P.Lines().size();
      X("key Tab");
      std::string want = std::string("Karta: leave ") + C.Current + " ";
      if ((C.How == Way::ModalBox || C.How == Way::WaitThenRaise) && C.Typed && C.Message && !*C.Message)
        want += std::string(C.Typed) + "q ";
      EXPECT_TRUE(Until([&] { return P.HasBeginning(want, at); }, 5000)) << want << Join(P.Lines());
      P.Quiet(300);
    }
  }

  // The cells of the card, run one after another in one program.
  void Cells(bool Wm, const std::vector<Cell>& Table) {
    // The cells start once the manager manages the display: one slow to
    // come up would turn the run with one into a run without.
    std::optional<XvfbWindowManager> wm;
    if (Wm) wm.emplace();
    ASSERT_TRUE(!Wm || wm->Running()) << "icewm is missing or did not come up";
    Package p(Wm ? "wm" : "plain", Wm);
    const std::string started = p.Start();
    ASSERT_EQ(started, "");
    // A port that takes a connection and never answers (the wait window's
    // row).
    struct Silent {
      int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ~Silent() { ::close(Fd); }
    } silent;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t addrLen = sizeof addr;
    ASSERT_EQ(::bind(silent.Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(silent.Fd, 16), 0);
    ASSERT_EQ(::getsockname(silent.Fd, reinterpret_cast<sockaddr*>(&addr), &addrLen), 0);
    p.Command("port " + std::to_string(ntohs(addr.sin_port)));
    // The started window has the keyboard without being given it, and its
    // page tells focus moves: Tab leaves the card's first field.
    EXPECT_TRUE(Until([&] { return p.Has("Karta: enter name"); }, 30000)) << Join(p.Lines());
    p.Quiet(500);
    const std::size_t at = p.Lines().size();
    X("key Tab");
    EXPECT_TRUE(Until([&] { return p.HasBeginning("Karta: leave name ", at); }, 5000)) << Join(p.Lines());
    Focus(p);
    ASSERT_TRUE(Measure(p)) << "the card's page was not found on the screen";
    // NY_FIELD_SHOW: each cell's time and the program's trace after it.
    const bool show = std::getenv("NY_FIELD_SHOW") != nullptr;
    for (const Cell& c : Table) {
      if (!(Wm || c.WithoutWm) || !Chosen(c.Name)) continue;
      const auto start = std::chrono::steady_clock::now();
      Check(p, c);
      if (!show) continue;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      const std::vector<std::string> t = p.Trace();
      std::printf("%s: %lld ms%s\n", c.Name, static_cast<long long>(ms.count()),
                  Join(std::vector<std::string>(t.end() - std::min<std::size_t>(40, t.size()), t.end())).c_str());
    }
    p.Command("mark done");
  }
};

// Messages as the card's message line shows them (Windows-1250), its lines
// joined by " / ": an exception's own text first, then where it was raised
// (the row and column, which move with the package's script, are left out:
// a message is compared up to its end or to the "(" after the script's name).
const char* const kNotWhole = "Nen\xED cel\xE9 \xE8\xEDslo";
const char* const kBumRaised = "Kontrola vybuchla / CheckBum: program Karta(";
// A text with a control character, which no document holds (pasted), and
// the document's refusal.
const char* const kControl = "A\x01" "B";
const char* const kNoControl =
    "Cannot write character #1 to the text of element /data/name: a document holds no control character other "
    "than tab, line feed and carriage return";

// The cells of the card. Cells that run the same steps of the field's one
// leave share a row: Tab, Shift+Tab, a click and a click outside differ only
// in where the focus goes, so Tab takes every answer and the others the
// answers that move the focus differently (a refusal, a raise); the view's
// command, the desktop's command (their tool buttons run the same action
// as their shortcuts) and hiding the window are one write-back, each with
// a passing and a refused value; the type editor's answers each once; the
// dialog's OK, Storno, Apply and Revert with the answers that end or keep
// it. Without a window manager run the cells where the focus moves between
// windows or fields differently (Both); the window is not hidden there (no
// tray to bring it back from).
std::vector<Cell> CardCells() {
  constexpr bool Both = true;
  return {
      // ---- Tab crossed with every answer.
      {"Tab, the value passes", "name", "Novak", Way::Tab,
       {"Karta: leave name Novak T", "Karta: changed name Novak Jan", "Karta: enter num"}, "num",
       "Novak 30 old 20250115 20250201 kusy 0 0", ""},
      {"Tab, the type's check refuses", "num", "abc", Way::Tab, {"Karta: leave num abc F"}, "num", kFresh,
       kNotWhole},
      {"Tab, the deactivation refuses", "name", "stop", Way::Tab, {"Karta: leave name stop T"}, "name", kFresh, ""},
      {"Tab, a check function raises", "bum", "boom", Way::Tab, {"Karta: check bum boom", "Karta: leave bum boom F"},
       "bum", kFresh, kBumRaised, Both},
      {"Tab, the deactivation raises", "name", "raise", Way::Tab, {"Karta: leave name raise T"}, "name", kFresh,
       "Deaktivace selhala / On_Form_FieldDeactivate: program Karta("},
      {"Tab, the change handler raises: stored, its message shown", "name", "crash", Way::Tab,
       {"Karta: leave name crash T", "Karta: changed name crash Jan", "Karta: enter num"}, "num",
       "crash 30 old 20250115 20250201 kusy 0 0", "Zmena selhala / On_Form_FieldChanged: program Karta("},
      {"Tab through a value list nobody touched: no change", "unit", nullptr, Way::Tab,
       {"Karta: leave unit kusy T", "Karta: enter lock"}, "lock", kFresh, ""},
      {"Tab with a character the document cannot hold: refused, its message once", "name", kControl, Way::Tab,
       {"Karta: leave name A\x01" "B T"}, "name", kFresh, kNoControl, Both},
      // ---- The other ways of the focus.
      {"Shift+Tab, the type's check refuses", "num", "abc", Way::ShiftTab, {"Karta: leave num abc F"}, "num", kFresh,
       kNotWhole},
      {"a click into another field, the value passes", "name", "Novak", Way::ClickField,
       {"Karta: leave name Novak T", "Karta: changed name Novak Jan", "Karta: enter memo"}, "memo",
       "Novak 30 old 20250115 20250201 kusy 0 0", ""},
      {"a click into another field, a check function raises", "bum", "boom", Way::ClickField,
       {"Karta: check bum boom", "Karta: leave bum boom F"}, "bum", kFresh, kBumRaised, Both},
      {"a click outside every field, the value passes", "name", "Novak", Way::ClickOutside,
       {"Karta: leave name Novak T", "Karta: changed name Novak Jan"}, "", "Novak 30 old 20250115 20250201 kusy 0 0",
       ""},
      {"a click outside every field, the type's check refuses", "num", "abc", Way::ClickOutside,
       {"Karta: leave num abc F"}, "num", kFresh, kNotWhole, Both},
      // ---- Commands.
      {"the view's command, the value passes: written back, the field stays current", "name", "Novak",
       Way::ViewCommand, {"Karta: leave name Novak T", "Karta: changed name Novak Jan", "Karta: stamp Novak 30"},
       "name", "Novak 30 old 20250115 20250201 kusy 0 0", ""},
      {"the view's command, the type's check refuses: the command runs on the data", "num", "abc",
       Way::ViewCommand, {"Karta: leave num abc F", "Karta: stamp Jan 30"}, "num", kFresh, kNotWhole, Both},
      {"the desktop's command, a check function raises", "bum", "boom", Way::DesktopCommand,
       {"Karta: check bum boom", "Karta: leave bum boom F", "desktop: note Jan 30"}, "bum", kFresh, kBumRaised},
      {"a command that shows a message box, the value passes: one leave, the field current after", "name", "X",
       Way::ModalBox, {"Karta: leave name X T", "Karta: changed name X Jan", "desktop: box", "desktop: box closed"},
       "name", "X 30 old 20250115 20250201 kusy 0 0", "", Both},
      {"a command that shows a message box, the type's check refuses", "num", "abc", Way::ModalBox,
       {"Karta: leave num abc F", "desktop: box", "desktop: box closed"}, "num", kFresh, kNotWhole, Both},
      {"hiding the window, the value passes: written back once, the field current after", "name", "Novak",
       Way::Hide, {"Karta: leave name Novak T", "Karta: changed name Novak Jan"}, "name",
       "Novak 30 old 20250115 20250201 kusy 0 0", ""},
      // ---- The type editor.
      {"Alt+Down on a date typed wrong, then Esc: the stored date is kept", "d", "31.2.2025", Way::EditorEsc, {},
       "d", kFresh, "Chybn\xE9 datum (RRRRMMDD)", Both},
      {"Alt+Down, then Enter: the field is entered again", "d", nullptr, Way::EditorOk,
       {"Karta: leave d 20250115 T", "Karta: enter ", "Karta: enter d"}, "d", kFresh, ""},
      {"Alt+Down, then Tab (OK and next): the next field", "d", nullptr, Way::EditorNext,
       {"Karta: leave d 20250115 T", "Karta: enter paid"}, "paid", kFresh, "", Both},
      {"Alt+Down, then Shift+Tab (OK and prior): the field before", "d", nullptr, Way::EditorPrior,
       {"Karta: leave d 20250115 T", "Karta: enter bum"}, "bum", kFresh, "", Both},
      // ---- A click the script refuses.
      {"a click on a check box its On_Click refuses: the data keeps it", "name", nullptr, Way::ClickBox,
       {"Karta: leave name Jan T", "Karta: enter lock", "Karta: click lock 1"}, "lock", kFresh, "", Both},
      {"Space on a check box its On_Click refuses", "lock", nullptr, Way::SpaceBox, {"Karta: click lock 1"}, "lock",
       kFresh, ""},
      {"a click on a radio button its On_Click refuses: nothing changes", "name", nullptr, Way::ClickRadio,
       {"Karta: leave name Jan T", "Karta: enter pick", "Karta: click pick 0"}, "pick", kFresh, ""},
      // ---- The dialog (its own data: what its caller's document holds
      // after it is in the desktop's line "dialog <result> <name> <num>").
      {"OK, the value passes", "name", "Novak", Way::DialogOk,
       {"Dialog: leave name Novak T", "Dialog: changed name Novak Jan", "Dialog: enter ",
        "Dialog: closequery F 1 Novak 30", "Dialog: close", "desktop: dialog 1 Novak 30"},
       nullptr, nullptr, nullptr},
      {"OK, a check function raises: the dialog stays on the field", "bum", "boom", Way::DialogOk,
       {"Dialog: check bum boom", "Dialog: leave bum boom F"}, "bum", nullptr, nullptr},
      {"OK with a character the document cannot hold: the dialog stays on the field", "name", kControl,
       Way::DialogOk, {"Dialog: leave name A\x01" "B T"}, "name", nullptr, nullptr},
      {"Storno, a check function raises: the dialog closes without the value", "bum", "boom", Way::DialogStorno,
       {"Dialog: check bum boom", "Dialog: leave bum boom F", "Dialog: closequery T 2 Jan 30", "Dialog: close",
        "desktop: dialog 2 Jan 30"},
       nullptr, nullptr, nullptr},
      {"Apply with a refused value, then OK: each refused once, the dialog stays", "num", "abc", Way::DialogApply,
       {"Dialog: leave num abc F", "Dialog: leave num abc F"}, "num", nullptr, nullptr},
      {"Revert, then OK", "name", "Novak", Way::DialogRevert,
       {"Dialog: leave name Novak T", "Dialog: changed name Novak Jan", "Dialog: enter ",
        "Dialog: closequery F 1 Jan 30", "Dialog: close", "desktop: dialog 1 Jan 30"},
       nullptr, nullptr, nullptr},
      // ---- Closing the view.
      {"Ctrl+F4 with a refused value, No: the card stays", "num", "abc", Way::CloseViewNo,
       {"Karta: leave num abc F"}, "num", kFresh, kNotWhole, Both, true},
      {"Ctrl+F4 with a refused value, Yes: the card closes without it", "num", "abc", Way::CloseView,
       {"Karta: leave num abc F", "Karta: closequery F 0 Jan 30", "Karta: close"}, "name", kFresh, "", false, true},
      {"Ctrl+F4 with a character the document cannot hold, Yes: the card closes without it", "name", kControl,
       Way::CloseView, {"Karta: leave name A\x01" "B T", "Karta: closequery F 0 Jan 30", "Karta: close"}, "name",
       kFresh, "", false, true},
      {"Ctrl+F4, the value passes", "name", "Novak", Way::CloseView,
       {"Karta: leave name Novak T", "Karta: changed name Novak Jan", "Karta: closequery F 0 Novak 30",
        "Karta: close"},
       "name", "Novak 30 old 20250115 20250201 kusy 0 0", ""},
      {"Self.Close with a refused value: closed without it, nothing asked", "num", "abc", Way::ScriptClose,
       {"Karta: leave num abc F", "Karta: self close", "Karta: close"}, "name", kFresh, ""},
      // ---- Windows left behind, hidden or run twice.
      {"a close from inside a dialog's form (Self.Close): the dialog closes with it, 2", "name", "Novak",
       Way::DialogScriptClose,
       {"Dialog: leave name Novak T", "Dialog: changed name Novak Jan", "Dialog: self close", "Dialog: close",
        "desktop: dialog 2 Jan 30"},
       nullptr, nullptr, nullptr, Both},
      {"a close from inside a dialog's form (Ctrl+F4): asked, then the dialog closes with it, 2", "name", nullptr,
       Way::DialogCloseView,
       {"Dialog: closequery F 0 Jan 30", "Dialog: close", "desktop: dialog 2 Jan 30"}, nullptr, nullptr, nullptr,
       Both},
      {"a desktop command's shortcut in a field, its handler docks a view: once per press", "name", nullptr,
       Way::OpenShortcut,
       {"desktop: druha 1", "desktop: druha 2", "desktop: druha 3", "desktop: druha 4", "desktop: druha 5",
        "desktop: druha 6", "desktop: druha 7", "desktop: druha 8"},
       nullptr, kFresh, "", Both},
      {"a command that shows the wait window and then raises: the keyboard comes back after the error box", "name",
       "X", Way::WaitThenRaise,
       {"Karta: leave name X T", "Karta: changed name X Jan", "desktop: wait", "desktop: wait over"}, "name",
       "X 30 old 20250115 20250201 kusy 0 0", "", Both},
  };
}

TEST_F(FieldWaysOnX, TheCardWithAWindowManager) { Cells(true, CardCells()); }

TEST_F(FieldWaysOnX, TheCardWithoutAWindowManager) { Cells(false, CardCells()); }

// The ways that end the program, each in a run of its own (under icewm:
// the close box is the window manager's).
enum class Ending { Menu, CloseBox, Signal };

struct EndCell {
  const char* Name;
  const char* Field;
  const char* Typed;
  Ending How;
  std::vector<const char*> Answers;  // keys for the questions that come, in order
  std::vector<std::string> Trace;
  int Status;
};

struct FieldEndsOnX : FieldWaysOnX {
  // One way that ends the program, in a run of its own.
  void End(const EndCell& C, int N) {
    SCOPED_TRACE(C.Name);
    Package p("end" + std::to_string(N), true);
    ASSERT_EQ(p.Start(), "");
    const Cell start{C.Name, C.Field, C.Typed, Way::Tab, {}, nullptr, nullptr, nullptr};
    ASSERT_TRUE(Prepare(p, start)) << Join(p.Lines());
    const std::size_t from = p.Lines().size();
    switch (C.How) {
      case Ending::Menu:
        X("key alt+s");
        Sleep(500);
        X("key Down Down Return");
        break;
      case Ending::CloseBox:
        X("key alt+F4");
        break;
      case Ending::Signal:
        p.Signal(SIGTERM);
        break;
    }
    for (std::size_t a = 0; a < C.Answers.size(); ++a) {
      ASSERT_TRUE(Answer("Karta", C.Answers[a])) << "no question " << a + 1 << Join(p.Lines());
      if (a + 1 < C.Answers.size()) {
        // Kept: the program goes on, the field current; closed once more.
        Sleep(800);
        EXPECT_EQ(p.Ended(0), -1);
        Focus(p);
        X("key alt+F4");
      }
    }
    EXPECT_EQ(p.Ended(60000), C.Status) << p.Output();
    EXPECT_EQ(Handlers(p.Lines(), from), C.Trace) << "the whole trace:" << Join(p.Lines());
    // Nothing of the card runs after its close: no handler, no render.
    const std::vector<std::string> all = p.Trace();
    const auto close = std::find(all.begin(), all.end(), "pole Karta: close");
    ASSERT_NE(close, all.end());
    for (auto l = close + 1; l != all.end(); ++l)
      EXPECT_FALSE(l->starts_with("pole Karta") || l->starts_with("RefreshHtml")) << *l;
  }
};

TEST_F(FieldEndsOnX, TheProgramsEnd) {
  const EndCell cells[] = {
      {"Soubor → Konec with a refused value: asked once, Yes ends", "num", "abc", Ending::Menu, {"Return"},
       {"Karta: leave num abc F", "Karta: closequery T 0 Jan 30", "desktop: closequery", "Karta: close"}, 0},
      {"Soubor → Konec, a check function raises", "bum", "boom", Ending::Menu, {"Return"},
       {"Karta: check bum boom", "Karta: leave bum boom F", "Karta: closequery T 0 Jan 30", "desktop: closequery",
        "Karta: close"},
       0},
      {"Soubor → Konec with a character the document cannot hold: asked once, Yes ends", "name", kControl,
       Ending::Menu, {"Return"},
       {"Karta: leave name A\x01" "B T", "Karta: closequery T 0 Jan 30", "desktop: closequery", "Karta: close"}, 0},
      {"the close box, the value passes: stored first", "name", "Novak", Ending::CloseBox, {},
       {"Karta: leave name Novak T", "Karta: changed name Novak Jan", "Karta: closequery T 0 Novak 30",
        "desktop: closequery", "Karta: close"},
       0},
      {"the close box with a refused value: No keeps the program, the next close asks again, Yes ends", "num",
       "abc", Ending::CloseBox, {"Escape", "Return"},
       {"Karta: leave num abc F", "Karta: closequery T 0 Jan 30", "desktop: closequery", "Karta: close"}, 0},
      {"SIGTERM, the value passes: stored, then the close and nothing after it", "name", "Novak", Ending::Signal, {},
       {"Karta: leave name Novak T", "Karta: changed name Novak Jan", "Karta: close"}, 128 + SIGTERM},
      {"SIGTERM with a refused value: not stored, nothing asked", "num", "abc", Ending::Signal, {},
       {"Karta: leave num abc F", "Karta: close"}, 128 + SIGTERM},
  };
  XvfbWindowManager wm;
  ASSERT_TRUE(wm.Running()) << "icewm is missing or did not come up";
  int n = 0;
  for (const EndCell& c : cells)
    if (Chosen(c.Name)) End(c, ++n);
}

// ---- Ways out while a handler of the card waits in a box (the package's
// ends.xml with its card konec.xml): the desktop's timer closes the card
// while the card's command waits for an answer; SIGTERM comes while the
// close's leave waits in the deactivation's box. Each in a run of its own,
// under icewm.

// The shown windows with a title on the display (a box comes up beside the
// main window, perhaps with the same title).
int NamedWindows() {
  int n = 0;
  std::istringstream ids(ShellOutput("xdotool search --all --onlyvisible --name '.' 2>/dev/null"));
  for (std::string id; std::getline(ids, id);) n += !id.empty();
  return n;
}

struct FieldEndsInABoxOnX : FieldWaysOnX {};

TEST_F(FieldEndsInABoxOnX, TheDesktopsTimerClosesTheCardWhileItsCommandWaits) {
  XvfbWindowManager wm;
  ASSERT_TRUE(wm.Running()) << "icewm is missing or did not come up";
  Package p("box-timer", true, "ends.xml", {"wait"});
  ASSERT_EQ(p.Start(), "");
  Focus(p);
  const int before = NamedWindows();
  const std::size_t from = p.Lines().size();
  X("key F7");
  // The card is closed while its command waits in the box: off the screen
  // at once (its page gone from the main window), its close handler run.
  ASSERT_TRUE(Until([&] { return p.Has("desktop: card closed", from); }, 30000)) << Join(p.Lines());
  EXPECT_TRUE(p.Has("Karta: close", from)) << Join(p.Lines());
  ASSERT_TRUE(Until([&] { return NamedWindows() > before; }, 15000)) << "no box";
  Sleep(500);
  X("key Return");
  // The answer reaches the command, which goes on harmlessly: its card is
  // still there to read, no error box comes up.
  EXPECT_TRUE(Until([&] { return p.Has("Karta: answered T Karta", from); }, 15000)) << Join(p.Lines());
  p.Quiet(1000);
  EXPECT_EQ(p.Windows(), std::vector<std::string>{"Pole"});
  EXPECT_EQ(NamedWindows(), before);
  // Nothing of the card after its command returned.
  const std::vector<std::string> l = p.Lines();
  const auto answered = std::find(l.begin(), l.end(), "Karta: answered T Karta");
  for (auto i = answered == l.end() ? l.end() : answered + 1; i != l.end(); ++i)
    EXPECT_FALSE(i->starts_with("Karta")) << *i;
  // The program goes on and ends as always.
  X("key alt+F4");
  EXPECT_EQ(p.Ended(60000), 0) << p.Output();
}

TEST_F(FieldEndsInABoxOnX, SigtermWhileTheClosesLeaveWaitsInABox) {
  XvfbWindowManager wm;
  ASSERT_TRUE(wm.Running()) << "icewm is missing or did not come up";
  Package p("box-signal", true, "ends.xml", {"wait"});
  ASSERT_EQ(p.Start(), "");
  Focus(p);
  TypeInto("ask");
  ASSERT_TRUE(Until([&] { return p.Has("Karta: key name k"); }, 10000)) << Join(p.Lines());
  p.Quiet(300);
  const int before = NamedWindows();
  const std::size_t from = p.Lines().size();
  // Soubor → Konec: the close leaves the field, whose deactivation asks.
  X("key alt+s");
  Sleep(500);
  X("key Return");
  ASSERT_TRUE(Until([&] { return p.Has("Karta: leave name ask", from); }, 15000)) << Join(p.Lines());
  ASSERT_TRUE(Until([&] { return NamedWindows() > before; }, 15000)) << "no box";
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Ended(60000), 128 + SIGTERM) << p.Output();
  const std::vector<std::string> l = p.Lines();
  const auto close = std::find(l.begin() + std::min(from, l.size()), l.end(), "Karta: close");
  ASSERT_NE(close, l.end()) << Join(l);
  // After the close only the rest of the handler that waited (its box
  // answered by the end): no close question, the desktop's neither.
  for (auto i = close + 1; i != l.end(); ++i)
    EXPECT_TRUE(i->starts_with("Karta: answered")) << *i << Join(l);
}

// A script's nyAppTerminate (here from the command socket's handler) ends
// the loop: the card closes first, once, then the program ends with 0.
TEST_F(FieldEndsInABoxOnX, AScriptsTerminateClosesTheCardFirst) {
  Package p("terminate", false, "ends.xml", {"wait"});
  ASSERT_EQ(p.Start(), "");
  const std::size_t from = p.Lines().size();
  p.Command("terminate");
  EXPECT_EQ(p.Ended(60000), 0) << p.Output();
  const std::vector<std::string> l = p.Lines();
  EXPECT_EQ(std::count(l.begin() + std::min(from, l.size()), l.end(), "Karta: close"), 1) << Join(l);
}

// ---- Windows left behind, hidden or run twice: the debugger at a stop.
// The package's "Ladit skript" (Ctrl+L) opens a small script under the
// debugger, not modal; F5 in it sets a breakpoint inside the script's loop;
// back in the main window "Sečti" (Ctrl+J) runs the script into it, nine
// times round. At every stop the debugger is on the screen, modal, and has
// the keyboard: F9, typed without giving it the keyboard, runs on. The
// window is hidden at the end of a stop and shown again at the next; with a
// window manager, every other stop comes while the manager is held up for
// half a second (SIGSTOP), as a busy manager is: the window must still come
// up.
struct DebuggerOnX : FieldWaysOnX {
  static bool Viewable(const std::string& Id) {
    return ShellOutput("xwininfo -id " + Id + " 2>/dev/null").find("Map State: IsViewable") != std::string::npos;
  }
  void Stops(bool Wm) {
    SCOPED_TRACE(Wm ? "icewm" : "no window manager");
    std::optional<XvfbWindowManager> wm;
    if (Wm) wm.emplace();
    ASSERT_TRUE(!Wm || wm->Running()) << "icewm is missing or did not come up";
    Package p(Wm ? "debugwm" : "debug", Wm);
    ASSERT_EQ(p.Start(), "");
    Focus(p);
    X("key ctrl+l");
    ASSERT_TRUE(Until([&] { return p.Has("desktop: debugger"); }, 20000)) << Join(p.Lines());
    const std::string debugger = XvfbFindWindow("Script: program Laditelny");
    ASSERT_FALSE(debugger.empty()) << "the debugger did not come up";
    // The breakpoint: line 10 of the script, "s := s + B", inside the loop
    // (the line before it traces "krok <i>").
    if (Wm) X("windowactivate --sync " + debugger);
    else X("windowfocus --sync " + debugger);
    Sleep(500);
    // Into the source (the message list below it has the keyboard first).
    X("mousemove --window " + debugger + " 400 400 click 1");
    Sleep(300);
    X("key ctrl+Home");
    for (int i = 0; i < 9; ++i) X("key Down");
    X("key F5");
    Sleep(300);
    Focus(p);
    X("key ctrl+j");
    ASSERT_TRUE(Until([&] { return p.Has("desktop: secti"); }, 10000)) << Join(p.Lines());
    for (int stop = 1; stop <= 9; ++stop) {
      const std::string step = "krok " + std::to_string(stop);
      ASSERT_TRUE(Until([&] { return p.Has(step); }, 15000)) << "stop " << stop << ": F9 did not reach the debugger";
      ASSERT_TRUE(Until([&] { return Viewable(debugger); }, 15000))
          << "stop " << stop << ": the debugger is not on the screen" << Join(p.Lines());
      Sleep(600);
      const bool slow = Wm && stop % 2 == 1 && stop < 9;
      if (slow) ::kill(wm->Pid(), SIGSTOP);
      X("key F9");
      if (slow) {
        // The stop ends and the next one comes while the manager is held
        // up, for half a second (well within the program's bound on its
        // wait for the manager).
        Sleep(500);
        ::kill(wm->Pid(), SIGCONT);
      }
    }
    EXPECT_TRUE(Until([&] { return p.Has("desktop: secti 18"); }, 10000)) << Join(p.Lines());
    // The main window takes keys again.
    Focus(p);
    const std::size_t at = p.Lines().size();
    X("key ctrl+k");
    EXPECT_TRUE(Until([&] { return p.HasBeginning("desktop: note ", at); }, 10000)) << Join(p.Lines());
  }
};

TEST_F(DebuggerOnX, ShownAndGivenTheKeyboardAtEveryStopWithAWindowManager) { Stops(true); }

TEST_F(DebuggerOnX, ShownAndGivenTheKeyboardAtEveryStopWithoutAWindowManager) { Stops(false); }

// ---- The tray while a modal window waits: the window hidden to the tray
// (Ctrl+H), a message box comes up meanwhile (from the command socket); a
// double click on the tray icon, and its menu's "Obnovit", bring the window
// back with the box over it, holding the keyboard (Enter closes it).
struct TrayOnX : FieldWaysOnX {
  // The tray icon: the program's small shown window, in the manager's
  // notification area.
  static std::string TrayIcon(Package& P) {
    std::istringstream all(ShellOutput("xdotool search --all --pid " + P.PidText() + " 2>/dev/null"));
    for (std::string id; std::getline(all, id);) {
      const std::string info = ShellOutput("xwininfo -id " + id + " 2>/dev/null");
      const std::size_t w = info.find("Width: "), h = info.find("Height: ");
      if (id.empty() || w == std::string::npos || h == std::string::npos ||
          info.find("Map State: IsViewable") == std::string::npos)
        continue;
      const int width = std::atoi(info.c_str() + w + 7), height = std::atoi(info.c_str() + h + 8);
      if (width > 0 && width <= 64 && height > 0 && height <= 64) return id;
    }
    return {};
  }
  // Hides the window to the tray and shows the box; the tray icon's id.
  std::string HiddenWithABox(Package& P) {
    Focus(P);
    X("key ctrl+h");
    EXPECT_TRUE(Until([&] { return P.Window().empty(); }, 10000)) << "the window did not hide";
    std::string icon;
    EXPECT_TRUE(Until(
        [&] {
          icon = TrayIcon(P);
          return !icon.empty();
        },
        10000))
        << "no tray icon";
    const std::size_t at = P.Lines().size();
    P.Command("box");
    EXPECT_TRUE(Until([&] { return P.Has("desktop: box", at); }, 10000));
    EXPECT_TRUE(Until([] { return Shown("Informace"); }, 10000)) << "the box did not come up";
    Sleep(500);
    return icon;
  }
  // The window is back, the box over it with the keyboard.
  void BackWithTheBox(Package& P, const char* How) {
    SCOPED_TRACE(How);
    EXPECT_TRUE(Until([&] { return !P.Window().empty(); }, 10000)) << "the window did not come back";
    EXPECT_TRUE(Shown("Informace"));
    Sleep(800);
    const std::size_t at = P.Lines().size();
    X("key Return");
    EXPECT_TRUE(Until([&] { return P.Has("desktop: box closed", at); }, 10000)) << "the box has no keyboard";
    P.Quiet(500);
  }
};

TEST_F(TrayOnX, TheWindowComesBackFromTheTrayWithTheModalBoxOverIt) {
  XvfbWindowManager wm;
  ASSERT_TRUE(wm.Running()) << "icewm is missing or did not come up";
  Package p("tray", true);
  ASSERT_EQ(p.Start(), "");
  std::string icon = HiddenWithABox(p);
  ASSERT_FALSE(icon.empty());
  X("mousemove --window " + icon + " 5 5");
  Sleep(200);
  X("click --repeat 2 --delay 120 1");
  BackWithTheBox(p, "a double click");

  icon = HiddenWithABox(p);
  ASSERT_FALSE(icon.empty());
  const std::vector<std::string> before = p.Popups();
  X("mousemove --window " + icon + " 5 5");
  Sleep(200);
  X("click 3");
  EXPECT_TRUE(Until([&] { return p.Popups() != before; }, 10000)) << "the tray's menu did not open";
  Sleep(500);
  // "Obnovit", its first item.
  X("key Down Return");
  BackWithTheBox(p, "the menu's Obnovit");
}

// ---- What the user types reaches the data: the edges of Tab and Shift+Tab,
// the value list's editor, a render while a text is typed or refused. The
// package in tests/app/data/fields/typing: "name" (the first field), "num"
// (a whole number), "unit" (a value list: stored "ks", edited "kus", shown
// "kusy"), "boxed" (its activation shows a message box), "note" (an
// editable DIV), "last" (the last field); F7 renders the card anew, and its
// timer renders it every 300 ms while switched on ("tick 1").
struct TypingCell {
  const char* Name;
  const char* Field;
  const char* Typed;  // typed over the field's text; nullptr: nothing
  std::function<void(FieldWaysOnX&, Package&)> Do;
  std::vector<std::string> Trace;  // the handlers' lines after Do
  const char* Current;             // the field current afterwards ("" none)
  const char* Data;                // "name num unit note last"
  const char* Message;
  const char* Shown = nullptr;  // the current field's text afterwards (nullptr: not looked at)
};

constexpr const char* kTypingFresh = "Jan 30 ks n konec";

struct FieldTypingOnX : FieldWaysOnX {
  // Alt+Down, then Keys once the editor is up.
  static void InEditor(Package& P, const std::string& Keys) { InTypeEditor(P, Keys); }

  // The handlers' lines of a cell, the timer's ticks left out too.
  static std::vector<std::string> Steps(const std::vector<std::string>& Lines, std::size_t From) {
    std::vector<std::string> h = Handlers(Lines, From);
    std::erase(h, "Karta: tick");
    return h;
  }

  void Check(Package& P, const TypingCell& C) {
    SCOPED_TRACE(C.Name);
    const Cell start{C.Name, C.Field, C.Typed, Way::Tab, {}, nullptr, nullptr, nullptr};
    ASSERT_TRUE(Prepare(P, start)) << Join(P.Lines());
    const std::size_t from = P.Lines().size();
    C.Do(*this, P);
    Sleep(300);
    P.Quiet(700);
    EXPECT_EQ(Steps(P.Lines(), from), C.Trace) << "the whole trace:" << Join(P.Lines());
    if (C.Shown) {
      EXPECT_EQ(P.Ask("value", "desktop: value "), std::string("desktop: value ") + C.Shown);
    }
    const Dump d = Read(P);
    EXPECT_EQ(d.Current, C.Current);
    EXPECT_EQ(d.Data, C.Data);
    const std::string want = C.Message;
    EXPECT_EQ(d.Message, want);
  }
};

TEST_F(FieldTypingOnX, WhatIsTypedReachesTheData) {
  XvfbWindowManager wm;
  ASSERT_TRUE(wm.Running()) << "icewm is missing or did not come up";
  Package p("typing", true, "desktop.xml", {}, "fields/typing");
  ASSERT_EQ(p.Start(), "");
  Focus(p);
  // This card's page lies elsewhere in its window than the first package's.
  Geometry() = {};
  ASSERT_TRUE(Measure(p)) << "the card's page was not found on the screen";
  auto keys = [](const char* K) { return [K](FieldWaysOnX&, Package&) { X(std::string("key ") + K); }; };
  // A refused text, then a render.
  auto refusedThenRender = [](FieldWaysOnX&, Package& P) {
    const std::size_t at = P.Lines().size();
    X("key Tab");
    EXPECT_TRUE(Until([&] { return P.HasBeginning("Karta: leave num abc F", at); }, 5000)) << Join(P.Lines());
    P.Quiet(300);
    X("key F7");
    EXPECT_TRUE(Until([&] { return P.Has("Karta: render", at); }, 5000)) << Join(P.Lines());
  };
  const TypingCell cells[] = {
      {"Shift+Tab in the first field leaves it: stored, no field current", "name", "Novak", keys("shift+Tab"),
       {"Karta: leave name Novak T", "Karta: changed name Novak Jan"}, "", "Novak 30 ks n konec", ""},
      {"Tab in the last field leaves it: stored, no field current", "last", "Z", keys("Tab"),
       {"Karta: leave last Z T", "Karta: changed last Z konec"}, "", "Jan 30 ks n Z", ""},
      {"the list's editor opens on the stored line: Enter writes nothing, no change", "unit", nullptr,
       [](FieldWaysOnX&, Package& P) { InEditor(P, "Return"); },
       {"Karta: leave unit ks T", "Karta: enter ", "Karta: enter unit"}, "unit", kTypingFresh, ""},
      {"the list's editor opens on the stored line: Down chooses the line after it", "unit", nullptr,
       [](FieldWaysOnX&, Package& P) { InEditor(P, "Down Return"); },
       {"Karta: leave unit bal T", "Karta: changed unit balen\xED kus", "Karta: enter ", "Karta: enter unit"},
       "unit", "Jan 30 bal n konec", ""},
      {"choosing the stored line again is no change", "unit", nullptr,
       [](FieldWaysOnX&, Package& P) { InEditor(P, "Down Up Return"); },
       {"Karta: leave unit ks T", "Karta: enter ", "Karta: enter unit"}, "unit", kTypingFresh, ""},
      {"a refused text and its message both stay over a render", "num", "abc", refusedThenRender,
       {"Karta: leave num abc F", "Karta: render"}, "num", kTypingFresh, kNotWhole, "abc"},
      {"a render stores a passing text first, once, and keeps it shown", "name", "Novak", keys("F7"),
       {"Karta: leave name Novak T", "Karta: changed name Novak Jan", "Karta: render"}, "name", "Novak 30 ks n konec",
       "", "Novak"},
      {"a click into a field whose activation shows a box: the click's handler runs after it", "name", nullptr,
       [](FieldWaysOnX& T, Package& P) {
         T.Click(P, 250, 123);
         EXPECT_TRUE(Until([] { return Shown("Informace"); }, 10000)) << "the box did not come up";
         Sleep(800);
         X("key Return");
       },
       {"Karta: leave name Jan T", "Karta: enter boxed", "Karta: after box", "Karta: click boxed"}, "boxed",
       kTypingFresh, ""},
  };
  for (const TypingCell& c : cells)
    if (Chosen(c.Name)) Check(p, c);

  // A field just changed (its change handler slow), then a click into the
  // editable DIV and three keys at once: every key is in the text its leave
  // stores, in order, twenty times over.
  for (int run = 1; run <= 20 && Chosen("DIV"); ++run) {
    SCOPED_TRACE("keys right after a click into the DIV, run " + std::to_string(run));
    const Cell start{"DIV", "name", "Pomalu", Way::Tab, {}, nullptr, nullptr, nullptr};
    ASSERT_TRUE(Prepare(p, start)) << Join(p.Lines());
    const std::size_t from = p.Lines().size();
    const Point at = At(p, 360, 156);
    X("mousemove " + std::to_string(at.X) + " " + std::to_string(at.Y));
    Sleep(150);
    X("click 1 type --delay 1 rrr");
    EXPECT_TRUE(Until(
        [&] {
          const std::vector<std::string> l = p.Lines();
          return std::count(l.begin() + std::min(from, l.size()), l.end(), "Karta: key note note r") >= 3;
        },
        10000))
        << Join(p.Lines());
    p.Quiet(500);
    X("key Tab");
    EXPECT_TRUE(Until([&] { return p.Has("Karta: enter last", from); }, 10000)) << Join(p.Lines());
    p.Quiet(300);
    // The note's text: the three keys after what the click left of it
    // (entering the field selects its text, which the first key replaces).
    const std::string data = Read(p).Data;
    EXPECT_TRUE(data == "Pomalu 30 ks rrr konec" || data == "Pomalu 30 ks nrrr konec") << data << Join(p.Lines());
  }

  // Keys every 100 ms while the timer renders the card every 300 ms: each
  // key reaches the field, in order, and the text is stored whole.
  if (Chosen("timer")) {
    SCOPED_TRACE("typing while the timer renders");
    const Cell start{"timer", "name", nullptr, Way::Tab, {}, nullptr, nullptr, nullptr};
    ASSERT_TRUE(Prepare(p, start)) << Join(p.Lines());
    X("key ctrl+a BackSpace");
    p.Quiet(300);
    ASSERT_TRUE(p.Command("tick 1"));
    ASSERT_TRUE(Until([&] { return p.Has("Karta: tick"); }, 5000));
    const std::size_t from = p.Lines().size();
    X("type --delay 100 'abcdefghij'");
    EXPECT_TRUE(Until([&] { return p.Has("Karta: key name name j", from); }, 10000)) << Join(p.Lines());
    // Renders came while the keys did.
    const std::vector<std::string> during = p.Lines();
    EXPECT_GE(std::count(during.begin() + from, during.end(), "Karta: tick"), 1);
    p.Command("tick 0");
    p.Quiet(700);
    std::string keysSeen;
    const std::vector<std::string> after = p.Lines();
    for (std::size_t i = from; i < after.size(); ++i)
      if (after[i].starts_with("Karta: key name name ")) keysSeen += after[i].back();
    EXPECT_EQ(keysSeen, "abcdefghij");
    EXPECT_EQ(p.Ask("value", "desktop: value "), "desktop: value abcdefghij");
    X("key Tab");
    p.Quiet(700);
    EXPECT_EQ(Read(p).Data, "abcdefghij 30 ks n konec") << Join(p.Lines());
  }
}

// ---- A page's own handlers waiting while the page is closed (the
// package's cekani-pole.xml with its card cekani.xml): a button's
// On_ButtonClick and the key "q" (On_Form_KeyPress) wait in dlgYesNo, a
// click on a plain element (On_Click) in dlgOk, a second button in the wait
// window of a request that gets no answer; meanwhile the desktop's timer
// closes the card. The answer reaches the handler, which reads its card's
// caption harmlessly; nothing of the card runs again (the same click or
// key once more finds no card); the program ends as always. Each in a run
// of its own, under icewm. Then the card as a form dialog closed from its
// own button (Self.Close): the dialog goes with it.

// A port that takes a connection and never answers.
struct SilentPort {
  int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int Port = 0;
  SilentPort() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(Fd, 16) == 0 &&
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      Port = ntohs(addr.sin_port);
  }
  ~SilentPort() { ::close(Fd); }
};

enum class Waits { Button, Click, Key, WaitWindow };

struct WaitCell {
  const char* Name;
  const char* Short;  // the run's name (in its socket's path)
  Waits How;
  const char* Answered;  // the handler's line once its wait is over
  bool Box;              // it waits in a box, answered by Enter
};

struct PageHandlersOnX : FieldWaysOnX {
  std::string Seen;
  // The screen point inside the card's element Id, found by moving the
  // mouse down the window (for "klik" then across it) and asking the
  // desktop what is under it.
  std::optional<Point> Find(Package& P, const std::string& Id) {
    const Point o = WindowOrigin(P.Window());
    for (int y = o.Y + 30; y < o.Y + 700; y += 20) {
      const std::string u = Under(P, o.X + 160, y);
      Seen += " " + std::to_string(y) + ":" + u;
      if (u == Id) return Point{o.X + 160, y + 10};
      if (u != "ptat" || Id != "klik") continue;
      // "klik" lies beside "ptat".
      y += 30;
      for (int x = o.X + 160; x < o.X + 1100; x += 40)
        if (Under(P, x, y) == Id) return Point{x + 20, y};
      return std::nullopt;
    }
    return std::nullopt;
  }
  void Run(const WaitCell& C) {
    SCOPED_TRACE(C.Name);
    XvfbWindowManager wm;
    ASSERT_TRUE(wm.Running()) << "icewm is missing or did not come up";
    SilentPort silent;
    ASSERT_NE(silent.Port, 0);
    Package p(std::string("page-") + C.Short, true, "cekani-pole.xml", {"wait", std::to_string(silent.Port)});
    ASSERT_EQ(p.Start(), "");
    Focus(p);
    std::optional<Point> at;
    if (C.How != Waits::Key) {
      at = Find(p, C.How == Waits::Button ? "ptat" : C.How == Waits::Click ? "klik" : "cekat");
      ASSERT_TRUE(at) << "the element is not on the screen:" << Seen;
    }
    const auto act = [&] {
      if (at) {
        X("mousemove " + std::to_string(at->X) + " " + std::to_string(at->Y));
        Sleep(150);
        X("click 1");
      } else {
        X("key q");
      }
    };
    const int before = NamedWindows();
    const std::size_t from = p.Lines().size();
    act();
    // The card is closed while its handler waits.
    ASSERT_TRUE(Until([&] { return p.Has("desktop: card closed", from); }, 30000)) << Join(p.Lines());
    EXPECT_TRUE(p.Has("Karta: close", from)) << Join(p.Lines());
    if (C.Box) {
      ASSERT_TRUE(Until([&] { return NamedWindows() > before; }, 15000)) << "no box";
      Sleep(500);
      X("key Return");
    }
    // The handler goes on harmlessly: its card is still there to read, no
    // error box.
    const std::string answered = std::string("Karta: ") + C.Answered;
    EXPECT_TRUE(Until([&] { return p.Has(answered, from); }, 30000)) << Join(p.Lines());
    p.Quiet(1000);
    EXPECT_EQ(p.Windows(), std::vector<std::string>{"Pole"});
    EXPECT_EQ(NamedWindows(), before);
    // Nothing of the card after its handler returned, the same click or
    // key once more included.
    Focus(p);
    act();
    p.Quiet(1000);
    EXPECT_EQ(p.Windows(), std::vector<std::string>{"Pole"});
    const std::vector<std::string> l = p.Lines();
    const auto done = std::find(l.begin() + std::min(from, l.size()), l.end(), answered);
    // The card was closed while its handler waited, not after.
    EXPECT_LT(std::find(l.begin() + std::min(from, l.size()), l.end(), "desktop: card closed"), done) << Join(l);
    for (auto i = done == l.end() ? l.end() : done + 1; i != l.end(); ++i)
      EXPECT_FALSE(i->starts_with("Karta")) << *i;
    X("key alt+F4");
    EXPECT_EQ(p.Ended(60000), 0) << p.Output();
  }
};

TEST_F(PageHandlersOnX, TheDesktopsTimerClosesThePageWhileItsHandlerWaits) {
  const WaitCell cells[] = {
      {"a button's On_ButtonClick in dlgYesNo", "button", Waits::Button, "button answered T Karta", true},
      {"a click's On_Click in dlgOk", "click", Waits::Click, "click answered Karta", true},
      {"a key's On_Form_KeyPress in dlgYesNo", "key", Waits::Key, "key answered T Karta", true},
      {"a button's On_ButtonClick in the wait window", "wait", Waits::WaitWindow, "wait answered Karta", false},
  };
  for (const WaitCell& c : cells)
    if (Chosen(c.Name)) Run(c);
}

// SIGTERM while the closed card's key handler still waits in its box: the
// program ends with 143, the card closed once, and only the rest of that
// handler ran after (its box closed by the end, so answered No).
TEST_F(PageHandlersOnX, SigtermWhileTheClosedPagesHandlerWaits) {
  XvfbWindowManager wm;
  ASSERT_TRUE(wm.Running()) << "icewm is missing or did not come up";
  Package p("page-signal", true, "cekani-pole.xml", {"wait", "0"});
  ASSERT_EQ(p.Start(), "");
  Focus(p);
  const int before = NamedWindows();
  const std::size_t from = p.Lines().size();
  X("key q");
  ASSERT_TRUE(Until([&] { return p.Has("desktop: card closed", from); }, 30000)) << Join(p.Lines());
  ASSERT_TRUE(Until([&] { return NamedWindows() > before; }, 15000)) << "no box";
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Ended(60000), 128 + SIGTERM) << p.Output();
  const std::vector<std::string> l = p.Lines();
  EXPECT_EQ(std::count(l.begin(), l.end(), "Karta: close"), 1) << Join(l);
  const auto closed = std::find(l.begin(), l.end(), "desktop: card closed");
  for (auto i = closed == l.end() ? l.end() : closed + 1; i != l.end(); ++i)
    EXPECT_EQ(*i, "Karta: key answered F Karta") << Join(l);
}

// The card as a form dialog; its wide button "zavrit" (the upper part of
// the page) runs Self.Close, in "Dialog7" after setting the modal result
// 7: the dialog closes with its form, dlgModalForm answers 2 (or 7), the
// form's close handler ran once, and the main window takes keys again.
TEST_F(PageHandlersOnX, AFormDialogClosedFromItsOwnButton) {
  struct DialogCell {
    const char* Key;
    const char* Caption;
    const char* Result;
  };
  for (const bool withWm : {true, false})
    for (const DialogCell c : {DialogCell{"ctrl+d", "Dialog", "desktop: dialog 2"},
                               DialogCell{"ctrl+e", "Dialog7", "desktop: dialog 7"}}) {
      SCOPED_TRACE(std::string(c.Caption) + (withWm ? " with icewm" : " without a window manager"));
      std::optional<XvfbWindowManager> wm;
      if (withWm) wm.emplace();
      ASSERT_TRUE(!withWm || wm->Running()) << "icewm is missing or did not come up";
      Package p(std::string("dlg") + c.Caption + (withWm ? "wm" : ""), withWm, "cekani-pole.xml",
                {"wait", "0"});
      ASSERT_EQ(p.Start(), "");
      Focus(p);
      const std::string name = c.Caption;
      X(std::string("key ") + c.Key);
      ASSERT_TRUE(Until([&] { return p.Has(name + ": enter name"); }, 30000)) << Join(p.Lines());
      const std::string dialog = XvfbFindWindow(name);
      ASSERT_FALSE(dialog.empty()) << "the dialog is not on the screen";
      p.Quiet(500);
      const std::size_t from = p.Lines().size();
      X("mousemove --window " + dialog + " 320 150");
      Sleep(150);
      X("click 1");
      ASSERT_TRUE(Until([&] { return p.HasBeginning("desktop: dialog ", from); }, 20000)) << Join(p.Lines());
      EXPECT_TRUE(p.Has(c.Result, from)) << Join(p.Lines());
      p.Quiet(1000);
      const std::vector<std::string> l = p.Lines();
      EXPECT_EQ(std::count(l.begin(), l.end(), name + ": close"), 1) << Join(l);
      EXPECT_TRUE(p.Has(name + ": closed " + name, from)) << Join(l);
      EXPECT_TRUE(Until([&] { return p.Windows() == std::vector<std::string>{"Pole"}; }, 10000))
          << Join(p.Windows());
      // The main window takes keys again: the dialog once more.
      Focus(p);
      const std::size_t again = p.Lines().size();
      X(std::string("key ") + c.Key);
      EXPECT_TRUE(Until([&] { return p.Has(name + ": enter name", again); }, 30000)) << Join(p.Lines());
      p.Kill();
    }
}

}  // namespace
}  // namespace ny::test
#endif
