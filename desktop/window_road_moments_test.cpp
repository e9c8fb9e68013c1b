// The moments as a person reaches them in the real window: the rail's discover section, the
// "朋友圈" entry, a post written through the composer (a picture picked in the open dialog and a
// line of text), then a like and a comment on it through the post's action bar.
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>

#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

class MomentsRoad : public WindowRoad {};

QWidget* shownTopLevel(const QString& accessibleOrTitle) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() &&
        (top->windowTitle() == accessibleOrTitle || top->accessibleName() == accessibleOrTitle)) {
      return top;
    }
  }
  return nullptr;
}

// The label that shows exactly this text, shown.
QLabel* labelShowing(QWidget* root, const QString& text) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text() == text) return label;
  }
  return nullptr;
}

// Turns the wheel over the feed until the whole control shows; true once it does.
bool wheelIntoView(const WindowDriver& hands, QWidget* feed, QWidget* control) {
  const auto shows = [control] {
    return control->visibleRegion().boundingRect().height() == control->height();
  };
  for (int turn = 0; turn < 10 && !shows(); ++turn) {
    if (!hands.wheel(feed, 2, false)) return false;
    waitFor(shows, 500);
  }
  return shows();
}

TEST_F(MomentsRoad, APostIsWrittenLikedAndCommentedOn) {
  const std::filesystem::path picture = root_.path() / "sunrise.png";
  QImage sunrise(320, 200, QImage::Format_RGB32);
  sunrise.fill(QColor(0xF0, 0x9A, 0x3E));
  ASSERT_TRUE(sunrise.save(QString::fromStdString(picture.string())));

  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);

  // The rail's discover section, then its one entry.
  auto* discover = waitNamed<QAbstractButton>(window, QStringLiteral("发现"));
  ASSERT_NE(discover, nullptr);
  ASSERT_TRUE(hands.click(discover));
  auto* entry = waitNamed<QAbstractButton>(window, QStringLiteral("朋友圈"));
  ASSERT_NE(entry, nullptr) << shownTexts(window);
  ASSERT_TRUE(hands.click(entry));
  auto* compose = waitNamed<QAbstractButton>(window, QStringLiteral("发朋友圈"));
  ASSERT_NE(compose, nullptr);
  ASSERT_NE(waitNamed<QWidget>(window, QStringLiteral("朋友圈封面")), nullptr);
  shoot(window, "moments-empty-feed");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "discover page and feed";

  // "发朋友圈" opens the picture picker first: the file's path typed into it.
  ASSERT_TRUE(hands.click(compose));
  QFileDialog* picker = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
        picker = dialog;
      }
    }
    return picker != nullptr;
  }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
  WindowDriver pickerHands(picker);
  auto* fileName = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(fileName, nullptr);
  ASSERT_TRUE(pickerHands.click(fileName));
  ASSERT_TRUE(pickerHands.type(QString::fromStdString(picture.string())));
  ASSERT_TRUE(waitFor([&] { return fileName->text().endsWith("sunrise.png"); }));
  ASSERT_TRUE(pickerHands.key("Return"));

  QWidget* composer = nullptr;
  ASSERT_TRUE(waitFor([&] { return (composer = shownTopLevel(QStringLiteral("发朋友圈"))); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(composer));
  WindowDriver composerHands(composer);
  auto* text = composer->findChild<QPlainTextEdit*>();
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(composerHands.click(text));
  ASSERT_TRUE(composerHands.type(QStringLiteral("Morning light over the bay")));
  ASSERT_TRUE(waitFor([&] { return text->toPlainText() == "Morning light over the bay"; }));
  ASSERT_NE(findNamed<QAbstractButton>(composer, QStringLiteral("移除图片")), nullptr)
      << "the picked picture is in the grid";
  shoot(composer, "moments-compose");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(composer).join("; ").toStdString(), "")
      << "compose dialog";
  auto* publish = findNamed<QAbstractButton>(composer, QStringLiteral("发表"));
  ASSERT_NE(publish, nullptr);
  ASSERT_TRUE(composerHands.click(publish));
  ASSERT_TRUE(waitFor([&] { return shownTopLevel(QStringLiteral("发朋友圈")) == nullptr; }, 60000));

  // The post is in the feed.
  QLabel* postText = nullptr;
  ASSERT_TRUE(waitFor([&] {
    return (postText = labelShowing(window, QStringLiteral("Morning light over the bay")));
  }, 60000)) << shownTexts(window);
  QWidget* cell = postText->parentWidget();
  ASSERT_TRUE(waitFor([&] {
    auto* tile = findNamed<QAbstractButton>(cell, QStringLiteral("第 1 张图片"));
    return tile && tile->cursor().shape() == Qt::PointingHandCursor;
  }, 60000)) << "the picture is fetched and shown";

  // Like it through the action bar.
  auto* feed = findNamed<QScrollArea>(window, QStringLiteral("朋友圈"));
  ASSERT_NE(feed, nullptr);
  auto* trigger = findNamed<QAbstractButton>(cell, QStringLiteral("赞或评论"));
  ASSERT_NE(trigger, nullptr);
  ASSERT_TRUE(wheelIntoView(hands, feed, trigger));
  ASSERT_TRUE(hands.click(trigger));
  auto* like = waitNamed<QAbstractButton>(window, QStringLiteral("赞"));
  ASSERT_NE(like, nullptr);
  shoot(window, "moments-action-bar");
  ASSERT_TRUE(hands.click(like));
  const auto namedEnding = [&](const QString& end) {
    for (const QString& name : ui::testing::accessibleNames(window)) {
      if (name.endsWith(end)) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitFor([&] { return namedEnding(QStringLiteral(" 赞了")); }, 60000)) << ui::testing::accessibleNames(window).join(" | ").toStdString();

  // Comment on it: the bar's "评论", a line typed, Enter.
  ASSERT_TRUE(waitFor([&] {
    postText = labelShowing(window, QStringLiteral("Morning light over the bay"));
    return postText != nullptr;
  }));
  cell = postText->parentWidget();
  trigger = findNamed<QAbstractButton>(cell, QStringLiteral("赞或评论"));
  ASSERT_NE(trigger, nullptr);
  ASSERT_TRUE(wheelIntoView(hands, feed, trigger));
  ASSERT_TRUE(hands.click(trigger));
  auto* comment = waitNamed<QAbstractButton>(window, QStringLiteral("评论"));
  ASSERT_NE(comment, nullptr);
  ASSERT_TRUE(hands.click(comment));
  QPlainTextEdit* field = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (auto* edit : window->findChildren<QPlainTextEdit*>()) {
      if (edit->isVisible() && edit->placeholderText() == QStringLiteral("评论")) field = edit;
    }
    return field != nullptr && field->hasFocus();
  }));
  ASSERT_TRUE(hands.type(QStringLiteral("What a view")));
  ASSERT_TRUE(waitFor([&] { return field->toPlainText() == "What a view"; }));
  shoot(window, "moments-comment-box");
  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return namedEnding(QStringLiteral("：What a view")); }, 60000)) << ui::testing::accessibleNames(window).join(" | ").toStdString();
  shoot(window, "moments-feed");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "feed with a post";
  ASSERT_TRUE(ui.closeAndTearDown());
}

}  // namespace
}  // namespace norvalet::desktop::e2e
