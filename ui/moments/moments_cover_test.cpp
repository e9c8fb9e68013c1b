// The moments cover over a state with fake actions: what it fetches, when it reloads, the
// replacement flow and expanding.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/held_calls.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/moments/moments_cover.h"

namespace norvalet::ui {
namespace {

using testing::HeldCalls;
using testing::settle;

// A window that notes the keys nothing inside it consumed.
class KeyWitness : public QWidget {
 public:
  // Stays 0 while a child accepts Escape: Qt hands a key press up to the parent only when the
  // child ignored it.
  int escapes = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) ++escapes;
  }
};

// Held calls are answered by index, in the order they were made. An answer resumes the waiting
// coroutine before answer() returns, so the tests check its effects on the next line without
// settle().
class MomentsCoverTest : public ::testing::Test {
 protected:
  MomentsCoverTest() {
    auto identity = std::make_shared<Identity>();
    identity->userId = QStringLiteral("me");
    identity->username = QStringLiteral("Alice");
    m_state.setIdentity(identity);
    // The avatars ask for their own kind; only the cover's fetches are held.
    m_state.actions().profileAssetPath =
        [this](const QString& userId, const QString& kind) -> QCoro::Task<std::optional<QString>> {
      // Leaves before m_asked and m_paths are touched, so entry n of m_asked and call n of m_paths
      // are the same fetch.
      if (kind != QLatin1String("cover")) co_return std::nullopt;
      m_asked << userId;
      co_return co_await m_paths.next();
    };
    // An answer of nullopt means the cover was published; a string is the error to show.
    m_state.actions().publishCover = [this](const QString& path) {
      m_publishedPaths << path;
      return m_publishes.next();
    };
    // m_picked is read when the hook runs, so a test can change it between two clicks; nullopt is
    // a dialog closed without a choice.
    m_hooks.pickPicture = [this](QWidget*) -> QCoro::Task<std::optional<QString>> {
      co_return m_picked;
    };
    m_hooks.crop = [this](QWidget*, QString path) -> QCoro::Task<std::optional<QString>> {
      m_cropped << path;
      co_return m_cropAnswer;
    };
    m_hooks.croppedPublished = [this](const QString& path) { m_released << path; };
    m_window.resize(560, 900);
  }
  // setUserId comes after the geometry and the callback, since it is what starts the fetch for a
  // non-empty ID. The expanded height the last test expects rests on the 1000 given here, and its
  // focus check on the window being active.
  MomentsCover* show(const QString& userId = QStringLiteral("me")) {
    auto* cover = new MomentsCover(m_state, m_hooks, &m_window);
    cover->setGeometry(0, 0, 560, cover->height());
    cover->setAvailableHeight(1000);
    cover->setOnExpandedChanged([this](bool expanded) { m_told << expanded; });
    cover->setUserId(userId);
    m_window.show();
    QApplication::setActiveWindow(&m_window);
    settle();
    return cover;
  }
  // Writes a real portrait PNG for the cover to load. It uses EXPECT_TRUE because gtest's ASSERT
  // macros return without a value and so fit only void functions.
  QString picture(const char* name, QColor color) {
    const QString path = m_dir.filePath(QString::fromUtf8(name));
    QImage image(90, 160, QImage::Format_RGB32);
    image.fill(color);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }

  // m_clock stands before m_state, which takes it in its initializer. m_window stands after
  // m_state, so it and its child covers are destroyed first.
  testing::FakeScheduler m_clock;
  AppState m_state{m_clock};
  MomentsCoverHooks m_hooks;
  KeyWitness m_window;
  QTemporaryDir m_dir;
  QStringList m_asked;
  HeldCalls<std::optional<QString>> m_paths;
  QStringList m_publishedPaths;
  HeldCalls<std::optional<QString>> m_publishes;
  std::optional<QString> m_picked = QStringLiteral("/pictures/beach.jpg");
  std::optional<QString> m_cropAnswer = QStringLiteral("/run/norvalet-cover-x/crop.png");
  QStringList m_cropped;
  QStringList m_released;
  QList<bool> m_told;
};

TEST_F(MomentsCoverTest, FetchesOnlyForAUserAndReloadsOnlyForItsOwnOrEveryonesNotice) {
  MomentsCover* cover = show(QString());
  EXPECT_TRUE(m_asked.isEmpty()) << "no user ID, no call";
  cover->setUserId(QStringLiteral("me"));
  ASSERT_EQ(m_asked, QStringList{"me"});
  m_paths.answer(0, picture("a.png", Qt::red));
  ASSERT_TRUE(cover->picture());
  m_state.notifyListeners();
  settle();
  EXPECT_EQ(m_asked.size(), 1) << "the same user's cover is not fetched again";

  m_state.notifyProfileAssetChanged(QStringLiteral("someone-else"));
  settle();
  EXPECT_EQ(m_asked.size(), 1) << "another user's change";
  // nullopt is the notice for everyone. It and the one for "me" each start a fetch although
  // neither is answered yet: 1 + 2 gives the 3 calls below.
  m_state.notifyProfileAssetChanged(std::nullopt);
  m_state.notifyProfileAssetChanged(QStringLiteral("me"));
  settle();
  ASSERT_EQ(m_asked.size(), 3);
  // The later fetch answers first; the earlier one's answer is dropped.
  m_paths.answer(2, picture("c.png", Qt::blue));
  m_paths.answer(1, picture("b.png", Qt::green));
  ASSERT_TRUE(cover->picture());
  EXPECT_TRUE(cover->picture()->path().endsWith("c.png"));
}

// A picture wins: with one, the tap expands for owner and visitor alike. Without one, the owner
// may tap to change it if there is a publish action; otherwise there is no tap target.
TEST_F(MomentsCoverTest, WhatTheCoverOffersFollowsThePictureTheOwnerAndThePublishAction) {
  struct Case {
    const char* user;
    bool withPicture;
    bool canPublish;
    const char* tapLabel;  // empty: nothing to tap
  } cases[] = {
      {"me", false, true, "更换朋友圈封面"},
      {"me", false, false, ""},
      {"bob", false, true, ""},
      {"bob", true, true, "展开朋友圈封面"},
      {"me", true, false, "展开朋友圈封面"},
  };
  const QString shown = picture("shown.png", Qt::darkCyan);
  // Runs on across the cases, as m_paths belongs to the fixture and each show() adds one call to
  // it.
  int call = 0;
  for (const Case& c : cases) {
    // Kept aside because m_state outlives the case. The action is cleared before show(), so the
    // cover is built without it.
    const auto publish = m_state.actions().publishCover;
    if (!c.canPublish) m_state.actions().publishCover = nullptr;
    MomentsCover* cover = show(QString::fromUtf8(c.user));
    m_paths.answer(call++, c.withPicture ? std::optional(shown) : std::nullopt);
    const QString expected = QString::fromUtf8(c.tapLabel);
    ASSERT_EQ(cover->tapTarget() != nullptr, !expected.isEmpty()) << c.user << c.withPicture;
    if (cover->tapTarget()) EXPECT_EQ(cover->tapTarget()->accessibleName(), expected);
    EXPECT_EQ(cover->area()->accessibleName(), QStringLiteral("朋友圈封面"));
    EXPECT_EQ(testing::accessibilityFaults(cover).join("; ").toStdString(), "") << c.user;
    if (!cover->tapTarget()) {
      QTest::mouseClick(cover->area(), Qt::LeftButton, {}, cover->area()->rect().center());
      settle();
      EXPECT_TRUE(m_publishedPaths.isEmpty());
      EXPECT_FALSE(cover->expanded());
    }
    // Deleted before the action comes back, so the next case has just its own cover in the window.
    delete cover;
    m_state.actions().publishCover = publish;
  }
}

TEST_F(MomentsCoverTest, TheSamePathPublishedAgainShowsANewImageAndTheCropIsReleased) {
  const QString file = picture("cover.png", Qt::yellow);
  MomentsCover* cover = show();
  m_paths.answer(0, std::nullopt);
  ASSERT_NE(cover->tapTarget(), nullptr);

  // A closed file dialog ends the flow.
  m_picked.reset();
  QTest::mouseClick(cover->tapTarget(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(cover->changing());
  EXPECT_TRUE(m_cropped.isEmpty());

  m_picked = QStringLiteral("/pictures/beach.jpg");
  QTest::mouseClick(cover->tapTarget(), Qt::LeftButton);
  settle();
  EXPECT_EQ(m_cropped, QStringList{"/pictures/beach.jpg"});
  ASSERT_EQ(m_publishedPaths, QStringList{"/run/norvalet-cover-x/crop.png"});
  EXPECT_TRUE(cover->changing());
  cover->chooseCover();  // a second flow does not start meanwhile
  settle();
  EXPECT_EQ(m_publishedPaths.size(), 1);
  EXPECT_TRUE(m_released.isEmpty()) << "the cropped file stays until the core answered";
  // Success does three things within this one call: it releases the crop, ends changing() and
  // starts the next fetch.
  m_publishes.answer(0, std::nullopt);
  EXPECT_EQ(m_released, QStringList{"/run/norvalet-cover-x/crop.png"});
  EXPECT_FALSE(cover->changing());
  ASSERT_EQ(m_asked.size(), 2) << "published: fetched again at once";
  m_paths.answer(1, file);
  ASSERT_TRUE(cover->picture());
  // A copy, because the cover replaces its picture later in the test and the two are compared
  // then.
  const ProfileAssetImage first = *cover->picture();

  // Expanded, "换封面" replaces it; the core answers the same path.
  QTest::mouseClick(cover->tapTarget(), Qt::LeftButton);
  settle();
  ASSERT_TRUE(cover->expanded());
  ASSERT_TRUE(cover->changeButton()->isVisible());
  QTest::mouseClick(cover->changeButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(cover->changeButton()->accessibleName(), QStringLiteral("正在更换…"));
  EXPECT_FALSE(cover->changeButton()->isEnabled());
  m_publishes.answer(1, std::nullopt);
  ASSERT_EQ(m_asked.size(), 3);
  m_paths.answer(2, file);
  ASSERT_TRUE(cover->picture());
  EXPECT_EQ(cover->picture()->path(), first.path());
  // Same path, unequal values: equality looks at more than the path, so a file rewritten in place
  // still counts as a new picture.
  EXPECT_FALSE(*cover->picture() == first) << "a new fetch gives a new image";
}

TEST_F(MomentsCoverTest, APublishErrorShowsTheBannerKeepsThePictureAndEndsChanging) {
  const QString file = picture("old.png", Qt::magenta);
  MomentsCover* cover = show();
  m_paths.answer(0, file);
  cover->chooseCover();
  settle();
  m_publishes.answer(0, QStringLiteral("封面上传失败：服务器忙"));
  EXPECT_FALSE(cover->changing());
  ASSERT_TRUE(m_state.banner());
  EXPECT_EQ(m_state.banner()->text, QStringLiteral("封面上传失败：服务器忙"));
  EXPECT_EQ(m_asked.size(), 1) << "nothing to reload";
  ASSERT_TRUE(cover->picture());
  EXPECT_EQ(cover->picture()->path(), file);
  EXPECT_EQ(m_released.size(), 1) << "the cropped file goes either way";
}

TEST_F(MomentsCoverTest, ExpandsToMostOfThePaneAndEscapeCollapsesOnlyWhenExpanded) {
  MomentsCover* cover = show();
  m_paths.answer(0, picture("tall.png", Qt::gray));
  ASSERT_NE(cover->tapTarget(), nullptr);
  // This sum is the collapsed height, the 328 that the cover returns to after Escape.
  EXPECT_EQ(cover->height(), MomentsCover::kPictureHeight + MomentsCover::kOverhang);

  QTest::mouseClick(cover->tapTarget(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(cover->expanded());
  EXPECT_EQ(m_told, QList<bool>{true});
  // targetHeight() gives the goal at once, while height() reaches it over time, hence the wait
  // below.
  EXPECT_EQ(cover->targetHeight(), 820);
  EXPECT_TRUE(testing::waitUntil([&] { return cover->height() == 820; }));
  EXPECT_EQ(cover->tapTarget()->accessibleName(), QStringLiteral("收起朋友圈封面"));
  EXPECT_TRUE(cover->tapTarget()->hasFocus());

  QTest::keyClick(cover->tapTarget(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(cover->expanded());
  EXPECT_EQ(m_window.escapes, 0) << "consumed while expanded";
  EXPECT_EQ(m_told, (QList<bool>{true, false}));
  EXPECT_TRUE(testing::waitUntil([&] { return cover->height() == 328; }));

  QTest::keyClick(cover->tapTarget(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(m_window.escapes, 1) << "left to others while collapsed";
  EXPECT_EQ(m_told.size(), 2);
}

}  // namespace
}  // namespace norvalet::ui
