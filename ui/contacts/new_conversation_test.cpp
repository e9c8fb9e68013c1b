/*
 * Checks the fallback name and the filter by value, then drives the dialog and the button with
 * simulated keys, clicks and direct calls. The dialog fixture records what the callback reports,
 * while the button tests record the calls made to their actions. Both fixtures load the icon
 * glyphs first, since the widgets paint with them. settle() stands between an action and its
 * checks where the interface has to catch up.
 */
#include "ui/contacts/new_conversation.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "ui/contacts/contacts_test_util.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/pane_kit.h"
#include "ui/kit/popup_menu.h"

namespace norvalet::ui {
namespace {

using testing::HeldCalls;
using testing::settle;

// Derives each id from the name, "id-Ann" for "Ann", so that tests can write ids without looking
// them up.
std::vector<ContactSummary> people(std::initializer_list<const char*> names) {
  std::vector<ContactSummary> out;
  for (const char* name : names) {
    ContactSummary contact;
    contact.userId = QStringLiteral("id-") + name;
    contact.displayName = QString::fromUtf8(name);
    out.push_back(contact);
  }
  return out;
}

TEST(GroupNameTest, TheFallbackTakesTheFirstThreeInContactOrder) {
  const auto contacts = people({"Ann", "Bo", "Cy", "Di"});
  // Di is selected first but comes fourth in the contact list, so it is the one left out.
  EXPECT_EQ(groupFallbackName(contacts, {"id-Di", "id-Bo", "id-Ann", "id-Cy"}),
            QStringLiteral("Ann、Bo、Cy"));
  EXPECT_EQ(groupFallbackName(contacts, {"id-Cy"}), QStringLiteral("Cy"));
  EXPECT_EQ(groupFallbackName(contacts, {}), QStringLiteral("群聊"));
  // An id without a contact yields no name and ends in the same fallback as an empty selection.
  EXPECT_EQ(groupFallbackName(contacts, {"id-gone"}), QStringLiteral("群聊"));
  EXPECT_EQ(filterGroupContacts(contacts, QStringLiteral("B")).size(), 1u);
  EXPECT_EQ(filterGroupContacts(contacts, QStringLiteral(" b")).size(), 0u) << "not trimmed";
  EXPECT_EQ(filterGroupContacts(contacts, QString()).size(), 4u);
}

// open() can be called more than once in a test: it replaces the dialog but leaves answered and
// draft as the last callback set them.
class NewGroupDialogTest : public ::testing::Test {
 protected:
  NewGroupDialogTest() { EXPECT_TRUE(AppIconGlyphs::load()); }
  void open(std::vector<ContactSummary> contacts) {
    dialog =
        std::make_unique<NewGroupDialog>(std::move(contacts), [this](std::optional<GroupDraft> d) {
          answered = true;
          draft = std::move(d);
        });
    dialog->show();
    settle();
  }
  // Typed keys would be added to the old text, so the field is cleared first. An empty text
  // therefore just removes the filter.
  void search(const QString& text) {
    QLineEdit* input = dialog->searchField()->input();
    input->selectAll();
    QTest::keyClick(input, Qt::Key_Backspace);
    QTest::keyClicks(input, text);
    settle();
  }

  bool answered = false;
  std::optional<GroupDraft> draft;
  std::unique_ptr<NewGroupDialog> dialog;
};

TEST_F(NewGroupDialogTest, TheSelectionSurvivesFilteringAndCreatesInTapOrder) {
  open(people({"Ann", "Bo", "Cy", "Di"}));
  EXPECT_EQ(testing::accessibilityFaults(dialog.get()).join("\n").toStdString(), "");
  EXPECT_FALSE(dialog->createButton()->isEnabled());
  search(QStringLiteral("d"));
  ASSERT_EQ(dialog->rows().size(), 1u);
  // Di is the only row under the filter "d". The click replaces the rows, so rows() is called
  // afresh afterwards instead of keeping its pointers.
  QTest::mouseClick(dialog->rows()[0], Qt::LeftButton);
  search(QString());
  ASSERT_EQ(dialog->rows().size(), 4u);
  EXPECT_TRUE(dialog->rows()[3]->isChecked());
  EXPECT_TRUE(dialog->createButton()->isEnabled());
  dialog->toggle("id-Bo");
  dialog->toggle("id-Ann");
  dialog->toggle("id-Cy");
  // Blanks alone count as no name, so the fallback is expected below.
  dialog->nameField()->setText(QStringLiteral("   "));
  dialog->createButton()->click();
  ASSERT_TRUE(draft);
  // The name follows the contact order and the members follow the order of selecting, so Di is
  // missing from the name yet first among the members.
  EXPECT_EQ(draft->name, QStringLiteral("Ann、Bo、Cy"));
  EXPECT_EQ(draft->members, (QStringList{"id-Di", "id-Bo", "id-Ann", "id-Cy"}));
}

// Toggles one contact on, off and on again. The name typed in between has to survive the
// rebuilding of the rows and arrive without its outer blanks.
TEST_F(NewGroupDialogTest, DeselectingTheLastDisablesCreateAndAnEmptyListSaysSo) {
  open(people({"Ann"}));
  dialog->toggle("id-Ann");
  dialog->nameField()->setText(QStringLiteral(" 周末 "));
  dialog->toggle("id-Ann");
  EXPECT_FALSE(dialog->createButton()->isEnabled());
  dialog->toggle("id-Ann");
  dialog->create();
  EXPECT_EQ(draft->name, QStringLiteral("周末"));

  open({});
  EXPECT_TRUE(
      testing::accessibleNames(dialog.get()).contains(QStringLiteral("通讯录里还没有联系人")));
  EXPECT_FALSE(dialog->createButton()->isEnabled());
  // Here a contact exists but the search hides it, which gives the same message as an empty list.
  open(people({"Ann"}));
  search(QStringLiteral("zzz"));
  EXPECT_TRUE(
      testing::accessibleNames(dialog.get()).contains(QStringLiteral("通讯录里还没有联系人")));
}

class NewConversationButtonTest : public ::testing::Test {
 protected:
  NewConversationButtonTest() {
    EXPECT_TRUE(AppIconGlyphs::load());
    window.resize(400, 400);
    window.show();
  }
  PopupMenuOverlay* overlay() const {
    // The overlay has no meta-object of its own, so the search looks at every widget.
    for (auto* candidate : window.findChildren<QWidget*>()) {
      auto* overlay = dynamic_cast<PopupMenuOverlay*>(candidate);
      if (overlay && overlay->isVisible()) return overlay;
    }
    return nullptr;
  }
  // An empty list means that no menu is open.
  QStringList menuLabels() const {
    QStringList labels;
    if (PopupMenuOverlay* menu = overlay()) {
      for (auto* row : menu->menu()->rows()) labels << row->accessibleName();
    }
    return labels;
  }

  // Outlives the buttons, which are locals of the tests: each is destroyed first and takes itself
  // out of this parent, so the window doesn't delete it a second time.
  QWidget window;
};

TEST_F(NewConversationButtonTest, TheMenuHoldsTheEntriesWhoseActionsExist) {
  NewConversationButton button(NewConversationActions{}, &window);
  button.show();
  EXPECT_FALSE(button.isEnabled());
  EXPECT_EQ(button.accessibleDescription(), QStringLiteral("发起群聊或添加朋友（核心还没连上）"));
  int friends = 0;
  NewConversationActions addOnly;
  addOnly.canAddFriend = true;
  addOnly.openAddFriend = [&](QWidget*) { ++friends; };
  button.setActions(addOnly);
  EXPECT_TRUE(button.isEnabled());
  EXPECT_EQ(button.accessibleDescription(), QStringLiteral("发起群聊或添加朋友"));
  QTest::mouseClick(&button, Qt::LeftButton);
  settle();
  EXPECT_EQ(menuLabels(), QStringList{"添加朋友"});
  // Index 0 is the friend entry here, because the group entry isn't in the menu at all.
  overlay()->choose(0);
  settle();
  EXPECT_EQ(friends, 1);

  NewConversationActions groupOnly;
  groupOnly.createGroup = [](const QString&,
                             const QStringList&) -> QCoro::Task<std::optional<QString>> {
    co_return std::nullopt;
  };
  // Replaces the whole set of actions, so the friend entry has to vanish when the group entry
  // appears.
  button.setActions(groupOnly);
  button.click();
  settle();
  EXPECT_EQ(menuLabels(), QStringList{"发起群聊"});
  overlay()->dismiss();
  settle();
}

TEST_F(NewConversationButtonTest, AGroupDraftIsCreatedAndAFailureBecomesABanner) {
  // Holds each create call open until the test answers it by index.
  HeldCalls<std::optional<QString>> creates;
  std::vector<std::pair<QString, QStringList>> asked;
  QStringList banners;
  NewConversationActions actions;
  actions.createGroup = [&](const QString& name, const QStringList& members) {
    asked.push_back({name, members});
    return creates.next();
  };
  actions.showBanner = [&](const QString& text) { banners << text; };
  actions.contacts = [] { return people({"Ann"}); };
  NewConversationButton button(actions, &window);
  std::vector<ContactSummary> offered;
  // Returns a fixed draft without opening a window and keeps the contacts it was offered.
  button.setGroupDialog([&](QWidget*, std::vector<ContactSummary> contacts) {
    offered = contacts;
    return std::optional(GroupDraft{QStringLiteral("Ann"), {"id-Ann"}});
  });
  // Skips the menu. The coroutine runs up to the held create call before choose() returns, so the
  // request can be checked without settling.
  button.choose(NewConversationButton::Choice::group);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(offered.size(), 1u);
  EXPECT_EQ(asked[0].second, QStringList{"id-Ann"});
  creates.answer(0, QStringLiteral("至少选一个联系人才能建群。"));
  EXPECT_EQ(banners, QStringList{"至少选一个联系人才能建群。"});
}

}  // namespace
}  // namespace norvalet::ui
