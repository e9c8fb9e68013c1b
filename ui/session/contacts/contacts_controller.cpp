#include "ui/session/contacts/contacts_controller.h"

#include <QJsonArray>

#include "ui/rpc/core_link.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {

void ContactsController::install(AppActions& actions) { Q_UNUSED(actions); }

void ContactsController::signedOut() {
  m_ctx.state().contacts().setContacts(makeList<ContactSummary>());
}

QCoro::Task<void> ContactsController::loadContacts() {
  m_listGeneration.advance();
  const Generation::Guard generation = m_listGeneration.guard();
  const Liveness::Watch alive = m_ctx.watch();
  QJsonValue answer;
  try {
    answer = co_await m_ctx.link().call(QStringLiteral("contact.list"));
  } catch (const RpcException& error) {
    if (alive) m_ctx.state().showBanner(QStringLiteral("通讯录加载失败：") + error.error().msg);
    co_return;
  }
  if (!alive || !generation.holds()) co_return;
  std::vector<Shared<ContactSummary>> rows;
  for (const QJsonValue& item : answer.toObject().value("contacts").toArray()) {
    if (!item.isObject()) throw ModelFormatError("contacts", "对象列表");
    rows.push_back(std::make_shared<ContactSummary>(ContactSummary::fromJson(item.toObject())));
  }
  m_ctx.state().contacts().setContacts(makeList(std::move(rows)));
}

void ContactsController::requestContacts() {
  m_ctx.refresh().request(QStringLiteral("contacts"), [this] { return loadContacts(); });
}

void ContactsController::onProfileAssetChanged(const std::optional<QString>& userId) {
  m_ctx.state().notifyProfileAssetChanged(userId);
}

void ContactsController::onDeviceNamesChanged() { m_ctx.state().notifyDeviceNamesChanged(); }

}  // namespace norvalet::ui
