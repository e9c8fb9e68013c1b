/*
 * Converts the update answers and the progress event between JSON and structs. Reading goes key by
 * key through the optional readers; where a field is not optional, value_or supplies its default.
 * Writing leaves out optionals without a value, so keys that were absent on reading stay absent.
 */
#include "ui/rpc/rpc_update_types.h"

#include <QJsonValue>
#include <cmath>

#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {

namespace {

std::optional<qint64> optionalInteger(const QJsonObject& object, const char* key,
                                      const QString& what) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  if (!value.isDouble() || value.toDouble() != std::floor(value.toDouble())) {
    throw RpcFormatError(QStringLiteral("%1的 %2 类型错误").arg(what, QLatin1String(key)));
  }
  return value.toInteger();
}

}  // namespace

RpcUpdateInfo RpcUpdateInfo::fromJson(const QJsonObject& object) {
  const QString what = QStringLiteral("更新信息");
  RpcUpdateInfo info;
  info.available = optionalJsonBool(object, "available", what).value_or(false);
  info.mandatory = optionalJsonBool(object, "mandatory", what).value_or(false);
  info.version = optionalJsonText(object, "version", what);
  info.build = optionalInteger(object, "build", what);
  info.size = optionalInteger(object, "size", what);
  info.notes = optionalJsonText(object, "notes", what);
  info.publishedAt = optionalJsonText(object, "publishedAt", what);
  return info;
}

QJsonObject RpcUpdateInfo::toJson() const {
  QJsonObject object{{"available", available}, {"mandatory", mandatory}};
  // These tests ask for presence only, so an empty version or a build of 0 is still written.
  if (version) object.insert("version", *version);
  if (build) object.insert("build", *build);
  if (size) object.insert("size", *size);
  if (notes) object.insert("notes", *notes);
  if (publishedAt) object.insert("publishedAt", *publishedAt);
  return object;
}

RpcUpdateProgress RpcUpdateProgress::fromJson(const QJsonObject& object) {
  const QString what = QStringLiteral("更新进度");
  RpcUpdateProgress progress;
  progress.state = optionalJsonText(object, "state", what).value_or(QString());
  // After this a total that was not sent looks the same as one sent as 0, so code that divides by
  // it must check first.
  progress.received = optionalInteger(object, "received", what).value_or(0);
  progress.total = optionalInteger(object, "total", what).value_or(0);
  return progress;
}

QJsonObject RpcUpdateProgress::toJson() const {
  return QJsonObject{{"state", state}, {"received", received}, {"total", total}};
}

RpcUpdateDownloadResult RpcUpdateDownloadResult::fromJson(const QJsonObject& object) {
  return RpcUpdateDownloadResult{
      optionalJsonText(object, "path", QStringLiteral("更新下载结果")).value_or(QString())};
}

QJsonObject RpcUpdateDownloadResult::toJson() const { return QJsonObject{{"path", path}}; }

}  // namespace norvalet::ui
