// The file dialogs every screen asks through: several files to open, a folder, a place to save
// one file. The program answers with Qt's dialogs (the desktop's own where the platform theme
// gives them, Qt's widgets in Chinese elsewhere); a test puts its own answers in their place.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include <qcoro/qcorotask.h>

class QFileDialog;
class QWidget;

namespace norvalet::ui {

// The one file type a save dialog offers, such as "PNG 图片" with "png".
struct SaveFileType {
  QString label;
  QString extension;
};

// Where a dialog starts.
enum class DialogFolder { home, pictures, downloads };

// The person's own folder of that kind where it exists, else the home folder: never the
// program's working folder, which a person did not choose and may not know.
QString dialogStartFolder(DialogFolder folder);

// Qt's own texts (its dialogs' buttons, the fields' edit menus) in Chinese like the rest of the
// program; once per process, after the application exists.
void installQtTranslations();

// One of Qt's file dialogs readied as every screen opens one: Qt's texts translated, starting
// in `start`.
void prepareFileDialog(QFileDialog* dialog, DialogFolder start);

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen files, none when cancelled.
  virtual QCoro::Task<QStringList> openFiles(QWidget* parent, QString title) = 0;
  virtual QCoro::Task<std::optional<QString>> chooseFolder(QWidget* parent, QString title) = 0;
  // With a type, the dialog offers only it and adds its extension to a name typed without one.
  virtual QCoro::Task<std::optional<QString>> saveFile(
      QWidget* parent, QString title, QString suggestedName,
      std::optional<SaveFileType> type = std::nullopt) = 0;

  // The process's dialogs: Qt's, unless a test installed others (none puts Qt's back).
  static FileDialogs& instance();
  static void install(FileDialogs* dialogs);
};

}  // namespace norvalet::ui
