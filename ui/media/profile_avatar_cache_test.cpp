/*
 * Checks how the avatar cache fetches, settles, evicts and notifies, using a resolver whose
 * answers the test holds back. A test requests a user, lets the queued work run with settle() so
 * that the cache puts its question to the resolver, and then completes the stored promise; the
 * state between question and answer can be inspected that way. A spy on changed() counts the
 * notices. The last test leaves the cache out and decodes real files from a temporary directory.
 */
#include "ui/media/profile_avatar_cache.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <map>

#include "testing/ui/qt_wait.h"
#include "ui/async/shared_future.h"

namespace norvalet::ui {
namespace {

using testing::settle;

// A resolver whose answers the test releases, counting the questions per user.
class HeldResolver {
 public:
  // The returned function captures this, so the resolver must outlive the cache that holds it. The
  // installed flag is read when the cache asks, which lets a test take the resolver away and put
  // it back without building a new cache.
  AvatarResolverSource source() {
    return [this]() -> AvatarPathResolver {
      if (!installed) return {};
      return [this](const QString& userId) {
        ++asked[userId];
        SharedPromise<std::optional<QString>> promise;
        held[userId].push_back(promise);
        return promise.future().task();
      };
    };
  }
  // Completes the newest promise of the user, or the one at index, counted from 0 in the order of
  // asking. The cache must have asked about the user already. The settle() at the end lets the
  // waiting fetch take the answer before the test looks.
  void answer(const QString& userId, std::optional<QString> path, int index = -1) {
    auto& promises = held[userId];
    ASSERT_FALSE(promises.empty());
    promises[index < 0 ? promises.size() - 1 : index].complete(std::move(path));
    settle();
  }

  bool installed = true;
  std::map<QString, int> asked;
  std::map<QString, std::vector<SharedPromise<std::optional<QString>>>> held;
};

class ProfileAvatarCacheTest : public ::testing::Test {
 protected:
  ProfileAvatarCacheTest()
      : m_cache(m_resolver.source()), m_changes(&m_cache, &ProfileAvatarCache::changed) {}

  QString picture(const QString& name, QSize size = QSize(300, 200)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString path = m_dir.filePath(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }
  // The settle() between request and answer is needed: until it has run the resolver has not been
  // asked, and answer() would find no promise.
  void settleUser(const QString& id, std::optional<QString> path) {
    m_cache.request(id);
    settle();
    m_resolver.answer(id, std::move(path));
  }

  // Members are built in the order they are declared, so the resolver is there before the cache
  // takes its source, and the cache before the spy attaches to it. They go in reverse, so the
  // cache is gone before the resolver its source points to.
  QTemporaryDir m_dir;
  HeldResolver m_resolver;
  ProfileAvatarCache m_cache;
  QSignalSpy m_changes;
};

TEST_F(ProfileAvatarCacheTest, OneFetchPerUserAndTheAnswerSettlesIt) {
  const QString path = picture("a.png");
  m_cache.request("u1");
  m_cache.request("u1");
  EXPECT_EQ(m_resolver.asked["u1"], 0) << "the fetch waits behind the current work";
  settle();
  m_cache.request("u1");
  settle();
  EXPECT_EQ(m_resolver.asked["u1"], 1);
  EXPECT_EQ(m_cache.lookup("u1"), AvatarLookup::unknown);
  m_resolver.answer("u1", path);
  EXPECT_EQ(m_cache.lookup("u1"), AvatarLookup::ready);
  EXPECT_EQ(m_changes.count(), 1);
  ASSERT_TRUE(m_cache.imageOf("u1"));
  const QImage decoded = m_cache.imageOf("u1")->coverImage(40, 2);
  // 80 px cover of a 3:2 picture asks for 128 px; the source is wider, so 128 x 85.
  EXPECT_EQ(decoded.width(), 128);
  m_cache.request("u1");
  settle();
  EXPECT_EQ(m_resolver.asked["u1"], 1) << "a settled user is not fetched again";
  EXPECT_EQ(m_cache.lookup(""), AvatarLookup::missing);
}

TEST_F(ProfileAvatarCacheTest, NoResolverRecordsNothingAndALaterRequestFetches) {
  m_resolver.installed = false;
  m_cache.request("u1");
  settle();
  EXPECT_FALSE(m_cache.isInFlight("u1"));
  EXPECT_EQ(m_cache.lookup("u1"), AvatarLookup::unknown);
  m_resolver.installed = true;
  m_cache.request("u1");
  settle();
  EXPECT_EQ(m_resolver.asked["u1"], 1);
}

TEST_F(ProfileAvatarCacheTest, MissingAvatarsSettleQuietly) {
  // No path, an empty path, a file that is not there and a failing core all read as missing.
  settleUser("none", std::nullopt);
  settleUser("empty", QString());
  settleUser("gone", m_dir.filePath("nothing.png"));
  m_cache.request("failing");
  settle();
  // The stored promise is failed directly, since answer() can complete one with a path or with
  // none but not with an error.
  m_resolver.held["failing"].back().fail(std::make_exception_ptr(std::runtime_error("down")));
  settle();
  for (const char* id : {"none", "empty", "gone", "failing"}) {
    EXPECT_EQ(m_cache.lookup(id), AvatarLookup::missing) << id;
    EXPECT_FALSE(m_cache.imageOf(id)) << id;
  }
  // Four users have settled by now without a notice: going from unknown to missing is silent, and
  // so is invalidating a user the cache holds nothing about.
  EXPECT_EQ(m_changes.count(), 0);
  m_cache.invalidate(QStringLiteral("nobody"));
  EXPECT_EQ(m_changes.count(), 0);
}

TEST_F(ProfileAvatarCacheTest, AnInvalidationDuringAFetchDropsItsResult) {
  const QString path = picture("a.png");
  m_cache.request("u1");
  settle();
  m_cache.invalidate(QStringLiteral("u1"));
  EXPECT_EQ(m_changes.count(), 1) << "the running fetch was forgotten";
  m_resolver.answer("u1", path);
  EXPECT_EQ(m_cache.lookup("u1"), AvatarLookup::unknown);
  // The next request starts afresh; the late answer of the first one still changes nothing.
  m_cache.request("u1");
  settle();
  EXPECT_EQ(m_resolver.asked["u1"], 2);
  // Two promises are held for the user by now: at 0 the one already answered, at 1 the one of the
  // second request.
  m_resolver.answer("u1", path, 1);
  EXPECT_EQ(m_cache.lookup("u1"), AvatarLookup::ready);
}

TEST_F(ProfileAvatarCacheTest, TheLeastRecentlyUsedOfMoreThan256IsEvicted) {
  for (int i = 0; i < ProfileAvatarCache::kCapacity; ++i)
    settleUser(QString::number(i), std::nullopt);
  EXPECT_EQ(m_cache.settledCount(), 256);
  // User 0 was settled first but is looked at now, so user 1 is the least recently used.
  EXPECT_EQ(m_cache.lookup("0"), AvatarLookup::missing);
  // The 257th user pushes one out. From the least recent on the order was 1, 2, up to 255, then 0,
  // so user 1 goes.
  settleUser("new", std::nullopt);
  EXPECT_EQ(m_cache.settledCount(), 256);
  EXPECT_EQ(m_cache.lookup("1"), AvatarLookup::unknown);
  EXPECT_EQ(m_cache.lookup("0"), AvatarLookup::missing);
  EXPECT_EQ(m_cache.lookup("new"), AvatarLookup::missing);
}

TEST_F(ProfileAvatarCacheTest, TheSamePathTwiceGivesUnequalImagesAndNotifiesAgain) {
  const QString path = picture("a.png");
  settleUser("u1", path);
  const ProfileAssetImage first = *m_cache.imageOf("u1");
  m_cache.invalidate(std::nullopt);
  EXPECT_EQ(m_changes.count(), 2);
  settleUser("u1", path);
  const ProfileAssetImage second = *m_cache.imageOf("u1");
  EXPECT_EQ(first.path(), second.path());
  // Equality must not rest on the path alone, as the file behind the same path may hold another
  // picture after an invalidation.
  EXPECT_FALSE(first == second);
  EXPECT_EQ(m_changes.count(), 3);
}

TEST_F(ProfileAvatarCacheTest, ClearNotifiesOnlyWhenSomethingWasThere) {
  m_cache.clear();
  m_cache.invalidate(std::nullopt);
  EXPECT_EQ(m_changes.count(), 0);
  m_cache.request("u1");
  settle();
  m_cache.clear();
  EXPECT_EQ(m_changes.count(), 1);
  m_resolver.answer("u1", picture("a.png"));
  EXPECT_EQ(m_cache.lookup("u1"), AvatarLookup::unknown);
}

TEST_F(ProfileAvatarCacheTest, DisposeDropsRunningFetchesWithoutANotice) {
  m_cache.request("u1");
  settle();
  m_cache.dispose();
  m_resolver.answer("u1", picture("a.png"));
  EXPECT_EQ(m_cache.lookup("u1"), AvatarLookup::unknown);
  EXPECT_EQ(m_changes.count(), 0);
}

TEST(ProfileAssetImageTest, DecodesAtTheDrawnSizeAndRefusesAnUnreadableFile) {
  QTemporaryDir dir;
  QImage big(2000, 1000, QImage::Format_RGB32);
  big.fill(Qt::blue);
  const QString path = dir.filePath("big.jpg");
  ASSERT_TRUE(big.save(path, "JPG"));
  const auto image = ProfileAssetImage::fromPath(path, std::make_shared<ProfileFetchToken>());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), QFileInfo(path).size());
  // A 36 px avatar at 2x over a 2:1 picture: 72 x 2 = 144, decoded at 192 px wide.
  EXPECT_EQ(image->coverImage(36, 2).size(), QSize(192, 96));
  // Repaints at the same size read no file: the picture outlives the file, another size does not.
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_EQ(image->coverImage(36, 2).size(), QSize(192, 96));
  EXPECT_TRUE(image->coverImage(80, 2).isNull());
  // A tiny picture is never decoded above its own size.
  const QString small = dir.filePath("small.png");
  QImage(10, 10, QImage::Format_RGB32).save(small, "PNG");
  EXPECT_EQ(ProfileAssetImage::fromPath(small, {})->coverImage(36, 2).size(), QSize(10, 10));
  QFile junk(dir.filePath("junk.png"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a picture");
  junk.close();
  // A file with unreadable content still gives a ProfileAssetImage, and the failure shows as a
  // null image on decoding. A file that does not exist gives none at all.
  EXPECT_TRUE(ProfileAssetImage::fromPath(junk.fileName(), {})->coverImage(36, 2).isNull());
  EXPECT_FALSE(ProfileAssetImage::fromPath(dir.filePath("absent.png"), {}));
}

}  // namespace
}  // namespace norvalet::ui
