#include "ui/chat/message_list.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <limits>

#include "testing/ui/qt_wait.h"
#include "ui/design/focus_part.h"

namespace norvalet::ui {
namespace {

// A row as tall as its message body says, so positions are known exactly.
class FixedRow : public QWidget {
 public:
  FixedRow(int height, QWidget* parent) : QWidget(parent), m_height(height) {}
  QSize sizeHint() const override { return QSize(100, m_height); }

 private:
  int m_height;
};

Shared<MessageSummary> message(int id, int height = 50) {
  auto m = std::make_shared<MessageSummary>();
  m->msgId = QStringLiteral("m%1").arg(id);
  m->body = QString::number(height);
  // One minute apart: the rows here need no separators to be known.
  m->sentAt = timeFromMillis(1'767'600'000'000 + qint64(id) * 60'000);
  return m;
}

// Messages first..last, oldest first.
std::vector<Shared<MessageSummary>> range(int first, int last) {
  std::vector<Shared<MessageSummary>> out;
  for (int i = first; i <= last; ++i) out.push_back(message(i));
  return out;
}

// A row with a control inside it (a tile, the avatar button), which Tab must pass by.
class RowWithButton : public QWidget {
 public:
  RowWithButton(int height, const QString& name, QWidget* parent) : QWidget(parent), m_height(height) {
    setAccessibleName(name);
    button = new QPushButton(QStringLiteral("打开"), this);
    button->setGeometry(10, 5, 60, 20);
  }
  QSize sizeHint() const override { return QSize(100, m_height); }
  QPushButton* button;

 private:
  int m_height;
};

struct ListFixture {
  MessageListView list{[](const MessageRowInputs& row, QWidget* parent) -> QWidget* {
    return new FixedRow(row.message->body.toInt(), parent);
  }};
  ListFixture() {
    list.resize(400, 600);
    list.show();
    testing::settle();
  }
};

TEST(MessageListTest, BuildsOnlyTheRowsNearTheViewportFromTheBottom) {
  ListFixture f;
  f.list.setRows(makeList(range(0, 1999)), std::nullopt);
  const int viewport = f.list.viewport()->height();
  // The viewport and 400 above it, in rows of 50.
  EXPECT_LE(f.list.builtRowCount(), (viewport + MessageListView::kBuildMargin) / 50 + 3);
  EXPECT_GE(f.list.builtRowCount(), viewport / 50);
  // The newest message sits at the bottom, 8 above the edge.
  EXPECT_EQ(f.list.rowRect("m1999")->bottom() + 1, viewport - MessageListView::kPadding);
  EXPECT_EQ(f.list.rowRect("m1998")->bottom() + 1, viewport - MessageListView::kPadding - 50);
  // Rows never built hold the estimate.
  EXPECT_EQ(f.list.maximumOffset(), f.list.builtRowCount() * 50 +
                                        (2000 - f.list.builtRowCount()) *
                                            MessageListView::kEstimatedRowHeight +
                                        16 - viewport);

  // Far up, the rows of the old position are gone and those of the new one are there.
  f.list.jumpTo(50'000);
  EXPECT_EQ(f.list.builtRow("m1999"), nullptr);
  const std::optional<QString> shown = f.list.lowestRowWithTopInView();
  ASSERT_TRUE(shown);
  EXPECT_GT(*f.list.indexOf(*shown), 500);
  EXPECT_LE(f.list.builtRowCount(), (viewport + 2 * MessageListView::kBuildMargin) / 50 + 3);
}

TEST(MessageListTest, OlderRowsAboveDoNotMoveTheViewAndOneChangeRebuildsOneRow) {
  ListFixture f;
  auto rows = range(100, 299);
  f.list.setRows(makeList(rows), std::nullopt);
  f.list.jumpTo(1000);
  const QRect before = *f.list.rowRect("m260");
  auto older = range(0, 99);
  older.insert(older.end(), rows.begin(), rows.end());
  f.list.setRows(makeList(older), std::nullopt);
  EXPECT_EQ(*f.list.rowRect("m260"), before);
  EXPECT_EQ(f.list.offset(), 1000);

  // The same objects but one: only that row is built again.
  const int built = f.list.rowsBuilt();
  QWidget* kept = f.list.builtRow("m261");
  auto changed = older;
  auto replaced = std::make_shared<MessageSummary>(*changed[260]);
  replaced->state = MessageState::failed;
  changed[260] = replaced;
  f.list.setRows(makeList(changed), std::nullopt);
  EXPECT_EQ(f.list.rowsBuilt() - built, 1);
  EXPECT_EQ(f.list.builtRow("m261"), kept);
  EXPECT_EQ(*f.list.rowRect("m260"), before);

  // Every object new: every built row is built again.
  const int again = f.list.rowsBuilt();
  f.list.setRows(makeList(range(0, 299)), std::nullopt);
  EXPECT_EQ(f.list.rowsBuilt() - again, f.list.builtRowCount());
}

TEST(MessageListTest, OnlyTheUsersScrollsAreReported) {
  ListFixture f;
  f.list.setRows(makeList(range(0, 199)), std::nullopt);
  int reported = 0;
  QObject::connect(&f.list, &MessageListView::userScrolled, [&] { ++reported; });
  f.list.jumpTo(300);
  EXPECT_EQ(reported, 0);
  f.list.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(reported, 1);
  EXPECT_GT(f.list.offset(), 300);  // up the list is a larger offset
}

TEST(MessageListTest, AfterFrameStepsRunOnceThePaintIsDone) {
  ListFixture f;
  f.list.setRows(makeList(range(0, 9)), std::nullopt);
  bool ran = false;
  f.list.afterFrame([&] { ran = true; });
  EXPECT_FALSE(ran);
  ASSERT_TRUE(testing::waitUntil([&] { return ran; }));
}

// The list with the keyboard: rows with a control each, named by their message ID.
struct KeyFixture {
  MessageListView list{[](const MessageRowInputs& row, QWidget* parent) -> QWidget* {
    return new RowWithButton(row.message->body.toInt(), row.message->msgId, parent);
  }};
  QWidget* other = new QPushButton(QStringLiteral("别处"));
  KeyFixture() {
    list.resize(400, 600);
    list.show();
    QApplication::setActiveWindow(&list);
    testing::settle();
  }
  ~KeyFixture() { delete other; }
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&list, key, modifiers);
  }
  std::string current() const { return list.currentMessage().value_or(QString()).toStdString(); }
  // Whether the current row lies wholly inside the viewport.
  bool currentShown() const {
    const std::optional<QRect> row = list.rowRect(QString::fromStdString(current()));
    return row && list.viewport()->rect().contains(*row);
  }
};

TEST(MessageListKeysTest, TheArrowsHomeAndEndWalkTheRowsAndBringEachIntoView) {
  KeyFixture f;
  f.list.setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(f.list.currentMessage());
  // Rows that come while the list has the focus: the keys are on what is on screen, the newest.
  f.list.setRows(makeList(range(0, 199)), std::nullopt);
  EXPECT_EQ(f.current(), "m199");
  f.key(Qt::Key_Up);
  EXPECT_EQ(f.current(), "m198");
  f.key(Qt::Key_Down);
  f.key(Qt::Key_Down);  // past the newest it stays
  EXPECT_EQ(f.current(), "m199");
  for (int i = 0; i < 30; ++i) f.key(Qt::Key_Up);
  EXPECT_EQ(f.current(), "m169");
  EXPECT_TRUE(f.currentShown());
  EXPECT_GT(f.list.offset(), 0);
  f.key(Qt::Key_Home);
  EXPECT_EQ(f.current(), "m0");
  EXPECT_TRUE(f.currentShown());
  EXPECT_DOUBLE_EQ(f.list.offset(), f.list.maximumOffset());
  f.key(Qt::Key_End);
  EXPECT_EQ(f.current(), "m199");
  EXPECT_DOUBLE_EQ(f.list.offset(), 0);
  // A page up moves the view by about a page and the row at its top becomes current.
  f.key(Qt::Key_PageUp);
  EXPECT_TRUE(f.currentShown());
  EXPECT_GT(*f.list.indexOf(QString::fromStdString(f.current())), 5);
  EXPECT_GT(f.list.offset(), f.list.viewport()->height() / 2);
}

TEST(MessageListKeysTest, KeysAfterAWheelStartFromTheScreenAndReachingTheTopAsksForMore) {
  KeyFixture f;
  f.list.setRows(makeList(range(0, 199)), std::nullopt);
  f.list.setFocus(Qt::TabFocusReason);
  EXPECT_EQ(f.current(), "m199");
  int scrolls = 0;
  QObject::connect(&f.list, &MessageListView::userScrolled, [&] { ++scrolls; });
  // The reader scrolled far up by hand: Up goes on from the lowest row in view, not from m199.
  f.list.jumpTo(3000);
  const std::optional<QString> lowest = f.list.lowestRowWithTopInView();
  ASSERT_TRUE(lowest);
  f.key(Qt::Key_Up);
  EXPECT_TRUE(f.currentShown());
  EXPECT_GE(*f.list.indexOf(QString::fromStdString(f.current())), *f.list.indexOf(*lowest) - 1);
  EXPECT_GT(*f.list.indexOf(QString::fromStdString(f.current())), 40);
  // At the oldest loaded row each Up counts as a scroll of the reader's: paging loads more.
  f.key(Qt::Key_Home);
  const int before = scrolls;
  f.key(Qt::Key_Up);
  EXPECT_EQ(f.current(), "m0");
  EXPECT_GT(scrolls, before);
}

TEST(MessageListKeysTest, EnterAndTheMenuKeysReportTheCurrentRow) {
  KeyFixture f;
  f.list.setRows(makeList(range(0, 9)), std::nullopt);
  QSignalSpy activated(&f.list, &MessageListView::rowActivated);
  QSignalSpy menus(&f.list, &MessageListView::rowMenuRequested);
  f.list.setFocus(Qt::TabFocusReason);
  f.key(Qt::Key_Up);
  f.key(Qt::Key_Return);
  f.key(Qt::Key_Enter, Qt::KeypadModifier);
  f.key(Qt::Key_Menu);
  f.key(Qt::Key_F10, Qt::ShiftModifier);
  f.key(Qt::Key_F10);  // F10 alone is not the menu key
  ASSERT_EQ(activated.count(), 2);
  EXPECT_EQ(activated[0][0].toString(), "m8");
  ASSERT_EQ(menus.count(), 2);
  EXPECT_EQ(menus[1][0].toString(), "m8");
}

TEST(MessageListKeysTest, TheCurrentRowOutlivesRebuildsAndHandsOnWhenItsMessageGoes) {
  KeyFixture f;
  auto rows = range(0, 19);
  f.list.setRows(makeList(rows), std::nullopt);
  f.list.setFocus(Qt::TabFocusReason);
  for (int i = 0; i < 3; ++i) f.key(Qt::Key_Up);
  EXPECT_EQ(f.current(), "m16");
  // Older messages loaded above and one changed: the same message stays current.
  auto more = range(-10, -1);
  more.insert(more.end(), rows.begin(), rows.end());
  more[26] = message(16, 80);
  f.list.setRows(makeList(more), std::nullopt);
  EXPECT_EQ(f.current(), "m16");
  EXPECT_TRUE(f.list.hasFocus());
  // Its message deleted: the row now in its place from the bottom, the next older one.
  more.erase(more.begin() + 26);
  f.list.setRows(makeList(more), std::nullopt);
  EXPECT_EQ(f.current(), "m15");
  f.list.setRows(makeList<MessageSummary>(), std::nullopt);
  EXPECT_FALSE(f.list.currentMessage());
  f.key(Qt::Key_Up);  // nothing to move over, nothing breaks
}

TEST(MessageListKeysTest, TheListIsOneTabStopAndKeysInsideARowGoOnFromIt) {
  KeyFixture f;
  f.list.setRows(makeList(range(0, 9)), std::nullopt);
  auto* row = static_cast<RowWithButton*>(f.list.builtRow("m5"));
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->button->focusPolicy() & Qt::TabFocus);
  EXPECT_TRUE(row->button->focusPolicy() & Qt::ClickFocus);
  // A click put the focus on the row's control; Up moves on from that row and the list takes over.
  row->button->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(row->button, Qt::Key_Up);
  EXPECT_EQ(f.current(), "m4");
  EXPECT_TRUE(f.list.hasFocus());
  // The menu key there opens the menu of the control's row.
  QSignalSpy menus(&f.list, &MessageListView::rowMenuRequested);
  auto* other = static_cast<RowWithButton*>(f.list.builtRow("m7"));
  other->button->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(other->button, Qt::Key_Menu);
  ASSERT_EQ(menus.count(), 1);
  EXPECT_EQ(menus[0][0].toString(), "m7");
}

TEST(MessageListKeysTest, TheFocusPartIsTheCurrentRowAsFarAsItIsInView) {
  KeyFixture f;
  f.list.setRows(makeList(range(0, 29)), std::nullopt);
  f.list.setFocus(Qt::TabFocusReason);
  f.key(Qt::Key_Up);
  const QRect part = focusPartOf(&f.list);
  const QRect row = f.list.rowRect("m28")->translated(f.list.viewport()->geometry().topLeft());
  EXPECT_EQ(part, row);
  // Scrolled off screen by hand, the part is the whole list again.
  f.list.jumpTo(f.list.maximumOffset());
  EXPECT_EQ(focusPartOf(&f.list), f.list.rect());
}

TEST(MessageListKeysTest, AReaderMeetsTheRowsTopDownAndTheCurrentOneAsTheFocus) {
  KeyFixture f;
  f.list.setRows(makeList(range(0, 29)), std::nullopt);
  testing::settle();
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&f.list);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  QStringList names;
  int previousTop = std::numeric_limits<int>::min();
  for (int i = 0; i < list->childCount(); ++i) {
    QAccessibleInterface* item = list->child(i);
    if (item->role() != QAccessible::ListItem) continue;
    names << item->text(QAccessible::Name);
    EXPECT_GT(item->rect().top(), previousTop);
    previousTop = item->rect().top();
    EXPECT_EQ(item->parent()->object(), &f.list);
    EXPECT_EQ(list->indexOfChild(item), i);
    // Only the control inside a row is an item of its own.
    ASSERT_EQ(item->childCount(), 1);
    EXPECT_EQ(item->child(0)->role(), QAccessible::PushButton);
  }
  ASSERT_FALSE(names.isEmpty());
  EXPECT_EQ(names.last(), "m29");
  EXPECT_EQ(names.size(), f.list.builtRowCount());
  // The scroll bar follows the rows.
  EXPECT_EQ(list->child(list->childCount() - 1)->role(), QAccessible::ScrollBar);

  f.list.setFocus(Qt::TabFocusReason);
  f.key(Qt::Key_Up);
  QAccessibleInterface* focused = list->focusChild();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->text(QAccessible::Name), "m28");
  EXPECT_TRUE(focused->state().focused);
  EXPECT_TRUE(focused->state().selected);
}

}  // namespace
}  // namespace norvalet::ui
