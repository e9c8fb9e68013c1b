/*
 * Turns calls into numbered request lines and pairs the lines that come back with the calls still
 * waiting. `call` enters its id and timer in `m_pending` and awaits a shared future; a response,
 * the timer, a failed send or `failPending` removes the entry, and whichever comes first decides
 * the outcome. Events take another path: \"changed\" notices gather per table until a window timer
 * fires, and other events go out through the microtask queue. Once `m_closed` is set, `closed` is
 * the only signal still emitted.
 */
#include "ui/rpc/rpc_client.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>

#include "ui/async/microtask_queue.h"

namespace norvalet::ui {

namespace {

using namespace std::chrono_literals;

// Methods slower than the default 30 s. The group sends take the classes of their one-to-one
// twins: a group send of nine images over a slow link otherwise reports a failure while the core
// goes on sending, and the user's second try sends everything twice.
const std::map<QString, Millis>& timeoutTable() {
  static const std::map<QString, Millis> table = {
      {"attachment.send", 300s},       {"attachment.sendVoice", 300s},
      {"attachment.sendImages", 600s}, {"attachment.fetch", 300s},
      {"attachment.drainQueue", 600s}, {"moment.refresh", 120s},
      {"device.link.await", 630s},     {"device.link.adopt", 600s},
      {"device.link.authorize", 600s}, {"group.sendImages", 600s},
      {"group.sendAttachment", 300s},  {"group.sendVoice", 300s},
      // The install unpacks the whole package before it answers; a large clean-up of unreferenced
      // attachments goes on long after 30 s while the core removes file after file.
      {"update.apply", 600s},          {"settings.cleanAttachments", 600s},
  };
  return table;
}

CoreProcessException clientClosed() {
  return CoreProcessException(CoreProcessFailure::Closed, QStringLiteral("RPC 客户端已关闭"));
}

}  // namespace

RpcClient::RpcClient(Scheduler& scheduler, CoreProcess::Options options, QObject* parent)
    : CoreLink(parent), m_scheduler(scheduler), m_core(scheduler, std::move(options)) {
  for (const auto& [method, timeout] : timeoutTable()) {
    if (timeout <= Millis(0)) throw std::invalid_argument("请求超时和表变更合并窗口必须为正");
  }
  m_core.onFrame = [this](const QJsonObject& frame) { onFrame(frame); };
  m_core.onFrameError = [this](std::exception_ptr error) { failPending(std::move(error)); };
  m_core.onState = [this](CoreProcessState state) { onState(state); };
}

RpcClient::~RpcClient() {
  // `m_core` is declared before the maps and so destroyed after them; a callback during its
  // destruction would reach maps that are gone. The timers are cancelled because their closures
  // hold a bare `this`.
  m_core.onFrame = nullptr;
  m_core.onFrameError = nullptr;
  m_core.onState = nullptr;
  for (auto& [id, pending] : m_pending) pending.timer.cancel();
  for (auto& [table, timer] : m_changeTimers) timer.cancel();
}

Millis RpcClient::timeoutFor(const QString& method) {
  auto it = timeoutTable().find(method);
  return it == timeoutTable().end() ? kDefaultTimeout : it->second;
}

QByteArray RpcClient::encodeRequest(qint64 id, const QString& method,
                                    const std::optional<QJsonObject>& params) {
  // QJsonObject sorts its keys; the frame is written in its documented order instead.
  QByteArray line = "{\"t\":\"req\",\"id\":" + QByteArray::number(id) + ",\"m\":";
  // A JSON document holds an array or an object, not a bare string, so the name is wrapped in an
  // array and the brackets are cut off: `a\"b` becomes `[\"a\\\"b\"]` and then `\"a\\\"b\"`.
  QByteArray quoted = QJsonDocument(QJsonArray{method}).toJson(QJsonDocument::Compact);
  line += quoted.mid(1, quoted.size() - 2);
  if (params) {
    line += ",\"p\":";
    line += QJsonDocument(*params).toJson(QJsonDocument::Compact);
  }
  line += '}';
  return line;
}

QCoro::Task<> RpcClient::start() { co_await m_core.start(); }

QCoro::Task<QJsonValue> RpcClient::call(QString method, std::optional<QJsonObject> params) {
  if (m_closed) throw clientClosed();
  // Taken before the send, so a call that fails there still uses up its id.
  const qint64 id = ++m_lastId;
  Pending& pending = m_pending[id];
  // Held by the coroutine itself, because the map entry with the promise is erased when the call
  // is settled.
  SharedFuture<QJsonValue> result = pending.promise.future();
  const Millis timeout = timeoutFor(method);
  pending.timer = m_scheduler.schedule(timeout, [this, id, method, timeout] {
    auto it = m_pending.find(id);
    if (it == m_pending.end()) return;
    // The promise is copied out and the entry erased before failing it, so a late response finds
    // nothing and code resumed by the failure sees the call as ended.
    SharedPromise<QJsonValue> promise = it->second.promise;
    m_pending.erase(it);
    promise.fail(std::make_exception_ptr(RpcTimeoutError(method, timeout)));
  });
  try {
    m_core.send(encodeRequest(id, method, params));
  } catch (...) {
    // Looked up again instead of using `pending`, which would dangle if the entry had been removed
    // during the send. The caller gets the exception from the rethrow, not through the promise.
    auto it = m_pending.find(id);
    if (it != m_pending.end()) {
      it->second.timer.cancel();
      m_pending.erase(it);
    }
    throw;
  }
  co_return co_await result;
}

void RpcClient::onFrame(const QJsonObject& frame) {
  if (m_closed) return;
  try {
    // A format error is not tied to one id, so it ends all waiting calls; the client stays open
    // and reads the next frame.
    handleFrame(frame);
  } catch (const CoreLinkError&) {
    failPending(std::current_exception());
  }
}

void RpcClient::handleFrame(const QJsonObject& frame) {
  const QJsonValue t = frame.value(QLatin1String("t"));
  if (!t.isUndefined() && !t.isString()) throw RpcFormatError(QStringLiteral("核心返回了未知帧类型"));
  const QString type = t.toString();
  if (type == QLatin1String("res")) {
    const QJsonValue id = frame.value(QLatin1String("id"));
    const QJsonValue ok = frame.value(QLatin1String("ok"));
    // `toInteger` gives 0 for a number that is not whole, so 1.5 compares unequal and is refused,
    // while 1.0 passes as 1.
    const bool integralId = id.isDouble() && id.toDouble() == double(id.toInteger());
    if (!integralId || !ok.isBool()) {
      throw RpcFormatError(QStringLiteral("核心响应缺少有效的 id 或 ok"));
    }
    const QJsonValue e = frame.value(QLatin1String("e"));
    std::optional<RpcError> error;
    // The error body is checked before the id is looked up: a malformed failure fails the pending
    // calls even when its id belongs to none of them. With `ok` true, `e` is not examined.
    if (!ok.toBool()) {
      if (e.isUndefined() || e.isNull()) {
        throw RpcFormatError(QStringLiteral("核心失败响应缺少错误信息"));
      }
      if (!e.isObject()) throw RpcFormatError(QStringLiteral("核心错误对象类型错误"));
      error = RpcError::fromJson(e.toObject());
    }
    auto it = m_pending.find(id.toInteger());
    if (it == m_pending.end()) return;
    Pending pending = std::move(it->second);
    m_pending.erase(it);
    pending.timer.cancel();
    if (error) {
      pending.promise.fail(std::make_exception_ptr(RpcException(*error)));
    } else {
      // Without `p` the result is an undefined value, not null.
      pending.promise.complete(frame.value(QLatin1String("p")));
    }
    return;
  }
  if (type == QLatin1String("evt")) {
    const QString name =
        optionalJsonText(frame, "n", QStringLiteral("核心事件")).value_or(QString());
    const QJsonValue p = frame.value(QLatin1String("p"));
    if (!p.isUndefined() && !p.isNull() && !p.isObject()) {
      throw RpcFormatError(QStringLiteral("核心事件负载必须是 JSON 对象"));
    }
    RpcEvent event{name, p.toObject()};
    if (event.name == QLatin1String("changed")) {
      RpcChangedPayload change = RpcChangedPayload::fromJson(event.payload);
      if (change.table.isEmpty()) throw RpcFormatError(QStringLiteral("表变更通知缺少 table"));
      mergeChange(change);
      return;
    }
    // The client may be deleted or closed before the microtask runs, so the pointer is guarded and
    // the flag is read again.
    queueMicrotask([self = QPointer<RpcClient>(this), event = std::move(event)] {
      if (self && !self->m_closed) emit self->coreEvent(event);
    });
    return;
  }
  throw RpcFormatError(QStringLiteral("核心返回了未知帧类型"));
}

void RpcClient::mergeChange(const RpcChangedPayload& change) {
  // A lost scope stays lost for the batch. With scopes A, B, A the second notice clears it, and
  // the third then differs from the stored empty scope and clears it again.
  auto waiting = m_pendingChanges.find(change.table);
  RpcChangedPayload merged = change;
  if (waiting != m_pendingChanges.end() && waiting->second.scope != change.scope) {
    merged.scope.reset();
  }
  m_pendingChanges[change.table] = merged;
  // A running window is not extended, so a steady stream of notices is still delivered 32 ms after
  // the first one.
  if (m_changeTimers.contains(change.table)) return;
  const QString table = change.table;
  m_changeTimers[table] = m_scheduler.schedule(kChangeWindow, [this, table] {
    m_changeTimers.erase(table);
    auto it = m_pendingChanges.find(table);
    if (it == m_pendingChanges.end()) return;
    // Timer and notice are both removed before the signal, so a change that arrives while
    // listeners run opens a new window.
    RpcChangedPayload notice = it->second;
    m_pendingChanges.erase(it);
    if (!m_closed) emit changed(notice);
  });
}

void RpcClient::clearChanges() {
  for (auto& [table, timer] : m_changeTimers) timer.cancel();
  m_changeTimers.clear();
  m_pendingChanges.clear();
}

void RpcClient::onState(CoreProcessState state) {
  switch (state) {
    case CoreProcessState::Disconnected:
      failPending(std::make_exception_ptr(CoreProcessException(
          CoreProcessFailure::Exited, m_core.lastExit().isEmpty()
                                          ? QStringLiteral("核心意外退出，请在重新初始化后重试")
                                          : m_core.lastExit())));
      clearChanges();
      break;
    case CoreProcessState::Closed:
      // When the close comes through this client, `closeSteps` has already failed the calls with
      // its own text. This covers a core closed through `process()`.
      failPending(std::make_exception_ptr(
          CoreProcessException(CoreProcessFailure::Closed, QStringLiteral("核心已关闭"))));
      clearChanges();
      break;
    case CoreProcessState::Restarted:
      if (!m_closed) {
        queueMicrotask([self = QPointer<RpcClient>(this)] {
          if (self && !self->m_closed) emit self->restarted();
        });
      }
      break;
    case CoreProcessState::Started:
      break;
  }
}

void RpcClient::failPending(std::exception_ptr error) {
  // The map is emptied before the first promise fails, so a call made by resumed code lands in the
  // new map and is not failed by this loop.
  for (auto& [id, pending] : std::exchange(m_pending, {})) {
    pending.timer.cancel();
    pending.promise.fail(error);
  }
}

QCoro::Task<> RpcClient::close() {
  if (!m_closing.isValid()) m_closing = SharedFuture<>::fromTask(closeSteps());
  co_await m_closing;
}

QCoro::Task<> RpcClient::closeSteps() {
  // Set before the pending calls fail, so a caller that retries at once is refused instead of
  // registering a new call.
  m_closed = true;
  failPending(std::make_exception_ptr(clientClosed()));
  clearChanges();
  co_await m_core.close();
  emit closed();
}

}  // namespace norvalet::ui
