#include "ui/rpc/core_link.h"

namespace norvalet::ui {

RpcChangedPayload RpcChangedPayload::fromJson(const QJsonObject& object) {
  RpcChangedPayload change;
  const QJsonValue table = object.value(QLatin1String("table"));
  if (!table.isUndefined() && !table.isNull()) {
    if (!table.isString()) throw RpcFormatError(QStringLiteral("表变更通知的 table 类型错误"));
    change.table = table.toString();
  }
  const QJsonValue scope = object.value(QLatin1String("scope"));
  if (!scope.isUndefined() && !scope.isNull()) {
    if (!scope.isString()) throw RpcFormatError(QStringLiteral("表变更通知的 scope 类型错误"));
    change.scope = scope.toString();
  }
  return change;
}

QJsonObject RpcChangedPayload::toJson() const {
  QJsonObject object{{"table", table}};
  if (scope) object.insert("scope", *scope);
  return object;
}

}  // namespace norvalet::ui
