// The browser frame's printing, page setup, clipboard, mail and its list of
// actions (category "Html").
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>

#include "common/nyCommonConvert.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSystem.h"
#include "desktop/browser/nyHtmlExFrames.h"
#include "desktop/browser/nyPageSetups.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/frames/nyDesktopPeers.h"
#include "documents/nyImages.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtApplication.h"

namespace ny {

namespace {

int ImageIndexOf(const char* Name) {
  TNyImageServer* server = ImageServer();
  return server ? server->GetImageIndex(Name) : -1;
}

// The busy cursor for the length of a print.
struct BusyCursor {
  BusyCursor() { QtShowBusyCursor(true); }
  ~BusyCursor() { QtShowBusyCursor(false); }
};

std::string EscapeText(const std::string& S) {
  std::string out;
  for (char c : S) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A new file that nobody else can have opened: created exclusively, 0600.
void WriteExclusive(const std::string& Path, const std::string& Bytes) {
  const std::string native = Cp1250ToUtf8(Path);
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw EFCreateError("Cannot create file " + Path);
  std::size_t done = 0;
  while (done < Bytes.size()) {
    const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(native.c_str());
      throw EFCreateError("Cannot write file " + Path);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

std::function<std::string(const std::string&)>& TNyHtmlExFrame::SaveAsDialog() {
  static std::function<std::string(const std::string&)> dialog = [](const std::string& Suggested) {
    const QString name = QFileDialog::getSaveFileName(nullptr, QString(), ToQt(Suggested),
                                                      QStringLiteral("HTML (*.html *.htm)"));
    return name.isEmpty() ? std::string() : FromQt(name);
  };
  return dialog;
}

void TNyHtmlExFrame::CreateHtmlActions() {
  PageSetup = std::make_unique<TStringList>();
  try {
    ReadPageSetup(*PageSetup);
  } catch (const std::exception&) {
    // unreadable settings: the frame starts with no values of its own
  }
  HtmlActionList = new TActionList(this);
  auto action = [&](const char* Name, const char* Caption, const char* Hint, const char* Shortcut,
                    const char* Image) {
    auto* a = new TAction(this);
    a->SetName(Name);
    a->SetCaption(Utf8ToCp1250(Caption));
    a->SetHint(Utf8ToCp1250(Hint));
    a->SetCategory("Html");
    if (*Shortcut) a->SetShortCut(nyTextToShortCut(Shortcut));
    if (*Image) a->SetImageIndex(ImageIndexOf(Image));
    a->SetActionList(HtmlActionList);
    return a;
  };
  HtmlReadOnlyAction =
      action("HtmlReadOnlyAction", "Modifikace", "Povolit modifikaci dokumentu", "", "");
  HtmlFormFieldsAction = action("HtmlFormFieldsAction", "Formulář",
                                "Případně umožnit editaci položek formuláře", "Ctrl+Alt+F2", "form");
  HtmlPrintAction = action("HtmlPrintAction", "Tisk...", "Tisk obsahu dokumentu", "Ctrl+P", "print");
  HtmlPrintPreviewAction =
      action("HtmlPrintPreviewAction", "Náhled...", "Náhled na tištěný dokument", "", "preview");
  HtmlUndoAction = action("HtmlUndoAction", "Zpět", "Vrátit předchozí hodnotu", "Ctrl+Z", "");
  HtmlPageSetupAction = action("HtmlPageSetupAction", "Nastavení stránky",
                               "Nastvaení vzhledu tištěné stránky", "", "pagesetup");
  HtmlTestAction = action("HtmlTestAction", "Test", "Testovací akce", "Shift+Ctrl+Alt+T", "");
  HtmlEmailAction = action("HtmlEmailAction", "Email", "Odeslat obsah jako e-mail", "", "email");
  HtmlCopyAction = action("HtmlCopyAction", "Kopírovat", "Kopírovat do schránky", "Ctrl+C", "");
  HtmlCopyAction->SecondaryShortCuts().Add("Ctrl+Ins");
  HtmlPasteAction = action("HtmlPasteAction", "Vložit", "Vložit ze schránky", "Ctrl+V", "");
  HtmlPasteAction->SecondaryShortCuts().Add("Shift+Ins");
  HtmlCutAction = action("HtmlCutAction", "Vyjmout", "Vyjmout do schránky", "Ctrl+X", "");
  HtmlCutAction->SecondaryShortCuts().Add("Ctrl+Del");
  HtmlPrintNoPromptAction = action("HtmlPrintNoPromptAction", "Tisk", "Nepodmíněný tisk", "", "print");

  HtmlReadOnlyAction->OnExecute = [this](TObject*) { SetReadOnly(!ReadOnly()); };
  HtmlReadOnlyAction->OnUpdate = [this](TObject*) { HtmlReadOnlyAction->SetChecked(!ReadOnly()); };
  HtmlFormFieldsAction->OnExecute = [this](TObject*) { SetFormFields(!FormFields()); };
  HtmlFormFieldsAction->OnUpdate = [this](TObject*) { HtmlFormFieldsAction->SetChecked(FormFields()); };
  HtmlPrintAction->OnExecute = [this](TObject*) {
    BusyCursor busy;
    Print(true);
  };
  HtmlPrintNoPromptAction->OnExecute = [this](TObject*) {
    BusyCursor busy;
    Print(false);
  };
  HtmlPrintPreviewAction->OnExecute = [this](TObject*) { PrintPreview(); };
  HtmlPageSetupAction->OnExecute = [this](TObject*) { PageSetupDialog(); };
  HtmlEmailAction->OnExecute = [this](TObject*) { MailPage(); };
  HtmlCopyAction->OnExecute = [this](TObject*) { CopySelection(); };
  HtmlPasteAction->OnExecute = [this](TObject*) { PasteText(); };
  HtmlCutAction->OnExecute = [this](TObject*) { CutSelection(); };
  // Undo and Test have no handler: they show disabled until an owner gives
  // them one.
  for (TAction* a : {HtmlUndoAction, HtmlTestAction}) a->SetEnabled(false);
}

TStrings* TNyHtmlExFrame::GetPageSetup() { return PageSetup.get(); }

void TNyHtmlExFrame::PrintBracket(PagePrint Kind) {
  const bool saved = FormFields();
  SetFormFields(false);
  // What the settings held, put back exactly: values, blanks and missing
  // names alike.
  TNyStoredPageSetup previous;
  bool stored = false;
  try {
    previous = SavePageSetup();
    stored = true;
    if (PageSetup) WritePageSetup(*PageSetup);
    PagePrintSetup setup = PageSetup ? PrintSetupOf(*PageSetup, GetCaption(), GetURL()) : PagePrintSetup{};
    if (TNyPrintTarget target = HtmlPrintTarget()) target(setup);
    View_->Print(Kind, setup);
    if (Kind == PagePrint::PageSetup && PageSetup) {
      // The dialog's margins become the frame's own values.
      auto inches = [](double V) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.6f", V);
        return std::string(buf);
      };
      PageSetup->SetValue("margin_left", inches(setup.MarginLeft));
      PageSetup->SetValue("margin_top", inches(setup.MarginTop));
      PageSetup->SetValue("margin_right", inches(setup.MarginRight));
      PageSetup->SetValue("margin_bottom", inches(setup.MarginBottom));
    }
  } catch (...) {
    try {
      if (stored) RestorePageSetup(previous);
    } catch (...) {
    }
    SetFormFields(saved);
    throw;
  }
  RestorePageSetup(previous);
  SetFormFields(saved);
}

void TNyHtmlExFrame::Print(bool Prompt) { PrintBracket(Prompt ? PagePrint::Prompt : PagePrint::NoPrompt); }
void TNyHtmlExFrame::PrintPreview() { PrintBracket(PagePrint::Preview); }
void TNyHtmlExFrame::PageSetupDialog() { PrintBracket(PagePrint::PageSetup); }

TNyPrintTarget& HtmlPrintTarget() {
  static TNyPrintTarget target;
  return target;
}

void TNyHtmlExFrame::SaveAs() {
  const std::string name = SaveAsDialog() ? SaveAsDialog()(GetCaption() + ".html") : std::string();
  if (name.empty()) return;
  HtmlNode* root = Page_.DocumentElement();
  std::string html = "<!DOCTYPE html>\r\n";
  if (root) html += root->GetOuterHtml();
  nyStringToFile(name, html);
}

std::string TNyHtmlExFrame::DomToXml() { return ny::DomToXml(Page_); }
std::string TNyHtmlExFrame::HtmlToXml(const std::string& Html) { return ny::HtmlToXml(Html); }

void TNyHtmlExFrame::MailPage() {
  const std::string title = GetCaption();
  std::string css;
  try {
    css = nyLoadDocument("/xsls/default.css", true);
  } catch (const std::exception&) {
    // no style sheet: the mail goes without one
  }
  const std::string html = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n"
                           "<html><head><title>" +
                           EscapeText(title) + "</title><style type=\"text/css\"><!--\r\n" + css +
                           "\r\n--></style></head><body>" + GetBodyHtml() + "</body></html>";
  std::string from;
  if (DesktopPeers().AffinityKeyword) from = DesktopPeers().AffinityKeyword("default", "email");
  // The page (patient data) goes into a private folder of this instance,
  // made fresh, under the name the mail client shows.
  const std::string folder = nyTemporaryFileName(nyApplicationTitle(), ".html");
  if (::mkdir(Cp1250ToUtf8(folder).c_str(), 0700) != 0) throw EFCreateError("Cannot create folder " + folder);
  const std::string path = folder + "/screenshot.html";
  WriteExclusive(path, html);
  nyMail(title, html, "text/html", from, "", path, "screenshot.html");
}

void TNyHtmlExFrame::CopySelection() {
  const std::string text = View_->SelectedText();
  // Nothing selected puts '' on the clipboard.
  if (text.empty())
    nyClipboardClear();
  else
    nyClipboardSetTextW(Cp1250ToUtf16(text));
}

void TNyHtmlExFrame::CutSelection() {
  CopySelection();
  if (View_->SelectionType() != "None") View_->ReplaceSelection("");
}

void TNyHtmlExFrame::PasteText() { View_->ReplaceSelection(Utf16ToCp1250(nyClipboardGetTextW())); }

std::string TNyHtmlExFrame::GetClipboardHtml() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
  if (!data || !data->hasFormat(QStringLiteral("text/html"))) return {};
  const QByteArray bytes = data->data(QStringLiteral("text/html"));
  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // Some programs offer their HTML as UTF-16.
    std::u16string u;
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
      u += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    text = Utf16ToCp1250(u);
  } else {
    text = Utf8ToCp1250(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
  const std::size_t at = text.find("<HTML");
  if (at != std::string::npos) text.erase(0, at);
  return text;
}

}  // namespace ny
