// Hooks through which lower units reach higher ones. A higher unit fills its
// hook at start-up (from the unit table in app/); an empty hook means the
// default behaviour that the hook's user documents.
//
// Hooks that other threads read (marked "any thread") are read and written
// only through ReadHook/SetHook, which take the guard; the others belong to
// the main thread and may be used directly.
#pragma once

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace ny {

// (Text, Level): Level 0 a plain line, 1 opens a nested step, -1 closes it,
// kTraceClear clears the whole log (Text empty).
using TNyTraceProc = std::function<void(const std::string& Text, int Level)>;
// (Text, Percent) shown by a window that reports progress.
using TNyProgressEvent = std::function<void(const std::string& Text, int Percent)>;
// (Abort; var Done, Restart, Result): one poll of a modal wait.
using TNyWaitPoll = std::function<void(bool Abort, bool& Done, bool& Restart, bool& Result)>;
// (Text, Abortable, Timeout, Poll): a modal wait shown in a window.
using TNyModalWaitProc =
    std::function<bool(const std::string& Text, bool Abortable, int Timeout, const TNyWaitPoll& Poll)>;

// (Unit, ClassName, Kind, Name, Text, Extra): one registration of the script
// API, reported while the API reference is collected.
using TNyDeclarationDocProc =
    std::function<void(const std::string& Unit, const std::string& ClassName, const std::string& Kind,
                       const std::string& Name, const std::string& Text, const std::string& Extra)>;

// The cursor the wait-cursor stack asks the user interface to show.
enum class TNyCursor { crDefault, crAppStart };
using TNyCursorProc = std::function<void(TNyCursor Cursor)>;

// Documents by URL (the documents subsystem's reader and resolver).
// (URL, FromCache): the text behind URL; raises the reader's errors.
using TNyDocLoadFromURL = std::function<std::string(const std::string& URL, bool FromCache)>;
// (Reference, Base): Reference resolved against Base.
using TNyResolveUriProc = std::function<std::string(const std::string& Reference, const std::string& Base)>;

// Database and data-server reads of the document reader ("db:", "affinity:",
// "server:" and "smartfile:" URLs), filled by the database engine and the
// data-server client. Both run on the main thread.
struct TNyDbUrlQuery {
  std::string Connection;  // may be empty: the default connection
  std::string UserName;
  std::string Password;  // never traced or shown
  std::string Role;
  std::string Path;
  std::string Mode;
  std::string Sql;
  // "xml": one RecordName element per row as the text of a whole document;
  // "value": the first field of the first row as text, '' without a row.
  std::string Method;
  std::string RecordName;
};
// The rows or value of the query; raises the engine's errors.
using TNyDbUrlProc = std::function<std::string(const TNyDbUrlQuery& Query)>;
// (Affinity, Caption, JobXml, Binary, TimeoutMs, out Reply): one job to a data
// server; Reply is the raw data of a binary job, else the reply document's
// XML text. Answers '' for success, else the error text.
using TNyDataServerJobProc = std::function<std::string(const std::string& Affinity, const std::string& Caption,
                                                       const std::string& JobXml, bool Binary, int TimeoutMs,
                                                       std::string& Reply)>;

// System services that the desktop and the mail client fill (main thread).
// An empty hook makes its routine raise "Method <routine> not
// implemented/linked".
// (Host, Subject, Recipients, From, ContentType, Body): one plain e-mail
// sent over SMTP; raises every failure.
using TNySendSimpleMailProc =
    std::function<void(const std::string& Host, const std::string& Subject, const std::string& Recipients,
                       const std::string& From, const std::string& ContentType, const std::string& Body)>;

class TComponent;

// The database login prompt (main thread): (Connection, LoginParams with the
// lines "USER_NAME", "PASSWORD" and "ROLE"). True when the user confirmed:
// the three lines then hold what was entered; false leaves them unchanged.
class TNyDbConnection;
class TStrings;
using TNyDbLoginPrompt = std::function<bool(TNyDbConnection* Connection, TStrings& LoginParams)>;

struct NyHooks {
  // The trace log's target (any thread); filled by the diagnostics.
  TNyTraceProc TraceOutputHook;
  // Progress of the splash or modal wait window (main thread).
  TNyProgressEvent WindowProgressHook;
  // Progress in the desktop's status bar (main thread).
  TNyProgressEvent DesktopProgressHook;
  // The modal wait window (main thread).
  TNyModalWaitProc ModalWaitHook;
  // Shows a cursor (main thread); empty: the cursor is only tracked.
  TNyCursorProc CursorHook;
  // The local HTTP server's bound port, 0 while it is not running (any
  // thread); empty until the server's unit starts.
  std::function<int()> InternalWsPortHook;
  // The script API reference's collector (any thread: scripts compile on
  // other threads too); empty outside the collection.
  TNyDeclarationDocProc DeclarationDocHook;

  // Guards the hooks marked "any thread".
  mutable std::shared_mutex Guard;

  // Documents by URL (any thread): the document cache's reader, empty until
  // the documents subsystem starts (nyLoadDocument then raises), and its URI
  // resolver (empty: nyResolveUrl answers the reference unchanged).
  TNyDocLoadFromURL DocLoadFromURL;
  TNyResolveUriProc ResolveUriHook;

  // The reader's database and data-server roads (any thread reads them; the
  // reader runs them on the main thread); empty until their units start.
  TNyDbUrlProc DbUrlHook;
  TNyDataServerJobProc DataServerJobHook;

  // System services (main thread). The clipboard's 8-bit text, its 8-bit
  // and Unicode setters and its clearing; the owner of dialogs (the active window's control,
  // else the application); the SMTP send; and the end of the program after
  // the units' finalisation with an exit code (empty: the common unit's
  // finalisation, then the process exits).
  std::function<std::string()> ClipboardGetTextHook;
  std::function<void(const std::string& Text)> ClipboardSetTextHook;
  std::function<void(const std::u16string& Text)> ClipboardSetTextWHook;
  std::function<void()> ClipboardClearHook;
  std::function<TComponent*()> ActiveOwnerHook;
  TNySendSimpleMailProc SendSimpleMailHook;
  std::function<void(int ExitCode)> HaltHook;

  // The database login window (main thread), filled by nyLoginDialogs;
  // empty: no prompt, the database's own login error stands.
  TNyDbLoginPrompt DbLoginPrompt;
  // The desktop's text dialog (Caption, var Text, Syntax, Editable: nyEditTextDialog); empty: none shown.
  std::function<bool(const std::string&, std::string&, const std::string&, bool)> EditTextDialogHook;
  // Routines of the standard script unit that the desktop and the
  // diagnostics fill at start-up (main thread); while one is empty, its
  // routine raises "Method <routine> not implemented/linked".
  // The desktop: a help page of the package, the splash window, a request to
  // another program (ServiceName, Path, Params, Message, Wait).
  std::function<void(const std::string& HelpPath)> ShowHelpHook;
  std::function<void()> SplashStartHook;
  std::function<void()> SplashEndHook;
  std::function<bool(const std::string& ServiceName, const std::string& Path, const std::string& Params,
                     const std::string& Message, bool Wait)>
      DdeClientCallHook;
  // The diagnostics: the script API reference written to Path, the trace
  // window floating or docked at Place, the native and the script stack.
  std::function<bool(const std::string& Path)> DumpReferenceHook;
  std::function<void()> ShowTraceHook;
  std::function<void(const std::string& Place)> ShowTraceAtHook;
  std::function<std::string()> BugStackFrameHook;
  std::function<std::string()> BugScriptStackFrameHook;
};

NyHooks& Hooks();

// ---- The running script's documents and contexts ----------------------------
// The document unit's context functions act on nyCurrentScript() through
// these; the script adapter's unit fills them at start-up (main thread).
// Empty: those functions do nothing.
class TNyScript;
class TNyDocument;
enum class TNyScriptDocument { DocIn, DocOut, Context };
struct TNyScriptContextHooks {
  // The script's input or output document, or its current context's
  // document; nil when it has none.
  std::function<TNyDocument*(TNyScript* Script, TNyScriptDocument Which)> Document;
  // The script's context event: "create" answers the new context's name,
  // "destroy" ends the current context, any other text selects that context.
  std::function<std::string(TNyScript* Script, const std::string& Text)> Context;
};
TNyScriptContextHooks& ScriptContextHooks();

// Copy of a guarded hook.
template <class F>
F ReadHook(F NyHooks::*Member) {
  NyHooks& h = Hooks();
  std::shared_lock g(h.Guard);
  return h.*Member;
}

// Sets a guarded hook.
template <class F>
void SetHook(F NyHooks::*Member, F Value) {
  NyHooks& h = Hooks();
  F old;
  {
    std::unique_lock g(h.Guard);
    old = std::move(h.*Member);
    h.*Member = std::move(Value);
  }
  // the old target is destroyed outside the guard
}

}  // namespace ny
