/*
 * Drives a FavoritesView through its widgets while a fake scheduler holds the clock and held calls
 * keep each server answer back until a test gives it. The fixture's action callbacks write one
 * log, which shows what was sent and in what order, and a test then answers a call by its index
 * within its kind. The favorites come from the state, seeded in the fixture's constructor, since a
 * load's answer carries no list. A test calls open() before it touches the view, and the load that
 * open() causes has to be counted in the log and in the load indexes.
 */
#include "ui/favorites/favorites_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/held_calls.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/kit/pane_kit.h"

namespace norvalet::ui {
namespace {

using testing::accessibilityFaults;
using testing::HeldCalls;
using testing::settle;

std::shared_ptr<const FavoriteSummary> fav(QString id, QString kind, QString title,
                                           QStringList tags = {}) {
  auto out = std::make_shared<FavoriteSummary>();
  out->favId = std::move(id);
  out->kind = std::move(kind);
  out->title = std::move(title);
  out->tags = std::move(tags);
  return out;
}

QStringList idsOf(const std::vector<FavoriteSummary>& list) {
  QStringList out;
  for (const auto& favorite : list) out << favorite.favId;
  return out;
}

// Finds visible buttons only. Qt counts a widget as not visible while a parent is hidden, so a
// button on the compact layout's other page comes back as null, just like one that was never
// built.
QAbstractButton* buttonNamed(QWidget* root, const QString& name) {
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (button->accessibleName() == name && button->isVisible()) return button;
  }
  return nullptr;
}

class FavoritesViewTest : public ::testing::Test {
 protected:
  // The glyph table outlives a single test, and load() reports success at once when it is already
  // filled, so repeating it for each test is cheap.
  FavoritesViewTest() : state(scheduler) {
    EXPECT_TRUE(AppIconGlyphs::load());
    state.favorites().setFavorites(
        makeList<FavoriteSummary>({fav("t1", "text", "Groceries", {"home"}),
                                   fav("i1", "image", "beach.png"), fav("t2", "text", "Plans")}));
    AppActions& actions = state.actions();
    actions.loadFavorites = [this](std::optional<QString> kind) {
      log << "load " + kind.value_or("all");
      return loads.next();
    };
    actions.searchFavorites = [this](const QString& query) {
      log << "search [" + query + "]";
      return searches.next();
    };
    // Removals and notes share the reports queue, so their answer indexes run on together: a note
    // sent after one removal is report 1.
    actions.removeFavorite = [this](const QString& id) {
      log << "remove " + id;
      return reports.next();
    };
    actions.createFavoriteNote = [this](const QString& title, const QString& body) {
      log << "note " + title + "|" + body;
      return reports.next();
    };
  }
  // A compact view gets the same 900 pixels, so the layout under test depends on the flag and not
  // on the width.
  void open(bool compact = false) {
    view = std::make_unique<FavoritesView>(state, compact, FavoritesView::Split{}, scheduler);
    view->resize(900, 600);
    view->show();
    settle();
  }
  // Sends real key presses one by one, so the text passes through the input field; setQuery() in
  // other tests sets it directly.
  void type(const QString& text) {
    QTest::keyClicks(view->searchField()->input(), text);
    settle();
  }

  // The order of these members matters: the state is built on the scheduler, and the view,
  // declared last, is destroyed first, while the state, scheduler and held calls it may use still
  // exist.
  testing::FakeScheduler scheduler;
  AppState state;
  QStringList log;
  HeldCalls<void> loads;
  HeldCalls<std::vector<FavoriteSummary>> searches;
  HeldCalls<std::optional<QString>> reports;
  std::unique_ptr<FavoritesView> view;
};

TEST_F(FavoritesViewTest, FiveKeystrokesSendOneTrimmedSearchAfterTheDelay) {
  open();
  ASSERT_EQ(log, (QStringList{"load all"}));
  loads.answer(0);
  type(" plan");
  scheduler.advance(Millis(100));
  // The second keystroke restarts the 220 ms delay at 100 ms, so the search is due at 320 ms.
  // Advancing 219 ms must send nothing, and 1 ms more sends it with the spaces on both sides
  // trimmed.
  type(" ");
  EXPECT_EQ(idsOf(view->shown()), (QStringList{"t2"}));  // the local filter meanwhile
  EXPECT_EQ(view->countText(), "1 项结果");
  scheduler.advance(Millis(219));
  EXPECT_EQ(searches.count(), 0);
  scheduler.advance(Millis(1));
  EXPECT_EQ(log, (QStringList{"load all", "search [plan]"}));
  // t9 is not among the state's favorites, so seeing it proves that the list now comes from the
  // answer and no longer from the local filter.
  searches.answer(0, std::vector<FavoriteSummary>{*fav("t9", "text", "from server")});
  EXPECT_EQ(idsOf(view->shown()), (QStringList{"t9"}));
}

TEST_F(FavoritesViewTest, AStaleAnswerIsDroppedAndABlankQueryCallsNothing) {
  open();
  loads.answer(0);
  type("gro");
  scheduler.advance(FavoritesView::kSearchDelay);
  type("c");
  scheduler.advance(FavoritesView::kSearchDelay);
  ASSERT_EQ(searches.count(), 2);
  // The answers arrive in reverse order. The first search belongs to an older generation by then,
  // so its late answer must not replace "new".
  searches.answer(1, std::vector<FavoriteSummary>{*fav("new", "text", "groc")});
  searches.answer(0, std::vector<FavoriteSummary>{*fav("old", "text", "gro")});
  EXPECT_EQ(idsOf(view->shown()), (QStringList{"new"}));

  // Spaces alone filter nothing and send nothing, yet they count as typed text, so the result
  // count stays until the field is really empty.
  view->setQuery("   ");
  scheduler.advance(Millis(1000));
  EXPECT_EQ(searches.count(), 2);
  EXPECT_EQ(idsOf(view->shown()), (QStringList{"t1", "i1", "t2"}));
  EXPECT_EQ(view->countText(), "3 项结果");
  view->setQuery("");
  EXPECT_EQ(view->countText(), "");
}

TEST_F(FavoritesViewTest, AnotherCategoryReloadsAndSearchesAgainTheSameOneDoesNothing) {
  open();
  loads.answer(0);
  EXPECT_FALSE(view->loading());
  view->setQuery("home");
  EXPECT_EQ(idsOf(view->shown()), (QStringList{"t1"}));  // a tag matches locally
  QAbstractButton* images = buttonNamed(view.get(), "图片");
  ASSERT_TRUE(images);
  // The category changes while the search for "home" is still waiting. The load goes out at once
  // and a single search follows after the delay, which gives the order in the log.
  QTest::mouseClick(images, Qt::LeftButton);
  settle();
  EXPECT_TRUE(view->loading());
  scheduler.advance(FavoritesView::kSearchDelay);
  EXPECT_EQ(log, (QStringList{"load all", "load image", "search [home]"}));
  QTest::mouseClick(images, Qt::LeftButton);
  settle();
  EXPECT_EQ(log.size(), 3);
  // The answer mixes kinds because the search action receives no category. The view filters it by
  // the selected one, so the text favorite x drops out.
  searches.answer(
      0, std::vector<FavoriteSummary>{*fav("x", "text", "home"), *fav("y", "image", "home.jpg")});
  EXPECT_EQ(idsOf(view->shown()), (QStringList{"y"}));
  loads.answer(1);
  EXPECT_FALSE(view->loading());
}

TEST_F(FavoritesViewTest, DeletionAndNotesGoThroughTheirDialogs) {
  open();
  loads.answer(0);
  bool confirm = false;
  view->setDeleteConfirm([&](QWidget*, std::function<void()> onYes) {
    if (confirm) onYes();
  });
  std::optional<FavoriteNoteDraft> draft;
  view->setNoteComposer([&](QWidget*, std::function<void(FavoriteNoteDraft)> onSave) {
    if (draft) onSave(*draft);
  });
  QAbstractButton* remove = buttonNamed(view.get(), "删除收藏：Plans");
  ASSERT_TRUE(remove);
  remove->click();
  settle();
  EXPECT_EQ(log.size(), 1);
  confirm = true;
  // The same button pointer is clicked again, which works only as long as a refused dialog leaves
  // the cards in place.
  remove->click();
  settle();
  EXPECT_EQ(log.last(), "remove t2");
  // An answer that holds a text is a failure. A removal shows it in the banner as it is, while a
  // note puts its own prefix in front.
  reports.answer(0, QString("gone wrong"));
  EXPECT_EQ(state.banner()->text, "gone wrong");

  QAbstractButton* note = buttonNamed(view.get(), "写笔记");
  ASSERT_TRUE(note);
  note->click();
  settle();
  // Still the load and the removal only: a composer that never calls onSave sends nothing.
  EXPECT_EQ(log.size(), 2);
  draft = FavoriteNoteDraft{"T", "B"};
  note->click();
  settle();
  EXPECT_EQ(log.last(), "note T|B");
  reports.answer(1, QString("full"));
  EXPECT_EQ(state.banner()->text, "写笔记失败：full");
}

TEST_F(FavoritesViewTest, AChangedListSearchesAgainSoADeletedHitGoes) {
  open();
  loads.answer(0);
  view->setQuery("plans");
  scheduler.advance(FavoritesView::kSearchDelay);
  searches.answer(0, std::vector<FavoriteSummary>{*fav("t2", "text", "Plans")});
  EXPECT_EQ(idsOf(view->shown()), (QStringList{"t2"}));
  // A changed list discards the answer, which still held t2. The typed query then filters the new
  // list, where "plans" matches nothing, and a fresh search follows after the usual delay.
  state.favorites().setFavorites(makeList<FavoriteSummary>({fav("t1", "text", "Groceries")}));
  settle();
  EXPECT_EQ(idsOf(view->shown()), QStringList());  // the local filter over the new list
  scheduler.advance(FavoritesView::kSearchDelay);
  ASSERT_EQ(searches.count(), 2);
  searches.answer(1, std::vector<FavoriteSummary>{});
  EXPECT_EQ(idsOf(view->shown()), QStringList());
}

TEST_F(FavoritesViewTest, MissingActionsHideOrDisableTheirControls) {
  // Cleared before open(), so the view is built without any action to call.
  state.actions() = {};
  open();
  EXPECT_FALSE(buttonNamed(view.get(), "删除收藏：Plans"));
  EXPECT_FALSE(buttonNamed(view.get(), "编辑收藏标签"));
  QAbstractButton* note = buttonNamed(view.get(), "写笔记");
  ASSERT_TRUE(note);
  EXPECT_FALSE(note->isEnabled());
  EXPECT_EQ(note->toolTip(), "写笔记（核心还没起来，暂不可用）");
  // With no search action the local filter stays in charge however much time passes, and "gro"
  // still finds Groceries.
  view->setQuery("gro");
  scheduler.advance(Millis(1000));
  EXPECT_EQ(idsOf(view->shown()), (QStringList{"t1"}));
}

// Too narrow for the sidebar, the cards stand alone with the search above them; the back arrow
// leads to the categories and the note button, and a category leads back to its cards.
TEST_F(FavoritesViewTest, CompactShowsTheResultsWithTheirWayBackToTheCategories) {
  open(true);
  EXPECT_FALSE(buttonNamed(view.get(), "全部收藏"));
  EXPECT_FALSE(buttonNamed(view.get(), "写笔记"));
  loads.answer(0);
  EXPECT_TRUE(buttonNamed(view.get(), "打开收藏：Groceries"));
  ASSERT_TRUE(view->searchField());
  EXPECT_TRUE(view->searchField()->isVisible());
  EXPECT_EQ(accessibilityFaults(view.get()), QStringList());
  QAbstractButton* back = buttonNamed(view.get(), "返回收藏分类");
  ASSERT_TRUE(back);
  back->click();
  settle();
  EXPECT_TRUE(view->categoriesShown());
  EXPECT_FALSE(buttonNamed(view.get(), "打开收藏：Groceries"));
  EXPECT_TRUE(buttonNamed(view.get(), "写笔记"));
  EXPECT_EQ(accessibilityFaults(view.get()), QStringList());
  QAbstractButton* images = buttonNamed(view.get(), "图片");
  ASSERT_TRUE(images);
  images->click();
  settle();
  // The cards return as soon as a category is picked, before its load is answered.
  EXPECT_FALSE(view->categoriesShown());
  EXPECT_EQ(log, (QStringList{"load all", "load image"}));
  loads.answer(1);
  EXPECT_TRUE(buttonNamed(view.get(), "打开收藏：beach.png"));
  EXPECT_FALSE(buttonNamed(view.get(), "打开收藏：Groceries"));
  // The selected category leads back to its cards as well.
  buttonNamed(view.get(), "返回收藏分类")->click();
  settle();
  // Picking the selected category only turns the page; the log stays at two entries because
  // nothing is loaded again.
  buttonNamed(view.get(), "图片")->click();
  settle();
  EXPECT_FALSE(view->categoriesShown());
  EXPECT_EQ(log.size(), 2);
  // The old view goes first, so just one is alive. The new one makes its own first load, which is
  // index 2 because the fixture's counter runs on.
  view.reset();
  open();
  loads.answer(2);
  EXPECT_FALSE(view->categoriesShown());
  EXPECT_EQ(accessibilityFaults(view.get()), QStringList());
}

// The core searches titles and bodies; a tag as the card shows it ("#" in front) finds its
// favorite at once and still once the core's answer is in, beside that answer.
TEST_F(FavoritesViewTest, ATagAsTheCardShowsItFindsItsFavoriteBesideTheAnswer) {
  open();
  loads.answer(0);
  type("#ho");
  EXPECT_EQ(idsOf(view->shown()), (QStringList{"t1"}));
  scheduler.advance(FavoritesView::kSearchDelay);
  searches.answer(0, std::vector<FavoriteSummary>{});
  // An empty answer does not hide t1: its tag "home" still matches "#ho" locally and is added to
  // whatever the core returned.
  EXPECT_EQ(idsOf(view->shown()), (QStringList{"t1"}));
  EXPECT_EQ(view->countText(), "1 项结果");
  view->setQuery("home");
  scheduler.advance(FavoritesView::kSearchDelay);
  // t1 is found twice, by its tag here and in the answer, and has to appear once.
  searches.answer(1, std::vector<FavoriteSummary>{*fav("t1", "text", "Groceries", {"home"}),
                                                  *fav("t9", "text", "home office")});
  EXPECT_EQ(idsOf(view->shown()), (QStringList{"t1", "t9"})) << "each once";
  // A leading "#" limits the local match to tags, so "#plan" does not find the title "Plans".
  view->setQuery("#plan");
  scheduler.advance(FavoritesView::kSearchDelay);
  searches.answer(2, std::vector<FavoriteSummary>{});
  EXPECT_EQ(idsOf(view->shown()), QStringList()) << "a title is no tag";
}

}  // namespace
}  // namespace norvalet::ui
