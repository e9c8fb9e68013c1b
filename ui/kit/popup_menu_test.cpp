/*
 * Checks menu placement as plain arithmetic, then drives real menus in an 800 x 600 window by
 * mouse, by keyboard and by deletion. The fixture's open() starts the menu coroutine and hands
 * back a future, overlay() finds the visible layer among the window's children, and resultOf()
 * waits for the future and unwraps it. A test has to choose, dismiss or delete before it calls
 * resultOf(), because nothing else answers the menu.
 */
#include "ui/kit/popup_menu.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include "testing/ui/qt_wait.h"
#include "ui/async/shared_future.h"

namespace norvalet::ui {
namespace {

using testing::settle;

// With a margin of 8 the usable area ends at x = 792 and y = 592. A menu at 672 with width 120
// ends exactly at 792 and stays; at 673 it would end at 793, so it flips to 673 - 120 = 553. Each
// axis decides alone. A flip that lands before the margin is clamped: 400 - 900 = -500 becomes 8.
TEST(MenuPositionTest, OpensAwayFromTheEdgesAndStaysInsideTheWindow) {
  const QSize window(800, 600);
  const QSize menu(120, 100);
  struct Case {
    const char* what;
    QPoint anchor;
    QSize menu;
    QPoint position;
  } const cases[] = {
      {"room on both sides", {100, 100}, menu, {100, 100}},
      {"near the right edge opens to the left", {750, 100}, menu, {630, 100}},
      {"near the bottom opens above", {100, 560}, menu, {100, 460}},
      {"bottom-right corner: both", {790, 590}, menu, {670, 490}},
      {"exactly fitting stays", {672, 492}, menu, {672, 492}},
      {"one pixel more flips", {673, 493}, menu, {553, 393}},
      {"near the top-left is clamped to the margin", {2, 3}, menu, {8, 8}},
      {"wider than the room sticks left", {400, 100}, {900, 100}, {8, 100}},
      {"taller than the room sticks to the top", {100, 300}, {120, 700}, {100, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(menuPosition(window, QMargins(), c.anchor, c.menu), c.position);
  }
  // The margin is added to the insets: 10 + 8 = 18 and 20 + 8 = 28.
  EXPECT_EQ(menuPosition(window, QMargins(10, 20, 30, 40), {0, 0}, menu), QPoint(18, 28));
  EXPECT_EQ(menuMaximumSize(window, QMargins()), QSize(784, 584));
  // Insets and margins need 26 pixels of the 10 available, so the size stops at zero instead of
  // going negative.
  EXPECT_EQ(menuMaximumSize(QSize(10, 10), QMargins(5, 5, 5, 5)), QSize(0, 0));
}

class PopupMenuTest : public ::testing::Test {
 protected:
  PopupMenuTest() {
    EXPECT_TRUE(AppIconGlyphs::load());
    m_window.resize(800, 600);
    m_window.show();
    m_window.activateWindow();
    // The key tests send to QApplication::focusWidget(), which is null until the window is active.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&m_window));
  }
  template <typename T>
  SharedFuture<std::optional<T>> open(std::vector<std::vector<AppPopupMenuItem<T>>> groups,
                                      QPoint at = {100, 100}) {
    // A QCoro task runs at once up to its first suspension, so the overlay already exists when
    // this returns and tests can look for it without waiting.
    auto future = SharedFuture<std::optional<T>>::fromTask(
        showAppPopupMenu<T>(&m_window, groups, m_window.mapToGlobal(at)));
    return future;
  }
  // The open menu; a closed one may still wait for its deferred deletion.
  PopupMenuOverlay* overlay() const {
    for (auto* candidate : m_window.findChildren<PopupMenuOverlay*>()) {
      if (candidate->isVisible()) return candidate;
    }
    return nullptr;
  }
  template <typename T>
  std::optional<T> resultOf(const SharedFuture<std::optional<T>>& future) {
    EXPECT_TRUE(testing::waitUntil([&] { return future.isDone(); }));
    std::optional<T> out;
    // The future comes in as a parameter because parameters live in the coroutine frame, while
    // captures would die with this temporary lambda. The output is a reference to a local, so the
    // body has to finish before the return below.
    [](SharedFuture<std::optional<T>> f, std::optional<T>& o) -> QCoro::Task<> { o = co_await f; }(
                                                                  future, out);
    settle();
    return out;
  }

  QWidget m_window;
};

TEST_F(PopupMenuTest, EmptySectionsAreDroppedAndSeparatorsSitBetweenSections) {
  using Item = AppPopupMenuItem<int>;
  // With both sections dropped the coroutine returns before it creates an overlay, so the future
  // is done without any wait.
  auto none = open<int>({{}, {}});
  EXPECT_TRUE(none.isDone());
  EXPECT_EQ(overlay(), nullptr);

  auto two = open<int>({{}, {Item{1, "a"}, Item{2, "b", AppIcon::copy}}, {}});
  ASSERT_NE(overlay(), nullptr);
  EXPECT_EQ(overlay()->menu()->rows().size(), 2u);
  // A row with only a label is 28 high; one with an icon is 36.
  EXPECT_EQ(overlay()->menu()->rows()[0]->height(), 28);
  EXPECT_EQ(overlay()->menu()->rows()[1]->height(), 36);
  // Two rows, no separator: padding 4 + 28 + 36 + 4, plus the border.
  EXPECT_EQ(overlay()->menu()->height(), 4 + 28 + 36 + 4 + 2);
  EXPECT_GE(overlay()->menu()->width(), 108);
  overlay()->dismiss();
  EXPECT_EQ(resultOf(two), std::nullopt);

  auto split = open<int>({{Item{1, "a"}}, {Item{2, "b"}}});
  ASSERT_NE(overlay(), nullptr);
  // The separator between the two sections adds 9, for 75 in total.
  EXPECT_EQ(overlay()->menu()->height(), 4 + 28 + 9 + 28 + 4 + 2);
  overlay()->dismiss();
  resultOf(split);
}

TEST_F(PopupMenuTest, EscapeAnswersNoneAndAFalseValueIsAnAnswer) {
  using Item = AppPopupMenuItem<bool>;
  auto escaped = open<bool>({{Item{false, "截图"}, Item{true, "隐藏窗口截图"}}});
  ASSERT_NE(overlay(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(resultOf(escaped), std::nullopt);
  settle();
  EXPECT_EQ(overlay(), nullptr);

  auto chosen = open<bool>({{Item{false, "截图"}, Item{true, "隐藏窗口截图"}}});
  ASSERT_NE(overlay(), nullptr);
  // Row 0 carries the value false, so the answer is an optional that holds false, not an empty
  // one.
  QTest::mouseClick(overlay()->menu()->rows()[0], Qt::LeftButton);
  EXPECT_EQ(resultOf(chosen), std::optional<bool>(false));
}

TEST_F(PopupMenuTest, ArrowsLoopThroughTheRowsAndEnterChooses) {
  using Item = AppPopupMenuItem<QString>;
  auto future = open<QString>({{Item{"a", "a"}, Item{"b", "b"}}, {Item{"c", "c"}}});
  ASSERT_NE(overlay(), nullptr);
  const auto rows = overlay()->menu()->rows();
  QAccessibleInterface* row = QAccessible::queryAccessibleInterface(rows[0]);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->role(), QAccessible::MenuItem);
  EXPECT_EQ(row->text(QAccessible::Name), "a");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(overlay()->menu())->role(),
            QAccessible::PopupMenu);
  // No row is focused at first, so Down enters at row 0. The keys then walk 0, 2, 0, 1, crossing
  // the section boundary as if the rows were one list, and Return picks index 1, which is "b".
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_TRUE(rows[0]->hasFocus());
  EXPECT_TRUE(rows[0]->highlighted());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  EXPECT_TRUE(rows[2]->hasFocus()) << "Up from the first row wraps to the last";
  EXPECT_FALSE(rows[0]->highlighted());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_TRUE(rows[0]->hasFocus()) << "past the last row returns to the first";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(resultOf(future), std::optional<QString>("b"));
}

TEST_F(PopupMenuTest, PlacementNearTheCornerAndClicksOnTheBarrier) {
  using Item = AppPopupMenuItem<int>;
  auto future = open<int>({{Item{1, "one"}, Item{2, "two"}}}, {790, 590});
  ASSERT_NE(overlay(), nullptr);
  const QRect menu = overlay()->menu()->geometry();
  // QRect::bottomRight() is the last pixel inside the rectangle, one short of the edge. The added
  // point gives the true corner, which meets the anchor because the menu flipped on both axes.
  EXPECT_EQ(menu.bottomRight() + QPoint(1, 1), QPoint(790, 590));
  QTest::mouseClick(overlay(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(resultOf(future), std::nullopt);
}

TEST_F(PopupMenuTest, TallMenuIsLimitedToTheWindowAndScrolls) {
  std::vector<AppPopupMenuItem<int>> many;
  for (int i = 0; i < 40; ++i) many.push_back({i, QString::number(i)});
  // Forty rows of 28 need 1120 pixels, more than the 584 available. Opening upward from 300 would
  // start at 300 - 584 = -284, so the top is clamped to 8.
  auto future = open<int>({many}, {100, 300});
  ASSERT_NE(overlay(), nullptr);
  EXPECT_EQ(overlay()->menu()->height(), 600 - 16);
  EXPECT_EQ(overlay()->menu()->y(), 8);
  overlay()->dismiss();
  resultOf(future);
}

TEST_F(PopupMenuTest, ClosingTheWindowAnswersNone) {
  auto future = open<int>({{AppPopupMenuItem<int>{1, "x"}}});
  // Deletes the layer with no choice made, as a window does to its children. The suspended
  // coroutine must still be answered, or its caller would wait forever.
  delete overlay();
  EXPECT_EQ(resultOf(future), std::nullopt);
}

}  // namespace
}  // namespace norvalet::ui
