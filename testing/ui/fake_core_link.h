// A scripted core link: per-method responders, answers held back and released in a chosen order,
// injected events, change notices and restarts, and every call recorded with its exact
// parameters. Answers and notices reach the caller on a later turn, as the real client's do.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "ui/async/shared_future.h"
#include "ui/rpc/core_link.h"

namespace norvalet::ui::testing {

struct RecordedCall {
  QString method;
  std::optional<QJsonObject> params;
};

class FakeCoreLink : public CoreLink {
  Q_OBJECT

 public:
  // A responder answers a call; it may throw one of the link's errors to fail it.
  using Responder = std::function<QJsonValue(const std::optional<QJsonObject>& params)>;

  explicit FakeCoreLink(QObject* parent = nullptr);

  QCoro::Task<> start() override;
  QCoro::Task<QJsonValue> call(QString method,
                               std::optional<QJsonObject> params = std::nullopt) override;
  QCoro::Task<> close() override;

  // Scripting. A method without a responder answers the default answer (undefined).
  void respond(const QString& method, Responder responder);
  void respondWith(const QString& method, QJsonValue result);
  void failWith(const QString& method, std::exception_ptr error);
  void failWithRpcError(const QString& method, const QString& code, const QString& msg);
  void setDefaultAnswer(QJsonValue result) { m_defaultAnswer = std::move(result); }
  // Calls of a held method wait until released; their responder runs at release.
  void hold(const QString& method, bool held = true);
  int heldCount() const { return static_cast<int>(m_held.size()); }
  // The held calls in the order they were made; release one by its index in that list.
  std::vector<RecordedCall> heldCalls() const;
  void releaseHeld(int index);
  void releaseAllHeld();
  void answerHeld(int index, QJsonValue result);
  void failHeld(int index, std::exception_ptr error);
  void setStartFailure(std::exception_ptr error) { m_startFailure = std::move(error); }

  // Injection.
  void emitEvent(const QString& name, QJsonObject payload = {});
  void emitChanged(const QString& table, std::optional<QString> scope = std::nullopt);
  // A core restart: pending calls fail as "核心意外退出，请在重新初始化后重试", then `restarted`.
  void emitRestart();

  // Records.
  const std::vector<RecordedCall>& calls() const { return m_calls; }
  std::vector<RecordedCall> callsTo(const QString& method) const;
  int startCount() const { return m_starts; }
  bool isClosed() const { return m_closed; }
  void clearCalls() { m_calls.clear(); }

 private:
  struct Pending {
    RecordedCall call;
    SharedPromise<QJsonValue> promise;
  };

  void answer(Pending pending);
  void answerWith(Pending pending, std::function<QJsonValue()> produce);
  void failAllHeld(std::exception_ptr error);

  std::map<QString, Responder> m_responders;
  std::map<QString, bool> m_heldMethods;
  std::vector<Pending> m_held;
  std::vector<RecordedCall> m_calls;
  QJsonValue m_defaultAnswer = QJsonValue(QJsonValue::Undefined);
  std::exception_ptr m_startFailure;
  int m_starts = 0;
  bool m_closed = false;
};

}  // namespace norvalet::ui::testing
