// The user interface's one way into the core: calls, events, merged table-change notices and
// restarts. `RpcClient` implements it over the core process; tests use testing/ui's FakeCoreLink.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {

// An event frame other than "changed": its name and payload (an empty object when absent).
struct RpcEvent {
  QString name;
  QJsonObject payload;
};

// A table-change notice; `scope` (a conversation or user ID) is absent for the whole table.
struct RpcChangedPayload {
  QString table;
  std::optional<QString> scope;

  // A key of the wrong JSON type throws RpcFormatError.
  static RpcChangedPayload fromJson(const QJsonObject& object);
  QJsonObject toJson() const;
  bool operator==(const RpcChangedPayload&) const = default;
};

class CoreLink : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Completes when a core is running; may be called more than once. Throws CoreProcessException.
  virtual QCoro::Task<> start() = 0;
  // The response's result (undefined when the core sent none). Throws RpcException,
  // CoreProcessException, RpcTimeoutError or RpcFormatError.
  virtual QCoro::Task<QJsonValue> call(QString method,
                                       std::optional<QJsonObject> params = std::nullopt) = 0;
  // Completes when the core has ended; later calls await the same close.
  virtual QCoro::Task<> close() = 0;

  // The merged notices of one table only; the connection ends with context.
  QMetaObject::Connection connectChangesFor(
      const QString& table, QObject* context,
      std::function<void(const norvalet::ui::RpcChangedPayload&)> listener);

 signals:
  // Every notice reaches its listeners on a later turn than the frame that carried it.
  void coreEvent(const norvalet::ui::RpcEvent& event);
  void changed(const norvalet::ui::RpcChangedPayload& change);
  // A new core started after the previous one exited.
  void restarted();
  // The link closed; nothing is published after this.
  void closed();
};

}  // namespace norvalet::ui
