/*
 * Checks the card against an AppState whose actions the tests supply: where it is placed, how tags
 * are cut, what it shows for a contact and a stranger, and what its rows ask the state to do. The
 * fixture sets an own identity and one contact, and a test adds just the actions it needs, so
 * which rows are tappable follows from the test itself. HeldCalls keeps answers back until a test
 * gives them, and settle() stands between an act and the checks that depend on deferred work.
 */
#include "ui/contacts/contact_profile_card.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/fake_scheduler.h"
#include "testing/ui/held_calls.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"

namespace norvalet::ui {
namespace {

using testing::HeldCalls;
using testing::settle;

// The visibility filter skips the buttons of a body that rebuild() has hidden but not yet deleted.
// isVisibleTo(root) also works while the card itself was never shown.
QAbstractButton* cardButton(QWidget* root, const QString& name) {
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (button->accessibleName() == name && button->isVisibleTo(root)) return button;
  }
  return nullptr;
}

bool cardShows(QWidget* root, const QString& text) {
  for (auto* label : root->findChildren<QLabel*>()) {
    if (label->isVisibleTo(root) && label->text() == text) return true;
  }
  return false;
}

// The third anchor would put the top at 700 - 8 = 692, which is clamped to 800 - 450 - 8 = 342. In
// the 200 x 300 layer both upper bounds fall below 8, so the card sits at (8, 8) although it does
// not fit.
TEST(ContactProfileCardTest, PlacementBesideTheAnchorAndClamped) {
  struct Case {
    QSize layer;
    std::optional<QRect> anchor;
    QPoint at;
  };
  for (const Case& c : {Case{{1000, 800}, QRect(700, 100, 40, 40), {390, 92}},
                        Case{{1000, 800}, QRect(100, 100, 40, 40), {150, 92}},
                        Case{{1000, 800}, QRect(700, 700, 40, 40), {390, 342}},
                        Case{{1000, 800}, QRect(600, 2, 40, 40), {290, 8}},
                        Case{{1000, 800}, std::nullopt, {350, 175}},
                        Case{{200, 300}, QRect(10, 10, 20, 20), {8, 8}},
                        Case{{0, 0}, QRect(10, 10, 20, 20), {16, 16}}}) {
    EXPECT_EQ(contactCardPosition(c.layer, c.anchor), c.at);
  }
}

TEST(ContactProfileCardTest, TagsSplitAtEveryKindOfSeparator) {
  // The blanks at both ends yield empty pieces that are dropped; the second "a" stays, as
  // duplicates are not merged.
  EXPECT_EQ(contactTagsFrom(" a,b，c、d  e,,a "), (QStringList{"a", "b", "c", "d", "e", "a"}));
  EXPECT_EQ(contactTagsFrom(" ,， 、"), QStringList());
}

class ContactCardStateTest : public ::testing::Test {
 protected:
  ContactCardStateTest() : state(scheduler) {
    auto me = std::make_shared<Identity>();
    me->userId = "me";
    me->username = "Me";
    state.setIdentity(me);
    auto bob = std::make_shared<ContactSummary>();
    bob->userId = "bob";
    bob->displayName = "Bobby";
    bob->username = "bob";
    bob->note = "Bobby";
    state.contacts().setContacts(makeList<ContactSummary>({bob}));
  }
  // Declared before state, which is built from it and, by member order, destroyed first.
  testing::FakeScheduler scheduler;
  AppState state;
};

TEST_F(ContactCardStateTest, AContactShowsItsAccountLineAndANonContactDoesNot) {
  ContactProfileCard contact(state, "bob", "ignored");
  EXPECT_EQ(contact.shownName(), "Bobby");
  EXPECT_TRUE(cardShows(&contact, "Norvalet：bob"));
  ContactProfileCard stranger(state, "zed", "Zed");
  EXPECT_EQ(stranger.shownName(), "Zed");
  EXPECT_FALSE(cardShows(&stranger, "Norvalet：bob"));
  // A stranger has no contact entry to edit, so the row is disabled and its name includes the
  // placeholder.
  QAbstractButton* note = cardButton(&stranger, "备注 添加备注名");  // a plain row
  ASSERT_TRUE(note);
  EXPECT_FALSE(note->isEnabled());
  contact.show();
  settle();
  EXPECT_EQ(testing::accessibilityFaults(&contact), QStringList());
}

TEST_F(ContactCardStateTest, WithoutSetContactDetailsOnlyTheNoteIsSaved) {
  QStringList log;
  HeldCalls<std::optional<QString>> answers;
  state.actions().setContactNote = [&](const QString& id, const QString& note) {
    log << "note " + id + " " + note;
    return answers.next();
  };
  ContactProfileCard card(state, "bob", {});
  // This editor saves at once instead of opening a dialog. The title takes the user name "bob",
  // not the display name "Bobby".
  card.setDetailsEditor([](QWidget*, const QString& title, const ContactSummary&,
                           std::function<void(QString, QString)> onSave) {
    EXPECT_EQ(title, "「bob」的资料");
    onSave("  Robert ", "x, y");
  });
  EXPECT_TRUE(cardButton(&card, "标签 添加标签"));  // not tappable
  QAbstractButton* note = cardButton(&card, "备注");
  ASSERT_TRUE(note && note->isEnabled());
  note->click();
  settle();
  // The tags "x, y" go nowhere, since the note action has no place for them, and the note arrives
  // trimmed. The call is logged as it is made; its answer is never given.
  EXPECT_EQ(log, (QStringList{"note bob Robert"}));
}

TEST_F(ContactCardStateTest, SharedGroupsComeFromCachedListsWithOneRequestPerGroup) {
  auto group = std::make_shared<ConversationSummary>();
  group->convId = "g1";
  group->isGroup = true;
  group->title = "Hikers";
  auto other = std::make_shared<ConversationSummary>();
  other->convId = "g2";
  other->isGroup = true;
  state.chat().setConversations(makeList<ConversationSummary>({group, other}));
  QStringList requests;
  HeldCalls<SharedList<GroupMember>> loads;
  state.actions().loadGroupMembers = [&](const QString& id) {
    requests << id;
    return loads.next();
  };
  ContactProfileCard card(state, "bob", {});
  settle();
  EXPECT_EQ(requests, (QStringList{"g1", "g2"}));
  EXPECT_TRUE(cardButton(&card, "共同群聊，0 个"));
  const auto member = [](QString id, bool left) {
    auto out = std::make_shared<GroupMember>();
    out->userId = std::move(id);
    if (left) out->leftEpoch = 3;
    return out;
  };
  state.groups().setGroupMembers(
      "g1", makeList<GroupMember>({member("me", false), member("bob", false)}));
  // Bob has left g2, so of the two groups only g1 counts as shared.
  state.groups().setGroupMembers("g2",
                                 makeList<GroupMember>({member("me", false), member("bob", true)}));
  // The answer carries no list; the card reads the ones set in the state above.
  loads.answer(0, SharedList<GroupMember>());
  loads.fail(1, "down");
  settle();
  EXPECT_EQ(sharedGroupsWith(state, "bob").size(), 1u);
  EXPECT_TRUE(cardButton(&card, "共同群聊，1 个"));
  EXPECT_EQ(requests.size(), 2);
}

TEST_F(ContactCardStateTest, TheOwnUserIdOpensTheProfilePanelNotTheCard) {
  QWidget window;
  window.resize(800, 600);
  auto* anchor = new QWidget(&window);
  anchor->setGeometry(600, 100, 40, 40);
  window.show();
  QStringList opened;
  setOwnProfileOpener([&](QWidget*, AppState&) { opened << "panel"; });
  openProfileFor(anchor, "Me", state, "me");
  EXPECT_EQ(opened, (QStringList{"panel"}));
  // The card has no meta-object of its own, so it is told apart by its C++ type.
  const auto cardsOf = [&] {
    std::vector<ContactProfileCard*> out;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
      if (auto* card = dynamic_cast<ContactProfileCard*>(widget)) out.push_back(card);
    }
    return out;
  };
  EXPECT_TRUE(cardsOf().empty());
  openProfileFor(anchor, "Bob", state, "bob");
  const auto cards = cardsOf();
  ASSERT_EQ(cards.size(), 1);
  // The anchor's left edge, 600, is past 800 / 2, so x = 600 - 300 - 10 = 290 and y = 100 - 8 =
  // 92.
  EXPECT_EQ(cards[0]->mapTo(&window, QPoint(0, 0)), QPoint(290, 92));
  // The opener outlives the test and refers to its local list, so it is cleared before that list
  // goes.
  setOwnProfileOpener({});
}

}  // namespace
}  // namespace norvalet::ui
