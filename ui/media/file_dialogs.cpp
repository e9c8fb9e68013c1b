#include "ui/media/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace norvalet::ui {

FileDialogs& FileDialogs::shared() {
  static FileDialogs dialogs{
      [](QWidget* parent, const QString& suggestedName) -> std::optional<QString> {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (folder.isEmpty()) folder = QDir::homePath();
        const QString chosen = QFileDialog::getSaveFileName(parent, QStringLiteral("另存为"),
                                                            QDir(folder).filePath(suggestedName));
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
      }};
  return dialogs;
}

}  // namespace norvalet::ui
