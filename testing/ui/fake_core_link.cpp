#include "testing/ui/fake_core_link.h"

#include <QPointer>

#include "ui/async/microtask_queue.h"

namespace norvalet::ui::testing {

FakeCoreLink::FakeCoreLink(QObject* parent) : CoreLink(parent) {}

QCoro::Task<> FakeCoreLink::start() {
  ++m_starts;
  if (m_closed) {
    throw CoreProcessException(CoreProcessFailure::Closed, QStringLiteral("核心进程管理器已关闭"));
  }
  if (m_startFailure) std::rethrow_exception(m_startFailure);
  co_return;
}

QCoro::Task<QJsonValue> FakeCoreLink::call(QString method, std::optional<QJsonObject> params) {
  if (m_closed) {
    throw CoreProcessException(CoreProcessFailure::Closed, QStringLiteral("RPC 客户端已关闭"));
  }
  Pending pending{RecordedCall{method, params}, SharedPromise<QJsonValue>()};
  m_calls.push_back(pending.call);
  SharedFuture<QJsonValue> future = pending.promise.future();
  if (m_heldMethods[method]) {
    m_held.push_back(std::move(pending));
  } else {
    queueMicrotask([self = QPointer<FakeCoreLink>(this), pending = std::move(pending)]() mutable {
      if (self) self->answer(std::move(pending));
    });
  }
  co_return co_await future;
}

void FakeCoreLink::answer(Pending pending) {
  auto it = m_responders.find(pending.call.method);
  if (it == m_responders.end()) {
    pending.promise.complete(m_defaultAnswer);
    return;
  }
  Responder responder = it->second;
  std::optional<QJsonObject> params = pending.call.params;
  answerWith(std::move(pending), [responder, params] { return responder(params); });
}

void FakeCoreLink::answerWith(Pending pending, std::function<QJsonValue()> produce) {
  try {
    pending.promise.complete(produce());
  } catch (...) {
    pending.promise.fail(std::current_exception());
  }
}

QCoro::Task<> FakeCoreLink::close() {
  if (!m_closed) {
    m_closed = true;
    failAllHeld(std::make_exception_ptr(
        CoreProcessException(CoreProcessFailure::Closed, QStringLiteral("RPC 客户端已关闭"))));
    emit closed();
  }
  co_return;
}

void FakeCoreLink::respond(const QString& method, Responder responder) {
  m_responders[method] = std::move(responder);
}

void FakeCoreLink::respondWith(const QString& method, QJsonValue result) {
  respond(method, [result](const std::optional<QJsonObject>&) { return result; });
}

void FakeCoreLink::failWith(const QString& method, std::exception_ptr error) {
  respond(method, [error](const std::optional<QJsonObject>&) -> QJsonValue {
    std::rethrow_exception(error);
  });
}

void FakeCoreLink::failWithRpcError(const QString& method, const QString& code,
                                    const QString& msg) {
  failWith(method, std::make_exception_ptr(RpcException(RpcError{code, msg, std::nullopt})));
}

void FakeCoreLink::hold(const QString& method, bool held) { m_heldMethods[method] = held; }

std::vector<RecordedCall> FakeCoreLink::heldCalls() const {
  std::vector<RecordedCall> out;
  for (const Pending& pending : m_held) out.push_back(pending.call);
  return out;
}

void FakeCoreLink::releaseHeld(int index) {
  Pending pending = std::move(m_held.at(index));
  m_held.erase(m_held.begin() + index);
  answer(std::move(pending));
}

void FakeCoreLink::releaseAllHeld() {
  while (!m_held.empty()) releaseHeld(0);
}

void FakeCoreLink::answerHeld(int index, QJsonValue result) {
  Pending pending = std::move(m_held.at(index));
  m_held.erase(m_held.begin() + index);
  pending.promise.complete(std::move(result));
}

void FakeCoreLink::failHeld(int index, std::exception_ptr error) {
  Pending pending = std::move(m_held.at(index));
  m_held.erase(m_held.begin() + index);
  pending.promise.fail(std::move(error));
}

void FakeCoreLink::failAllHeld(std::exception_ptr error) {
  for (Pending& pending : std::exchange(m_held, {})) pending.promise.fail(error);
}

void FakeCoreLink::emitEvent(const QString& name, QJsonObject payload) {
  queueMicrotask([self = QPointer<FakeCoreLink>(this), event = RpcEvent{name, std::move(payload)}] {
    if (self && !self->m_closed) emit self->coreEvent(event);
  });
}

void FakeCoreLink::emitChanged(const QString& table, std::optional<QString> scope) {
  queueMicrotask([self = QPointer<FakeCoreLink>(this), change = RpcChangedPayload{table, std::move(scope)}] {
    if (self && !self->m_closed) emit self->changed(change);
  });
}

void FakeCoreLink::emitRestart() {
  failAllHeld(std::make_exception_ptr(CoreProcessException(
      CoreProcessFailure::Exited, QStringLiteral("核心意外退出，请在重新初始化后重试"))));
  queueMicrotask([self = QPointer<FakeCoreLink>(this)] {
    if (self && !self->m_closed) emit self->restarted();
  });
}

std::vector<RecordedCall> FakeCoreLink::callsTo(const QString& method) const {
  std::vector<RecordedCall> out;
  for (const RecordedCall& call : m_calls) {
    if (call.method == method) out.push_back(call);
  }
  return out;
}

}  // namespace norvalet::ui::testing
