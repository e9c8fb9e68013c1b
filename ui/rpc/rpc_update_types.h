// The update methods' answers and event as the user interface reads them.
#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace norvalet::ui {

// The answer of "update.check". `available` and `mandatory` default to false; the other keys
// stay absent when missing and are written only when present.
struct RpcUpdateInfo {
  bool available = false;
  bool mandatory = false;
  std::optional<QString> version;
  std::optional<qint64> build;
  std::optional<qint64> size;
  std::optional<QString> notes;
  std::optional<QString> publishedAt;

  static RpcUpdateInfo fromJson(const QJsonObject& object);
  QJsonObject toJson() const;
  bool operator==(const RpcUpdateInfo&) const = default;
};

// The payload of the event "update.progress"; all three keys are always written.
struct RpcUpdateProgress {
  QString state;
  qint64 received = 0;
  qint64 total = 0;

  static RpcUpdateProgress fromJson(const QJsonObject& object);
  QJsonObject toJson() const;
  bool operator==(const RpcUpdateProgress&) const = default;
};

// The answer of "update.download".
struct RpcUpdateDownloadResult {
  QString path;

  static RpcUpdateDownloadResult fromJson(const QJsonObject& object);
  QJsonObject toJson() const;
  bool operator==(const RpcUpdateDownloadResult&) const = default;
};

}  // namespace norvalet::ui
