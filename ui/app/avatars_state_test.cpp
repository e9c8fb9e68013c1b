#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/media/profile_avatar_cache.h"

namespace norvalet::ui {
namespace {

using testing::settle;

TEST(AvatarsStateTest, TheCacheAsksTheSlotForAvatarsAndForgetsAUserTheCoreAnnounces) {
  testing::FakeScheduler clock;
  AppState state(clock);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a.png"));
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::green);
  ASSERT_TRUE(picture.save(path));

  // Without the slot nothing is asked and nothing is recorded.
  state.avatars().request(QStringLiteral("bob"));
  // Lets pending asynchronous work finish, so the checks see its result.
  settle();
  EXPECT_EQ(state.avatars().lookup(QStringLiteral("bob")), AvatarLookup::unknown);

  QStringList asked;
  state.actions().profileAssetPath =
      [&](const QString& userId, const QString& kind) -> QCoro::Task<std::optional<QString>> {
    asked << userId + QLatin1Char('/') + kind;
    co_return std::optional<QString>(path);
  };
  QSignalSpy notices(&state, &AppState::notified);
  state.avatars().request(QStringLiteral("bob"));
  settle();
  EXPECT_EQ(asked, QStringList{QStringLiteral("bob/avatar")});
  EXPECT_EQ(state.avatars().lookup(QStringLiteral("bob")), AvatarLookup::ready);
  // Fatal on purpose, since last() below needs at least one recorded notice.
  ASSERT_FALSE(notices.isEmpty());
  EXPECT_TRUE(notices.last().at(0).value<AppAspects>().contains(AppAspect::avatars));

  // A change for another user must leave bob's entry in place.
  state.notifyProfileAssetChanged(QStringLiteral("ann"));
  EXPECT_EQ(state.avatars().lookup(QStringLiteral("bob")), AvatarLookup::ready);
  state.notifyProfileAssetChanged(QStringLiteral("bob"));
  EXPECT_EQ(state.avatars().lookup(QStringLiteral("bob")), AvatarLookup::unknown);
  // Loads bob again so that the refresh for everyone has an entry to drop; a zero count would
  // otherwise prove nothing.
  state.avatars().request(QStringLiteral("bob"));
  settle();
  state.notifyProfileAssetChanged(std::nullopt);
  EXPECT_EQ(state.avatars().settledCount(), 0) << "a refresh for everyone forgets everyone";
}

}  // namespace
}  // namespace norvalet::ui
