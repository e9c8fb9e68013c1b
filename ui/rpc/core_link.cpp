/*
 * Converts table-change notices to and from JSON and narrows the changed signal to one table for a
 * listener.
 */
#include "ui/rpc/core_link.h"

namespace norvalet::ui {

RpcChangedPayload RpcChangedPayload::fromJson(const QJsonObject& object) {
  const QString what = QStringLiteral("表变更通知");
  RpcChangedPayload change;
  // A missing table becomes an empty name, while a missing scope stays absent and is left out
  // again by toJson().
  change.table = optionalJsonText(object, "table", what).value_or(QString());
  change.scope = optionalJsonText(object, "scope", what);
  return change;
}

QJsonObject RpcChangedPayload::toJson() const {
  QJsonObject object{{"table", table}};
  if (scope) object.insert("scope", *scope);
  return object;
}

QMetaObject::Connection CoreLink::connectChangesFor(
    const QString& table, QObject* context,
    std::function<void(const RpcChangedPayload&)> listener) {
  return connect(this, &CoreLink::changed, context,
                 [table, listener = std::move(listener)](const RpcChangedPayload& change) {
                   if (change.table == table) listener(change);
                 });
}

}  // namespace norvalet::ui
