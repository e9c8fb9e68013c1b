/*
 * Drives the search hits with a scheduler advanced by hand and with search calls that stay open
 * until a test answers them, so every order of typing, waiting and answering can be played out.
 * The fixture routes the three searches and the three openers into one log, whose order the tests
 * compare. A pass number in answerAll is the index of a held call, counted from zero in the order
 * the searches were started.
 */
#include "ui/conversations/conversation_search.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/held_calls.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"

namespace norvalet::ui {
namespace {

using testing::HeldCalls;
using testing::settle;

// Names come in child order, which is the order the test expects on screen. Visibility is asked
// relative to the root, so hidden children drop out whatever the state of the root's own window.
QStringList rowNames(QWidget* root) {
  QStringList out;
  for (auto* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isVisibleTo(root)) out << child->accessibleName();
  }
  return out;
}

class ConversationSearchTest : public ::testing::Test {
 protected:
  ConversationSearchTest() : state(scheduler) {
    AppActions& actions = state.actions();
    actions.searchMessages = [this](const QString& q, std::optional<QString> conv) {
      log << "messages [" + q + "]" + (conv ? " in a conversation" : "");
      return messages.next();
    };
    actions.searchFavorites = [this](const QString& q) {
      log << "favorites [" + q + "]";
      return favorites.next();
    };
    actions.searchMoments = [this](const QString& q) {
      log << "moments [" + q + "]";
      return moments.next();
    };
    hits.setState(&state);
    hits.setScheduler(scheduler);
    ConversationSearchOpeners openers;
    openers.message = [this](const QString& conv, const QString& msg) {
      log << "open " + conv + " at " + msg;
    };
    openers.favorite = [this](QWidget*, const FavoriteSummary& f) { log << "favorite " + f.favId; };
    openers.moment = [this](QWidget*, const MomentPost& p) { log << "moment " + p.postId; };
    hits.setOpeners(openers);
  }
  // The favorite has a body but no title, which makes its row fall back to a general name.
  void answerAll(int pass, QString suffix) {
    messages.answer(pass, std::vector<MessageSearchHit>{{"m" + suffix, "c1", "bob", "hi"}});
    FavoriteSummary untitled;
    untitled.favId = "f" + suffix;
    untitled.body = "saved";
    favorites.answer(pass, std::vector<FavoriteSummary>{untitled});
    MomentPost post;
    post.postId = "p" + suffix;
    post.authorUserId = "u1";
    post.text = "sunny";
    moments.answer(pass, std::vector<MomentPost>{post});
  }

  testing::FakeScheduler scheduler;
  AppState state;
  // Declared after the scheduler and the state, so it is destroyed before them while it still
  // points to both.
  ConversationSearchHits hits;
  QStringList log;
  HeldCalls<std::vector<MessageSearchHit>> messages;
  HeldCalls<std::vector<FavoriteSummary>> favorites;
  HeldCalls<std::vector<MomentPost>> moments;
};

// Each change restarts the 200 ms wait: the changes fall at 0, 100 and 200 ms, nothing has run at
// 399 ms, and one pass runs at 400 ms with the text trimmed.
TEST_F(ConversationSearchTest, ThreeKeystrokesGiveOnePassAndALatePassIsDropped) {
  hits.setQuery("b");
  scheduler.advance(Millis(100));
  hits.setQuery("bo");
  scheduler.advance(Millis(100));
  hits.setQuery(" bob ");
  scheduler.advance(Millis(199));
  EXPECT_TRUE(log.isEmpty());
  scheduler.advance(Millis(1));
  EXPECT_EQ(log, (QStringList{"messages [bob]", "favorites [bob]", "moments [bob]"}));

  hits.setQuery("bobby");
  scheduler.advance(ConversationSearchHits::kDelay);
  // The newer pass is answered first, so the older answers arrive last and would overwrite it if
  // they were stored.
  answerAll(1, "new");
  answerAll(0, "old");
  ASSERT_EQ(hits.messages().size(), 1u);
  EXPECT_EQ(hits.messages()[0].msgId, "mnew");
  hits.show();
  settle();
  // Each heading is followed by its row; the untitled favorite reads the same as its heading,
  // hence the repeated name.
  EXPECT_EQ(rowNames(&hits), (QStringList{"聊天记录", "bob", "收藏", "收藏", "朋友圈",
                                          state.displayNameOfUser("u1")}));
  EXPECT_EQ(testing::accessibilityFaults(&hits), QStringList());
}

TEST_F(ConversationSearchTest, KindsAreStoredTogetherAndAFailureLeavesTheOthers) {
  hits.setQuery("x");
  scheduler.advance(ConversationSearchHits::kDelay);
  messages.answer(0, std::vector<MessageSearchHit>{{"m1", "c1", "bob", "hi"}});
  EXPECT_TRUE(hits.empty());  // not one kind ahead of the others
  favorites.fail(0, "down");
  moments.answer(0, std::vector<MomentPost>{});
  EXPECT_EQ(hits.messages().size(), 1u);
  EXPECT_TRUE(hits.favorites().empty());
  // A query of blanks drops the hits and starts no search, so the count of message calls stays at
  // one.
  hits.setQuery("   ");
  scheduler.advance(Millis(1000));
  EXPECT_TRUE(hits.empty());
  EXPECT_EQ(messages.count(), 1);
}

TEST_F(ConversationSearchTest, EachHitOpensItsTarget) {
  hits.setQuery("y");
  scheduler.advance(ConversationSearchHits::kDelay);
  answerAll(0, "1");
  hits.show();
  settle();
  // Forgets the three search entries, leaving just what the clicks add.
  log.clear();
  for (auto* row : hits.findChildren<QAbstractButton*>()) row->click();
  EXPECT_EQ(log, (QStringList{"open c1 at m1", "favorite f1", "moment p1"}));
}

}  // namespace
}  // namespace norvalet::ui
