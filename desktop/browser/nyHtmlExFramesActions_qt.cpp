// The browser frame's printing, page setup, clipboard, mail and its list of
// actions (category "Html").

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>

#include "common/nyCommonConvert.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonWait.h"
#include "desktop/browser/nyHtmlExFrames.h"
#include "desktop/browser/nyPageSetups.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/frames/nyActionTables.h"
#include "desktop/frames/nyDesktopPeers.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileSystem.h"
#include "platform/text/Markup.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"

namespace ny {

namespace {

// A new file that nobody else can have opened: created exclusively, 0600.
void WriteExclusive(const std::string& Path, const std::string& Bytes) {
  // FsWriteNewFile reports through made whether the file came into being before the failure; that
  // picks between the two messages, and any nonzero result throws EFCreateError, so MailPage never
  // sends after a failed write.
  bool made = false;
  if (FsWriteNewFile(Path, Bytes, 0600, &made) != 0)
    throw EFCreateError((made ? "Cannot write file " : "Cannot create file ") + Path);
}

}  // namespace

// Returns a reference to one function-local static, so assigning through it replaces the dialog
// for every frame; SaveAs tests it for emptiness before calling it.
std::function<std::string(const std::string&)>& TNyHtmlExFrame::SaveAsDialog() {
  static std::function<std::string(const std::string&)> dialog = [](const std::string& Suggested) {
    const QString name = QFileDialog::getSaveFileName(nullptr, QString(), ToQt(Suggested),
                                                      QStringLiteral("HTML (*.html *.htm)"));
    // A cancelled dialog gives an empty QString, which becomes the empty string that SaveAs takes
    // as "do nothing".
    return name.isEmpty() ? std::string() : FromQt(name);
  };
  return dialog;
}

// Called once from the frame's constructor, which is why GetPageSetup returns non-null afterwards.
void TNyHtmlExFrame::CreateHtmlActions() {
  // The list is created before reading, so it exists, possibly empty, even when ReadPageSetup
  // throws.
  PageSetup = std::make_unique<TStringList>();
  try {
    ReadPageSetup(*PageSetup);
  } catch (const std::exception&) {
    // unreadable settings: the frame starts with no values of its own
  }
  // The frame is passed as the list's owner; MakeActions fills it and stores each action through
  // its Into pointer.
  HtmlActionList = new TActionList(this);
  // Undo and Test have no handler: they show disabled until an owner gives
  // them one.
  MakeActions(
      {.Owner = this, .List = HtmlActionList, .Category = "Html"},
      {
          {.Into = &HtmlReadOnlyAction, .Name = "HtmlReadOnlyAction", .Caption = "Modifikace",
           .Hint = "Povolit modifikaci dokumentu", .Execute = [this] { SetReadOnly(!ReadOnly()); },
           .Update = CheckedWhen([this] { return !ReadOnly(); })},
          {.Into = &HtmlFormFieldsAction, .Name = "HtmlFormFieldsAction", .Caption = "Formulář",
           .Hint = "Případně umožnit editaci položek formuláře", .Key = "Ctrl+Alt+F2", .Image = "form",
           .Execute = [this] { SetFormFields(!FormFields()); },
           .Update = CheckedWhen([this] { return FormFields(); })},
          {.Into = &HtmlPrintAction, .Name = "HtmlPrintAction", .Caption = "Tisk...", .Hint = "Tisk obsahu dokumentu",
           .Key = "Ctrl+P", .Image = "print",
           .Execute = [this] {
             // The wait cursor lasts for the whole scope, through the print and any dialog it
             // shows; preview and page setup run without it.
             TNyWaitCursorScope busy;
             RunPrintCommand([this] { Print(true); });
           }},
          {.Into = &HtmlPrintPreviewAction, .Name = "HtmlPrintPreviewAction", .Caption = "Náhled...",
           .Hint = "Náhled na tištěný dokument", .Image = "preview",
           .Execute = [this] { RunPrintCommand([this] { PrintPreview(); }); }},
          {.Into = &HtmlUndoAction, .Name = "HtmlUndoAction", .Caption = "Zpět", .Hint = "Vrátit předchozí hodnotu",
           .Key = "Ctrl+Z", .Enabled = false},
          {.Into = &HtmlPageSetupAction, .Name = "HtmlPageSetupAction", .Caption = "Nastavení stránky",
           .Hint = "Nastvaení vzhledu tištěné stránky", .Image = "pagesetup",
           .Execute = [this] { RunPrintCommand([this] { PageSetupDialog(); }); }},
          {.Into = &HtmlTestAction, .Name = "HtmlTestAction", .Caption = "Test", .Hint = "Testovací akce",
           .Key = "Shift+Ctrl+Alt+T", .Enabled = false},
          {.Into = &HtmlEmailAction, .Name = "HtmlEmailAction", .Caption = "Email",
           .Hint = "Odeslat obsah jako e-mail", .Image = "email", .Execute = [this] { MailPage(); }},
          {.Into = &HtmlCopyAction, .Name = "HtmlCopyAction", .Caption = "Kopírovat", .Hint = "Kopírovat do schránky",
           .Key = "Ctrl+C", .Secondary = "Ctrl+Ins", .Execute = [this] { CopySelection(); }},
          {.Into = &HtmlPasteAction, .Name = "HtmlPasteAction", .Caption = "Vložit", .Hint = "Vložit ze schránky",
           .Key = "Ctrl+V", .Secondary = "Shift+Ins", .Execute = [this] { PasteText(); }},
          {.Into = &HtmlCutAction, .Name = "HtmlCutAction", .Caption = "Vyjmout", .Hint = "Vyjmout do schránky",
           .Key = "Ctrl+X", .Secondary = "Ctrl+Del", .Execute = [this] { CutSelection(); }},
          {.Into = &HtmlPrintNoPromptAction, .Name = "HtmlPrintNoPromptAction", .Caption = "Tisk",
           .Hint = "Nepodmíněný tisk", .Image = "print",
           .Execute = [this] {
             // Same as HtmlPrintAction but through Print(false), which prints with
             // PagePrint::NoPrompt, so no print dialog is shown.
             TNyWaitCursorScope busy;
             RunPrintCommand([this] { Print(false); });
           }},
      });
}

// Points into the frame's own list, valid while the frame lives; never null once the constructor
// has run CreateHtmlActions.
TStrings* TNyHtmlExFrame::GetPageSetup() { return PageSetup.get(); }

// Form fields are switched off for the duration and the stored page setup is swapped for the
// frame's values, so the printout shows plain page content with this frame's margins. Both are put
// back on success and on failure.
void TNyHtmlExFrame::PrintBracket(PagePrint Kind) {
  const bool saved = FormFields();
  SetFormFields(false);
  // What the settings held, put back exactly: values, blanks and missing
  // names alike.
  TNyStoredPageSetup previous;
  // True only once SavePageSetup succeeded; if it threw, previous holds nothing worth restoring
  // and the catch must not write it back over the settings.
  bool stored = false;
  try {
    previous = SavePageSetup();
    stored = true;
    if (PageSetup) WritePageSetup(*PageSetup);
    // Without a list the view gets a default PagePrintSetup.
    PagePrintSetup setup = PageSetup ? PrintSetupOf(*PageSetup, GetCaption(), GetURL()) : PagePrintSetup{};
    // The process-wide hook may adjust the setup before the view sees it; it is tested first
    // because calling an empty std::function throws bad_function_call.
    if (TNyPrintTarget target = HtmlPrintTarget()) target(setup);
    View_->Print(Kind, setup);
    // Only the page-setup dialog feeds its margins back; print and preview leave the frame's
    // values unchanged.
    if (Kind == PagePrint::PageSetup && PageSetup) {
      // The dialog's margins become the frame's own values.
      auto inches = [](double V) {
        // For example 0.75 becomes "0.750000"; 32 bytes holds any margin of ordinary size.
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
    // A failing restore is swallowed here so that the rethrow carries the print's exception, not
    // the restore's.
    try {
      if (stored) RestorePageSetup(previous);
    } catch (...) {
    }
    SetFormFields(saved);
    throw;
  }
  // On success the restore runs outside the try, so an error from it propagates to the caller.
  RestorePageSetup(previous);
  SetFormFields(saved);
}

// Prompt picks between the print dialog and direct printing.
void TNyHtmlExFrame::Print(bool Prompt) { PrintBracket(Prompt ? PagePrint::Prompt : PagePrint::NoPrompt); }
void TNyHtmlExFrame::PrintPreview() { PrintBracket(PagePrint::Preview); }
void TNyHtmlExFrame::PageSetupDialog() { PrintBracket(PagePrint::PageSetup); }

// One hook shared by every frame; empty by default, in which case PrintBracket skips it.
TNyPrintTarget& HtmlPrintTarget() {
  static TNyPrintTarget target;
  return target;
}

void TNyHtmlExFrame::SaveAs() {
  // The dialog is suggested the caption plus ".html", e.g. caption "Zpráva" gives "Zpráva.html".
  const std::string name = SaveAsDialog() ? SaveAsDialog()(GetCaption() + ".html") : std::string();
  if (name.empty()) return;
  HtmlNode* root = Page_.DocumentElement();
  std::string html = "<!DOCTYPE html>\r\n";
  // Without a document element the file holds only the doctype line.
  if (root) html += root->GetOuterHtml();
  nyStringToFile(name, html);
}

// The ny:: qualification calls the namespace-level converter; unqualified, the name would resolve
// to this member and recurse.
std::string TNyHtmlExFrame::DomToXml() { return ny::DomToXml(Page_); }
std::string TNyHtmlExFrame::HtmlToXml(const std::string& Html) { return ny::HtmlToXml(Html); }

// Builds a standalone HTML 4 page from the escaped caption, the default style sheet and the body's
// HTML, writes it to a new file and hands both the text and the file to nyMail.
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
                           MarkupEscape(title, MarkupSet::Attribute) + "</title><style type=\"text/css\"><!--\r\n" + css +
                           "\r\n--></style></head><body>" + GetBodyHtml() + "</body></html>";
  std::string from;
  // AffinityKeyword is optional; without it the sender stays empty.
  if (DesktopPeers().AffinityKeyword) from = DesktopPeers().AffinityKeyword("default", "email");
  // The page (patient data) goes into a private folder of this instance,
  // made fresh, under the name the mail client shows.
  const std::string folder = nyTemporaryFolder(nyApplicationTitle(), ".html");
  // A fixed file name inside a folder made for this call; if the write throws, nyMail is never
  // reached.
  const std::string path = folder + "/screenshot.html";
  WriteExclusive(path, html);
  nyMail(title, html, "text/html", from, "", path, "screenshot.html");
}

// The view's selection is CP1250 text and is widened to UTF-16 for the clipboard.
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
  // "None" marks no selection; only then is the replace skipped, so Cut with nothing selected
  // still clears the clipboard through CopySelection.
  if (View_->SelectionType() != "None") View_->ReplaceSelection("");
}

// Clipboard text is narrowed to CP1250 before it replaces the selection.
void TNyHtmlExFrame::PasteText() { View_->ReplaceSelection(Utf16ToCp1250(nyClipboardGetTextW())); }

// Returns the clipboard's "text/html" as CP1250 text starting at its first "<HTML", or an empty
// string when there is no clipboard or no HTML on it.
std::string TNyHtmlExFrame::GetClipboardHtml() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
  if (!data || !data->hasFormat(QStringLiteral("text/html"))) return {};
  const QByteArray bytes = data->data(QStringLiteral("text/html"));
  std::string text;
  // The bytes FF FE open little-endian UTF-16.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // Some programs offer their HTML as UTF-16.
    std::u16string u;
    // Starts after the two marker bytes and joins each pair low byte first: FF FE 3C 00 48 00
    // gives u"<H"; the i + 1 test drops a lone final byte.
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
      u += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    text = Utf16ToCp1250(u);
  } else {
    // Anything without the marker is read as UTF-8.
    text = Utf8ToCp1250(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }
  // The search is case-sensitive: a clipboard holding only "<html" keeps everything, including any
  // header text before it.
  const std::size_t at = text.find("<HTML");
  if (at != std::string::npos) text.erase(0, at);
  return text;
}

}  // namespace ny
