// TShowIconsForm: the image server's named images in a list; a double click
// chooses.
#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QVBoxLayout>

#include "desktop/dialogs/nyDlgViews.h"
#include "desktop/dialogs/nyDlgWidgets.h"
#include "desktop/dialogs/nyDlgs.h"
#include "documents/nyImages.h"

namespace ny {

namespace {
// Copies the bitmap pixel by pixel into an ARGB32 image, taking each At value as ARGB; a bitmap
// with no width or height gives a null icon.
QIcon IconOfBitmap(const TNyBitmap& B) {
  if (B.Width <= 0 || B.Height <= 0) return {};
  QImage img(B.Width, B.Height, QImage::Format_ARGB32);
  for (int y = 0; y < B.Height; ++y)
    for (int x = 0; x < B.Width; ++x) img.setPixel(x, y, B.At(x, y));
  return QIcon(QPixmap::fromImage(img));
}
}  // namespace

DialogAnswer ShowIconView(const DialogRequest& R) {
  QDialog dlg(QApplication::activeWindow());
  dlg.setWindowTitle(ToQt(R.Caption));
  auto* box = new QVBoxLayout(&dlg);
  auto* list = new QListWidget(&dlg);
  list->setObjectName("ListView1");
  list->setToolTip(ToQt("Seznam ikon"));
  list->setViewMode(QListView::ListMode);
  list->setFlow(QListView::TopToBottom);
  list->setWrapping(true);
  list->setIconSize(QSize(16, 16));
  // Without an image server the list stays empty. Items follow the order of GetImageNames, and
  // each icon is the small image at that name's index.
  if (TNyImageServer* images = ImageServer()) {
    for (const auto& name : images->GetImageNames())
      list->addItem(new QListWidgetItem(IconOfBitmap(images->SmallImage(images->GetImageIndex(name))), ToQt(name)));
  }
  const int selected = static_cast<int>(dlgview::IntField(R, "selected", -1));
  // A "selected" value outside the list leaves no current row.
  if (selected >= 0 && selected < list->count()) list->setCurrentRow(selected);
  else list->setCurrentRow(-1);
  // A double click on an item accepts the dialog.
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dlg, [&dlg] { dlg.accept(); });
  box->addWidget(list, 1);
  box->addWidget(dlgview::OkCancel(&dlg));
  dlg.resize(420, 320);
  DialogAnswer a;
  a.Result = ExecDialog(dlg) == QDialog::Accepted ? mrOk : mrCancel;
  // The answer carries "icon" only when the current item is also selected; otherwise OK returns
  // the result alone.
  if (a.Result == mrOk && list->currentItem() && list->currentItem()->isSelected())
    a.Fields["icon"] = FromQt(list->currentItem()->text());
  return a;
}

}  // namespace ny
