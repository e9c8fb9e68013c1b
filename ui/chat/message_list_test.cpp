#include "ui/chat/message_list.h"

#include <gtest/gtest.h>

#include <QScrollBar>

#include "testing/ui/qt_wait.h"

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

}  // namespace
}  // namespace norvalet::ui
