// The common unit's system services: programs and documents, the program's
// restart and upgrade, system facts and input state, the remembered login
// and connection names, the clipboard, file associations, power, sounds,
// telephone and mail.
//
// Programs are started with argument vectors (a command line is split as
// SplitCommandLine says), never through a shell, and a bare program name is
// searched in PATH only, never in the current folder. Texts are
// Windows-1250; they reach other programs as UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace ny {

class TComponent;

// Programs and documents.
// Starts Application (empty: the command line's first token) with the
// arguments of CommandLine; held before it runs its program when Suspended.
// A handle of the process table, 0 when it cannot start.
std::uint32_t nyExec(const std::string& Application, const std::string& CommandLine, bool Suspended);
// Lets a held child of nyExec run; False for anything else.
bool nyExecResume(std::uint32_t H);
// Starts the command line's program; Pid := its pid. 0, or the system error
// number (Pid 0).
int nyExecCmd(const std::string& CommandLine, int& Pid);
// True and 259 while the process Pid runs (a child of nyExecCmd/nyExec or
// any other); False and its exit code once a child ended; False and 0 for 0,
// for a process this program did not start once it has ended, and for a
// pid no process has.
bool nyWaitCmd(int Pid, int& ExitCode);
inline constexpr int kStillActive = 259;

// Shell results: above 32 success.
inline constexpr int kShellOk = 33;
inline constexpr int kShellFileNotFound = 2;
inline constexpr int kShellNoAssociation = 31;
// Opens Path with its program (xdg-open) in the base path's folder. Verb
// "open" or empty; any other verb gives 31.
int nyExecuteFile(const std::string& Path, const std::string& Verb, int ShowCommand);
// An executable Path starts with the arguments of Params in Wd; anything
// else is opened with its program.
int nyExecuteFile2(const std::string& Path, const std::string& Params, const std::string& Wd, int ShowCommand);

// Starts a held new instance of the program with the original argument
// vector and ends the loop; the instance runs once this process has ended
// (after the common unit's finalisation). False when it cannot start.
bool nyRestartApp();
// Backs up the start file to BackupFileName ("Cannot backup exefile"), then
// starts the refresh agent RefreshPath for NewFileName and ends the program
// with exit code 747 ("Cannot start refreshing agent").
void nyUpgrade(const std::string& NewFileName, const std::string& BackupFileName, const std::string& RefreshPath);
// Asks the main loop to end (normal shutdown).
void nyAppTerminate();
// True once nyAppTerminate was called (for a loop started later).
bool nyAppTerminateRequested();
// Finalisation of this part (called by nyCommonDone): lets the held
// restart instance go.
void nySystemDone();
// Initialisation of this part (called by nyCommonInit): no request to end.
void nySystemInit();

// System facts and input state.
std::string nyComputerName();
std::string nyUserName();
std::int64_t nyMemorySize();
void nyGetScreenSize(int& W, int& H);
bool nyKeyEscape();
bool nyKeyShift();
bool nyKeyAlt();
bool nyKeyControl();
bool nyButtonLeft();
bool nyButtonRight();
// Sleeps through the program's clock (a test's manual clock just moves).
void nySleep(int Ms);
// A system sound alias ("SystemAsterisk", "SystemExclamation" ...), a sound
// theme name, or a sound file (a name with "/" or a sound extension).
void nyPlaySound(const std::string& Name);
// The freedesktop sound name a system alias stands for ("bell" for names
// it does not know); a name with "-" is a sound theme name already.
std::string nySoundEventFor(const std::string& Alias);
bool nyPowerSave(bool RamAlive, bool Query);
TComponent* nyActiveOwner();

// The remembered names in the program's settings (vendor "Corvane", the
// program file's name).
void nyReadLruLN(std::string& S);
void nyReadLruCN(std::string& S);
void nyWriteLruLN(const std::string& S);
void nyWriteLruCN(const std::string& S);
std::string nyProgramSettingsFile();

// Clipboard (through the desktop's hooks).
std::string nyClipboardGetText();
void nyClipboardSetText(const std::string& S);
void nyClipboardClear();
std::u16string nyClipboardGetTextW();
void nyClipboardSetTextW(const std::u16string& S);

// File associations over the XDG MIME database. Ext with or without its
// dot. Get: ClassName := the default desktop file id of the extension's MIME
// type, Command := its Exec line. Set: writes a user desktop file for
// ClassName running Command ("%1" stands for the file) and makes it the
// default; nothing when the extension has no MIME type.
void nyGetAssociate(const std::string& Ext, std::string& ClassName, std::string& Command);
void nySetAssociate(const std::string& Ext, const std::string& ClassName, const std::string& Command);
// The MIME type of an extension in the shared MIME database; empty when none.
std::string nyMimeTypeOfExtension(const std::string& Ext);
// A desktop entry's Exec value for an argument vector, escaped by the
// desktop-entry rules ("%1" becomes the file argument %f).
std::string nyDesktopExecLine(const std::string& CommandLine);

// Telephone and mail.
// Opens "tel:" + Address; an address other than digits, blanks and
// "+*#()-" is refused (False).
bool nyMakeCall(const std::string& Address);
// Opens the user's mail client (xdg-email) with the message. The client
// gets each line of Text ended by CR LF: the helper ends the lines itself,
// so Text's own CR LF ends are handed over as plain line feeds.
bool nyMail(const std::string& Subject, const std::string& Text, const std::string& ContentType,
            const std::string& FromAddr, const std::string& ToAddr, const std::string& AttachmentPath,
            const std::string& AttachmentName);
// The six texts by position: host, subject, body, sender, recipients and
// content type, handed to the SMTP send. Always True; its failures raise.
bool nySendMail(const std::string& Host, const std::string& Subject, const std::string& Body,
                const std::string& FromAddr, const std::string& Recipients, const std::string& ContentType);

}  // namespace ny
