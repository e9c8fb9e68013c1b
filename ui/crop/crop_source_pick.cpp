/*
 * Opens a file dialog and turns its closing signal into an awaited answer.
 */
#include "ui/crop/crop_source_pick.h"

#include <QFileDialog>

#include "ui/async/shared_future.h"
#include "ui/media/file_dialogs.h"

namespace norvalet::ui {

QCoro::Task<std::optional<QString>> pickCropSource(QWidget* parent, QString title) {
  auto* dialog =
      new QFileDialog(parent, title, QString(), QStringLiteral("图片 (*.png *.jpg *.jpeg)"));
  prepareFileDialog(dialog, DialogFolder::pictures);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setWindowModality(Qt::WindowModal);
  // The handler holds a copy that shares its state with this one, so completing the copy resumes
  // the coroutine below.
  SharedPromise<std::optional<QString>> picked;
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, picked](int result) mutable {
    // The chosen file is read inside the signal, because the dialog deletes itself after closing.
    const QStringList files = dialog->selectedFiles();
    if (result == QDialog::Accepted && !files.isEmpty()) {
      picked.complete(files.first());
    } else {
      picked.complete(std::nullopt);
    }
  });
  dialog->open();
  co_return co_await picked.future().task();
}

}  // namespace norvalet::ui
