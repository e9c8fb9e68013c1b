/*
 * Turns Qt's file dialogs into coroutines: a method creates and sets up a dialog, then awaits
 * runDialog() until it closes. Cancelling gives an empty list or nullopt. Callers go through
 * FileDialogs::instance(), where an installed replacement takes the place of the Qt version.
 */
#include "ui/media/file_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTranslator>

#include "ui/async/shared_future.h"

namespace norvalet::ui {

namespace {

// Qt's dialog, opened without blocking; what it answers when it closes.
QCoro::Task<QStringList> runDialog(QFileDialog* dialog) {
  QPointer<QFileDialog> guarded(dialog);
  // The finished handler reads the chosen files and then deletes the dialog itself, so Qt must not
  // also delete it on close.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  SharedPromise<QStringList> closed;
  QObject::connect(dialog, &QDialog::finished, dialog, [guarded, closed](int result) mutable {
    closed.complete(result == QDialog::Accepted && guarded ? guarded->selectedFiles()
                                                           : QStringList());
    if (guarded) guarded->deleteLater();
  });
  // A dialog destroyed while open, for example along with its parent, does not emit finished;
  // without this the awaiting coroutine would never resume. It also fires after a normal close, so
  // complete() is then called a second time.
  QObject::connect(dialog, &QObject::destroyed, [closed]() mutable { closed.complete(QStringList()); });
  dialog->open();
  co_return co_await closed.future();
}

class QtFileDialogs final : public FileDialogs {
 public:
  QCoro::Task<QStringList> openFiles(QWidget* parent, QString title) override {
    auto* dialog = new QFileDialog(parent, title);
    prepareFileDialog(dialog, DialogFolder::home);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    co_return co_await runDialog(dialog);
  }
  QCoro::Task<std::optional<QString>> chooseFolder(QWidget* parent, QString title) override {
    auto* dialog = new QFileDialog(parent, title);
    prepareFileDialog(dialog, DialogFolder::home);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    const QStringList chosen = co_await runDialog(dialog);
    if (chosen.isEmpty()) co_return std::nullopt;
    co_return chosen.front();
  }
  QCoro::Task<std::optional<QString>> saveFile(QWidget* parent, QString title,
                                               QString suggestedName,
                                               std::optional<SaveFileType> type) override {
    auto* dialog = new QFileDialog(parent, title);
    prepareFileDialog(dialog, DialogFolder::downloads);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (type) {
      // A label "Text" with extension "txt" gives the filter "Text (*.txt)", and the default
      // suffix turns a typed "notes" into "notes.txt".
      dialog->setNameFilter(QStringLiteral("%1 (*.%2)").arg(type->label, type->extension));
      dialog->setDefaultSuffix(type->extension);
    }
    dialog->selectFile(suggestedName);
    const QStringList chosen = co_await runDialog(dialog);
    if (chosen.isEmpty()) co_return std::nullopt;
    co_return chosen.front();
  }
};

// Returns the pointer by reference so that install() can assign it. Null means the Qt version is
// used.
FileDialogs*& installed() {
  static FileDialogs* dialogs = nullptr;
  return dialogs;
}

}  // namespace

QString dialogStartFolder(DialogFolder folder) {
  const QString home = QDir::homePath();
  QString own;
  switch (folder) {
    case DialogFolder::home:
      return home;
    case DialogFolder::pictures:
      own = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
      break;
    case DialogFolder::downloads:
      own = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
      break;
  }
  // The desktop names its folders even where they were never made (XDG falls back to the home
  // folder itself for some).
  return !own.isEmpty() && QFileInfo(own).isDir() ? own : home;
}

void installQtTranslations() {
  static bool installed = false;
  // Without an application object the flag stays unset and a later call tries again. Once it is
  // set, a failed load is not repeated.
  if (installed || !QCoreApplication::instance()) return;
  installed = true;
  // Owned by the application, so the translator lasts as long as the dialogs that use its texts.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QStringLiteral("qtbase_zh_CN"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

void prepareFileDialog(QFileDialog* dialog, DialogFolder start) {
  installQtTranslations();
  dialog->setDirectory(dialogStartFolder(start));
}

FileDialogs& FileDialogs::instance() {
  static QtFileDialogs qt;
  return installed() ? *installed() : qt;
}

// Stores the pointer without taking ownership: the object must live until another one, or null, is
// installed.
void FileDialogs::install(FileDialogs* dialogs) { installed() = dialogs; }

}  // namespace norvalet::ui
