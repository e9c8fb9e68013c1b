/*
 * Checks where dialogs start and how Qt's own dialog looks, with HOME pointed at a temporary
 * folder so the results do not hang on the account running the tests. The first test compares
 * folder paths only. The second opens a real dialog from a coroutine, finds it among the top-level
 * windows, reads its folder and buttons, then rejects it and waits for the coroutine to end.
 */
#include "ui/media/file_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>

#include "testing/ui/qt_wait.h"

namespace norvalet::ui {
namespace {

// A home folder of the test's own, put back afterwards.
class OwnHome {
 public:
  // The desktop's folder names are read from the home's own configuration.
  OwnHome() : m_was(qgetenv("HOME")), m_config(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("HOME", m_home.path().toLocal8Bit());
    // A configuration folder named here would be read instead of the one under the new HOME.
    qunsetenv("XDG_CONFIG_HOME");
  }
  ~OwnHome() {
    qputenv("HOME", m_was);
    if (!m_config.isEmpty()) qputenv("XDG_CONFIG_HOME", m_config);
  }
  QString path() const { return m_home.path(); }

 private:
  QTemporaryDir m_home;
  QByteArray m_was;
  QByteArray m_config;
};

TEST(FileDialogsTest, EachDialogStartsInThePersonsOwnFolderNeverTheWorkingOne) {
  OwnHome home;
  // Only this folder is made, so the pictures case finds its own and the downloads case has to
  // fall back.
  ASSERT_TRUE(QDir(home.path()).mkdir("Pictures"));
  const struct {
    DialogFolder folder;
    QString want;
  } cases[] = {
      {DialogFolder::home, home.path()},
      {DialogFolder::pictures, home.path() + "/Pictures"},
      {DialogFolder::downloads, home.path()},  // never made: the home folder stands in
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialogStartFolder(c.folder), c.want) << int(c.folder);
  }
  EXPECT_NE(dialogStartFolder(DialogFolder::home), QDir::currentPath());
}

TEST(FileDialogsTest, QtsOwnDialogSpeaksChineseAndOpensAtHome) {
  OwnHome home;
  bool answered = false;
  // The placeholder makes the last check meaningful: the list is empty only once the coroutine has
  // assigned the answer.
  QStringList chosen{"unset"};
  // The lambda captures nothing and takes references as parameters, because the lambda object dies
  // with this statement while its coroutine is still suspended.
  [](bool& answered, QStringList& chosen) -> QCoro::Task<> {
    chosen = co_await FileDialogs::instance().openFiles(nullptr, QStringLiteral("选择文件"));
    answered = true;
  }(answered, chosen);
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(testing::waitUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* shown = qobject_cast<QFileDialog*>(top); shown && shown->isVisible()) dialog = shown;
    }
    return dialog != nullptr;
  }));
  EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir(home.path()).absolutePath());
  QStringList labels;
  for (auto* button : dialog->findChildren<QAbstractButton*>()) {
    if (!button->text().isEmpty()) labels << button->text();
  }
  EXPECT_TRUE(labels.contains(QStringLiteral("取消"))) << labels.join('|').toStdString();
  EXPECT_FALSE(labels.contains(QStringLiteral("Cancel"))) << labels.join('|').toStdString();
  dialog->reject();
  // The coroutine writes into this test's locals, so it has to finish before they go out of scope.
  ASSERT_TRUE(testing::waitUntil([&] { return answered; }));
  EXPECT_TRUE(chosen.isEmpty());
}

}  // namespace
}  // namespace norvalet::ui
