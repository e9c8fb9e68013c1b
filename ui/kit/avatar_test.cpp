/*
 * Tests the initial, the group tile layout and the way profile pictures reach avatars. The picture
 * tests share a fixture whose resolver counts its questions, so they can check both what is shown
 * and how often the cache had to ask. A picture shows up only after an asynchronous answer and
 * another paint, so those tests poll with waitUntil, and each poll paints the widget again. The
 * cache is handed over directly, found on an ancestor, or looked up by a row that paints people
 * itself.
 */
#include "ui/kit/avatar.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <map>

#include "testing/ui/qt_wait.h"
#include "ui/media/profile_avatar_cache.h"

namespace norvalet::ui {
namespace {

// Cutting by code unit would split the emoji, and cutting by code point would lose the accent, the
// joined family members, half of the flag or the skin tone.
TEST(AvatarInitialTest, TakesTheFirstWholeGraphemeInUpperCase) {
  struct Case {
    QString name;
    QString initial;
  };
  const Case cases[] = {
      {QString(), QString()},
      {QStringLiteral("alice"), QStringLiteral("A")},
      {QStringLiteral("Bob"), QStringLiteral("B")},
      {QStringLiteral("张三"), QStringLiteral("张")},
      // e with a combining acute accent stays one character.
      {QStringLiteral("e\u0301milie"), QStringLiteral("E\u0301")},
      {QStringLiteral("😀 smile"), QStringLiteral("😀")},
      // A family emoji joined by zero-width joiners, and a flag of two regional indicators.
      {QStringLiteral("👨\u200D👩\u200D👧 home"), QStringLiteral("👨\u200D👩\u200D👧")},
      {QStringLiteral("🇨🇳abc"), QStringLiteral("🇨🇳")},
      {QStringLiteral("👍🏽ok"), QStringLiteral("👍🏽")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(avatarInitial(c.name), c.initial) << c.name.toStdString();
  }
}

TEST(GroupTileLayoutTest, RowsAndTileSidesForOneToNineMembers) {
  struct Case {
    int count;
    std::vector<int> rows;
    double side;
  };
  // These repeat the layout's inner width and gap, so they must follow its constants. They come to
  // 16.2504 and 10.5.
  const double two = (33.5016 - 1.0008) / 2;
  const double three = (33.5016 - 2 * 1.0008) / 3;
  const Case cases[] = {
      {1, {1}, two},       {2, {2}, two},       {3, {1, 2}, two},
      {4, {2, 2}, two},    {5, {2, 3}, three},  {6, {3, 3}, three},
      {7, {1, 3, 3}, three}, {8, {2, 3, 3}, three}, {9, {3, 3, 3}, three},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const auto rects = groupTileRects(c.count);
    // Must stop the test on a mismatch, since front() and the index into `rects` below rely on the
    // count.
    ASSERT_EQ(rects.size(), static_cast<size_t>(c.count));
    std::vector<int> rows;
    // No tile lies at a negative y, so the first tile always opens a row.
    double lastY = -1;
    for (const QRectF& r : rects) {
      EXPECT_NEAR(r.width(), c.side, 1e-9);
      EXPECT_NEAR(r.height(), c.side, 1e-9);
      // Exact comparison is enough: the tiles of one row are given the very same y.
      if (r.y() != lastY) rows.push_back(0);
      ++rows.back();
      lastY = r.y();
    }
    EXPECT_EQ(rows, c.rows);
    // The block is centred in the square, rows centred horizontally.
    QRectF bounds;
    // Uniting with a null rectangle gives the other one, so the origin does not stretch the
    // bounds.
    for (const QRectF& r : rects) bounds |= r;
    EXPECT_NEAR(bounds.center().y(), 18, 1e-9);
    // Halfway between the centres of the first and last tile in the top row, the only row that can
    // be short. With 5 members those are tiles 0 and 1.
    EXPECT_NEAR(rects.front().center().x() +
                    (rects[c.rows[0] - 1].center().x() - rects.front().center().x()) / 2,
                18, 1e-9);
  }
  EXPECT_NEAR(groupTileRects(1).front().width(), 16.2504, 1e-9);
  EXPECT_NEAR(groupTileRects(5).front().width(), 10.5, 1e-9);
  EXPECT_TRUE(groupTileRects(0).empty());
}

}  // namespace
}  // namespace norvalet::ui

namespace norvalet::ui {
namespace {

// A cache whose resolver answers a red picture for "red", no picture for anyone else, and counts
// the questions.
class AvatarPicturesTest : public ::testing::Test {
 protected:
  AvatarPicturesTest()
      : m_cache([this]() -> AvatarPathResolver {
          // Reads `m_path` when called, not when created, so the constructor body can still fill
          // it in afterwards.
          return [this](const QString& userId) -> QCoro::Task<std::optional<QString>> {
            ++asked[userId];
            if (userId != QLatin1String("red")) co_return std::nullopt;
            // A copy: g++ 12 moves from a member named by co_return.
            co_return std::optional<QString>(m_path);
          };
        }) {
    QImage red(300, 200, QImage::Format_RGB32);
    red.fill(Qt::red);
    m_path = m_dir.filePath(QStringLiteral("red.png"));
    // An ASSERT cannot be used in a constructor, because it returns from the function.
    EXPECT_TRUE(red.save(m_path));
  }
  // Not a plain getter: grab() runs the widget's paintEvent at once, so a call can also look up
  // the cache and send a request.
  static QRgb centre(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    return image.pixel(image.width() / 2, image.height() / 2);
  }

  QTemporaryDir m_dir;
  QString m_path;
  std::map<QString, int> asked;
  // Declared last so that it is destroyed first, while the members its resolver uses still exist.
  ProfileAvatarCache m_cache;
};

TEST_F(AvatarPicturesTest, APersonShowsTheCachedPictureOnceItArrivesAndOthersKeepTheirInitial) {
  Avatar withPicture(QStringLiteral("Rita"), QStringLiteral("red"), 40);
  Avatar without(QStringLiteral("Bob"), QStringLiteral("bob"), 40);
  Avatar group(QStringLiteral("Team"), QStringLiteral("red"), 40, /*group=*/true);
  for (Avatar* avatar : {&withPicture, &without, &group}) {
    avatar->usePictures(&m_cache);
    avatar->show();
  }
  // Taken before any answer is in, so this is the colour of the placeholder.
  const QRgb placeholder = centre(&without);
  testing::settle();
  EXPECT_EQ(asked["red"], 1) << "the group never asks, the person asks once";
  EXPECT_EQ(asked["bob"], 1);
  // showsPicture() only reports what the last paint chose, so the comma expression paints first
  // and then asks.
  ASSERT_TRUE(testing::waitUntil(
      [&] { return (centre(&withPicture), withPicture.showsPicture()); }, 2000))
      << "the picture arrives through the cache's change";
  EXPECT_EQ(centre(&withPicture), qRgb(255, 0, 0));
  EXPECT_FALSE(without.showsPicture());
  EXPECT_EQ(centre(&without), placeholder);
  EXPECT_FALSE(group.showsPicture());

  // A changed avatar forgets the picture; the next paint asks again.
  m_cache.invalidate(QStringLiteral("red"));
  // Called for the paint alone: it drops the old picture and sends the new request.
  centre(&withPicture);
  EXPECT_FALSE(withPicture.showsPicture());
  testing::settle();
  EXPECT_EQ(asked["red"], 2);
  ASSERT_TRUE(testing::waitUntil(
      [&] { return (centre(&withPicture), withPicture.showsPicture()); }, 2000));
}

// The avatar is never given a cache by hand. Its first paint has to climb past `nested`, which has
// no property, to `root`.
TEST_F(AvatarPicturesTest, AnAvatarFindsTheCacheItsWindowProvides) {
  QWidget root;
  provideAvatarPictures(&root, &m_cache);
  // Owned by its parent: `root` deletes its children at the end of the test, before the fixture's
  // cache goes away.
  auto* nested = new QWidget(&root);
  auto* avatar = new Avatar(QStringLiteral("Rita"), QStringLiteral("red"), 40, false, 5,
                            std::nullopt, nested);
  root.show();
  ASSERT_TRUE(testing::waitUntil([&] { return (centre(avatar), avatar->showsPicture()); }, 2000));
  EXPECT_EQ(asked["red"], 1);
}

// A row of a list as a delegate paints it: a person's avatar drawn onto a plain widget.
class PaintedRow : public QWidget {
 public:
  PaintedRow(QString userId, QWidget* parent) : QWidget(parent), m_userId(std::move(userId)) {
    setFixedSize(40, 40);
  }

 protected:
  // The row keeps no cache of its own and looks it up on each paint.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintPersonAvatar(painter, QRectF(rect()), QStringLiteral("Rita"), m_userId,
                      avatarPicturesFor(this), 5, devicePixelRatioF());
  }

 private:
  QString m_userId;
};

TEST_F(AvatarPicturesTest, RowsThatPaintPeopleThemselvesShowTheCachedPictureWhenItArrives) {
  QWidget root;
  provideAvatarPictures(&root, &m_cache);
  // All three rows paint the same name, so without a picture their centre pixels must match
  // exactly.
  auto* red = new PaintedRow(QStringLiteral("red"), &root);
  auto* other = new PaintedRow(QStringLiteral("bob"), &root);
  other->move(50, 0);
  // A separate window without the property, so its row finds no cache and serves as the reference
  // for the placeholder.
  QWidget alone;
  auto* unprovided = new PaintedRow(QStringLiteral("red"), &alone);
  root.show();
  alone.show();
  const QRgb initial = centre(unprovided);
  EXPECT_NE(initial, qRgb(255, 0, 0));
  // The first paint asks; the cache's change repaints the row with the picture.
  ASSERT_TRUE(testing::waitUntil([&] { return centre(red) == qRgb(255, 0, 0); }, 2000));
  EXPECT_EQ(centre(other), initial) << "no picture: the same initial on the name's colour";
  EXPECT_EQ(asked["red"], 1) << "one question however often the row paints";
  EXPECT_EQ(asked["bob"], 1);
  EXPECT_EQ(centre(unprovided), initial) << "without a cache the placeholder, and no question";
}

}  // namespace
}  // namespace norvalet::ui
