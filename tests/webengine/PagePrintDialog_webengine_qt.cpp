// The page's print dialog, with its output going into a file: a file in a
// folder that does not exist is refused with a message naming that folder,
// and the dialog stays open; a file in a folder that exists is taken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPrinter>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/html/webengine/WebEnginePageView.h"

namespace ny {
namespace {

namespace fs = std::filesystem;

// Accepts the dialog for a file at Path; the text of the message box that
// came (every one is closed), '' when none came.
std::string AcceptWithFile(const std::string& Path, bool& Accepted) {
  QPrinter printer;
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(Path));
  const std::unique_ptr<QDialog> dialog = NewPagePrintDialog(&printer, nullptr);
  std::string message;
  QTimer look;
  look.setInterval(20);
  QObject::connect(&look, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        message = box->text().toStdString();
        box->done(QMessageBox::Ok);
      }
  });
  look.start();
  QTimer::singleShot(0, dialog.get(), [&] { dialog->accept(); });
  // The dialog ends when the file is taken; else it is closed here once the
  // box has been seen and answered.
  QTimer::singleShot(0, dialog.get(), [&] {
    QTimer::singleShot(1500, dialog.get(), [&] {
      if (dialog->isVisible()) dialog->reject();
    });
  });
  Accepted = dialog->exec() == QDialog::Accepted;
  return message;
}

TEST(PagePrintDialog, AFileInAFolderThatDoesNotExistIsRefusedNamingTheFolder) {
  const fs::path dir = fs::temp_directory_path() / ("nyprintdlg-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path missing = dir / "chybi" / "hloubeji";

  bool accepted = true;
  const std::string message = AcceptWithFile((missing / "tisk.pdf").string(), accepted);
  EXPECT_FALSE(accepted);
  EXPECT_NE(message.find(missing.string()), std::string::npos) << message;
  EXPECT_NE(message.find("neexistuje"), std::string::npos) << message;
  // Not the toolkit's "write-protected" message about the file.
  EXPECT_EQ(message.find("tisk.pdf"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(dir / "chybi"));

  const std::string fine = AcceptWithFile((dir / "tisk.pdf").string(), accepted);
  EXPECT_TRUE(accepted) << fine;
  EXPECT_EQ(fine, "");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ny
