/*
 * Drives the real dialogs through their widgets: each test opens one, lets pending work run with
 * settle(), finds the dialog by its window title and its buttons by accessible name, then clicks
 * or types. The callbacks write into local variables, which the test checks afterwards. Thumbnail
 * lookup is tested without a dialog, through fake attachment actions, and the last test changes
 * the application's palette under an open preview.
 */
#include "ui/favorites/favorite_dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/favorites/favorite_thumbnail.h"

namespace norvalet::ui {
namespace {

using testing::settle;

// Hidden dialogs are skipped, because one that has closed can remain among the top-level widgets
// until its deferred deletion runs. Null therefore means that no such dialog is on screen.
QDialog* shownDialog(const QString& title) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(top);
    if (dialog && dialog->isVisible() && dialog->windowTitle() == title) return dialog;
  }
  return nullptr;
}

// Works on the accessible name, which the dialogs set apart from the visible text, so a button is
// still found when its caption changes. Answers null when there is none, and the callers use the
// result unchecked.
QAbstractButton* buttonIn(QWidget* root, const QString& name) {
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (button->accessibleName() == name) return button;
  }
  return nullptr;
}

TEST(FavoriteDialogsTest, TheNoteComposerSavesTrimmedAndEscapeAnswersNothing) {
  QWidget parent;
  parent.show();
  std::vector<FavoriteNoteDraft> saved;
  runNoteComposer(&parent, [&](FavoriteNoteDraft draft) { saved.push_back(draft); });
  settle();
  QDialog* dialog = shownDialog("写笔记");
  ASSERT_TRUE(dialog);
  // An empty list means that the walk over the dialog found nothing to report.
  EXPECT_EQ(testing::accessibilityFaults(dialog), QStringList());
  auto* body = dialog->findChild<QPlainTextEdit*>();
  QAbstractButton* save = buttonIn(dialog, "保存");
  EXPECT_FALSE(save->isEnabled());
  // Blanks alone count as no body, so the button must stay disabled.
  body->setPlainText("   ");
  EXPECT_FALSE(save->isEnabled());
  body->setPlainText("  first\nsecond ");
  EXPECT_TRUE(save->isEnabled());
  save->click();
  settle();
  ASSERT_EQ(saved.size(), 1u);
  // With the title field left empty, the title comes from the first line of the body. The text "
  // first\nsecond " loses its outer blanks, giving the title "first" and the body "first\nsecond".
  EXPECT_EQ(saved[0].title, "first");
  EXPECT_EQ(saved[0].body, "first\nsecond");

  runNoteComposer(&parent, [&](FavoriteNoteDraft draft) { saved.push_back(draft); });
  settle();
  dialog = shownDialog("写笔记");
  ASSERT_TRUE(dialog);
  dialog->findChild<QPlainTextEdit*>()->setPlainText("kept?");
  // The body holds a valid note at this point, so an unchanged count below shows that Escape
  // discards it.
  QTest::keyClick(dialog, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(shownDialog("写笔记"));
  EXPECT_EQ(saved.size(), 1u);
}

TEST(FavoriteDialogsTest, DeletionGoesOnOnlyThroughItsOwnButton) {
  QWidget parent;
  parent.show();
  // One counter runs through three rounds: the cancel button and Escape must leave it at 0, and
  // the delete button then raises it to 1.
  int yes = 0;
  confirmFavoriteDeletion(&parent, [&] { ++yes; });
  settle();
  QDialog* dialog = shownDialog("删除这条收藏？");
  ASSERT_TRUE(dialog);
  buttonIn(dialog, "取消")->click();
  settle();
  confirmFavoriteDeletion(&parent, [&] { ++yes; });
  settle();
  QTest::keyClick(shownDialog("删除这条收藏？"), Qt::Key_Escape);
  settle();
  EXPECT_EQ(yes, 0);
  confirmFavoriteDeletion(&parent, [&] { ++yes; });
  settle();
  buttonIn(shownDialog("删除这条收藏？"), "删除收藏")->click();
  settle();
  EXPECT_EQ(yes, 1);
}

TEST(FavoriteDialogsTest, AFailedTagSaveKeepsTheEditorWithTheTextUnderTheField) {
  QWidget parent;
  parent.show();
  // The callback reads this by reference, so the same open editor first gets a failure and, after
  // reset(), a success.
  std::optional<QString> answer = QStringLiteral("标签太长");
  QStringList sent;
  runFavoriteTagEditor(&parent, {"a", "b"},
                       [&](QStringList pieces) -> QCoro::Task<std::optional<QString>> {
                         sent = pieces;
                         co_return answer;
                       });
  settle();
  QDialog* dialog = shownDialog("编辑收藏标签");
  ASSERT_TRUE(dialog);
  auto* field = dialog->findChild<QLineEdit*>();
  EXPECT_EQ(field->text(), "a，b");
  field->setText("x, y，z");
  buttonIn(dialog, "保存")->click();
  settle();
  // Both the ASCII and the full-width comma separate tags. The blank in " y" is kept, so trimming
  // is not the dialog's job.
  EXPECT_EQ(sent, (QStringList{"x", " y", "z"}));
  ASSERT_TRUE(shownDialog("编辑收藏标签"));
  bool shown = false;
  for (auto* label : dialog->findChildren<QLabel*>()) shown = shown || label->text() == "标签太长";
  EXPECT_TRUE(shown);
  // The second attempt goes through the same dialog, which proves that the failure enabled its
  // button again.
  answer.reset();
  buttonIn(dialog, "保存")->click();
  settle();
  EXPECT_FALSE(shownDialog("编辑收藏标签"));
}

TEST(FavoriteDialogsTest, ThumbnailsComeFromTheLocalFileTheStoredCopyOrTheThumb) {
  testing::FakeScheduler scheduler;
  AppState state(scheduler);
  QTemporaryDir dir;
  const QString png = dir.filePath("p.png");
  QImage(4, 4, QImage::Format_RGB32).save(png);
  const QString doc = dir.filePath("d.pdf");
  QFile(doc).open(QIODevice::WriteOnly);
  // Each fake knows a single blob ID, so a returned path tells which of the two sources was asked.
  state.actions().attachmentLocalPath =
      [&](const QString& blob) -> QCoro::Task<std::optional<QString>> {
    co_return blob == "stored" ? std::optional(png) : std::nullopt;
  };
  state.actions().fetchAttachmentThumb =
      [&](const QString& blob) -> QCoro::Task<std::optional<QString>> {
    co_return blob == "thumb" ? std::optional(png) : std::nullopt;
  };
  const auto lookUp = [&](QString kind, std::optional<QString> path, QString blob) {
    FavoriteSummary favorite;
    favorite.kind = kind;
    favorite.localPath = path;
    favorite.blobId = blob;
    // A starting value that no lookup gives, so a coroutine that has not finished is not mistaken
    // for one that answered none.
    std::optional<QString> out = QStringLiteral("<pending>");
    // The coroutine writes through a pointer to a local variable, so settle() must bring it to its
    // end before lookUp returns.
    [](AppState& state, FavoriteSummary favorite, std::optional<QString>* out) -> QCoro::Task<> {
      *out = co_await favoriteThumbnailPath(state, favorite);
    }(state, favorite, &out);
    settle();
    return out;
  };
  EXPECT_EQ(lookUp("image", png, {}), png);
  EXPECT_EQ(lookUp("moment", doc, {}), std::nullopt);  // a moment's file that is no picture
  EXPECT_EQ(lookUp("file", doc, {}), std::nullopt);    // a document shows its icon only
  EXPECT_EQ(lookUp("file", png, {}), png);             // a file that is a picture shows it
  EXPECT_EQ(lookUp("image", {}, "stored"), png);
  EXPECT_EQ(lookUp("moment", {}, "thumb"), png);
  // Neither fake knows this ID, so both sources are tried in vain and the answer is none.
  EXPECT_EQ(lookUp("image", {}, "none"), std::nullopt);
}

TEST(FavoriteDialogsTest, AnOpenPreviewTakesEachStepOfAThemeChange) {
  testing::FakeScheduler scheduler;
  AppState state(scheduler);
  QWidget parent;
  parent.show();
  FavoriteSummary favorite;
  favorite.kind = "note";
  favorite.title = "Tides";
  favorite.body = "High water at 06:40";
  showFavoritePreview(&parent, state, favorite);
  settle();
  QDialog* dialog = shownDialog("Tides");
  ASSERT_TRUE(dialog);
  const auto bodyInk = [&] {
    for (auto* label : dialog->findChildren<QLabel*>()) {
      if (label->text() == favorite.body) return label->palette().color(QPalette::WindowText);
    }
    return QColor();
  };
  const auto background = [&] { return dialog->palette().color(QPalette::Window).rgb(); };
  EXPECT_EQ(background(), QColor(0xFA, 0xFA, 0xFA).rgb());
  const QPalette before = QApplication::palette();
  // A theme change blends the colours over a few steps; the dialog ends in the last one's.
  const auto step = [&](QColor window, QColor text) {
    QPalette palette = before;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    QApplication::setPalette(palette);
    settle();
  };
  // Two steps are needed: a dialog that reacted to the first change alone would stay at 0x88 and
  // fail the check for 0x22.
  step(QColor(0x88, 0x88, 0x88), QColor(0x55, 0x55, 0x55));
  step(QColor(0x22, 0x22, 0x22), QColor(0xEE, 0xEE, 0xEE));
  EXPECT_EQ(background(), QColor(0x22, 0x22, 0x22).rgb());
  // The body is drawn at full opacity, so its colour must equal the theme's text colour exactly.
  EXPECT_EQ(bodyInk().rgb(), QColor(0xEE, 0xEE, 0xEE).rgb())
      << bodyInk().name(QColor::HexArgb).toStdString();
  // The palette belongs to the whole application, so it is put back for the tests that follow; the
  // checks below also cover the way back.
  QApplication::setPalette(before);
  settle();
  EXPECT_EQ(background(), QColor(0xFA, 0xFA, 0xFA).rgb());
  EXPECT_EQ(bodyInk().rgb(), before.color(QPalette::WindowText).rgb());
  dialog->close();
  settle();
}

}  // namespace
}  // namespace norvalet::ui
