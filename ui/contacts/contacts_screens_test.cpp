/*
 * Checks the contacts screen against a real AppState: the list leaves out the signed-in account
 * and follows later changes, and an action slot decides whether its control is enabled. The rows
 * are read through the model's accessible text and the controls are found by accessible name, so
 * both must stay in step with the strings in ContactsView.
 */
#include "ui/contacts/contacts_screens.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/app/app_state.h"
#include "ui/contacts/contacts_test_util.h"
#include "ui/contacts/contacts_view.h"
#include "ui/icons/app_icon.h"

namespace norvalet::ui {
namespace {

using testing::settle;

// Wraps each plain contact in its own shared pointer, the form in which the state keeps its rows.
SharedList<ContactSummary> contacts(std::initializer_list<ContactSummary> rows) {
  std::vector<Shared<ContactSummary>> out;
  for (const ContactSummary& row : rows) out.push_back(std::make_shared<ContactSummary>(row));
  return makeList(std::move(out));
}

TEST(ContactsScreenTest, TheListFollowsTheStateWithoutTheOwnAccountAndTheSlotsDecideTheControls) {
  ASSERT_TRUE(AppIconGlyphs::load());
  testing::FakeScheduler clock;
  AppState state(clock);
  state.setIdentity(Identity::fromJson(QJsonObject{{"userId", "me"}, {"username", "me"}}));
  state.contacts().setContacts(
      contacts({testing::testContact("me", "Me"), testing::testContact("bob", "Bob")}));
  std::unique_ptr<QWidget> screen(makeContactsScreen(state, /*narrow=*/false));
  auto* view = dynamic_cast<ContactsView*>(screen.get());
  ASSERT_NE(view, nullptr);
  screen->resize(900, 600);
  screen->show();
  settle();
  // Joins the accessible text of all rows, headers included. A starred contact carries a suffix
  // there, so Ann reads "Ann，星标朋友" and the checks use contains rather than equality.
  const auto keys = [&] {
    QStringList out;
    for (int row = 0; row < view->model().rowCount(); ++row)
      out << view->model().index(row).data(Qt::AccessibleTextRole).toString();
    return out.join(" | ");
  };
  EXPECT_FALSE(keys().contains("Me")) << keys().toStdString();
  EXPECT_TRUE(keys().contains("Bob")) << keys().toStdString();
  EXPECT_FALSE(view->control(QStringLiteral("添加朋友"))->isEnabled())
      << "without addByCard the bar waits for the core";

  state.contacts().setContacts(contacts(
      {testing::testContact("bob", "Bob"), testing::testContact("ann", "Ann", /*starred=*/true)}));
  settle();
  EXPECT_TRUE(keys().contains("Ann")) << keys().toStdString();

  // The first screen copied its slots when it was built, so installing addByCard now cannot enable
  // its bar. That is why a second screen is made below.
  state.actions().addByCard = [](const QString&) -> QCoro::Task<std::optional<QString>> {
    co_return std::nullopt;
  };
  std::unique_ptr<QWidget> rebuilt(makeContactsScreen(state, /*narrow=*/true));
  rebuilt->show();
  settle();
  EXPECT_TRUE(
      dynamic_cast<ContactsView*>(rebuilt.get())->control(QStringLiteral("添加朋友"))->isEnabled());
}

}  // namespace
}  // namespace norvalet::ui
