/*
 * Reads the core's error object from JSON and builds the texts of the exceptions that report a
 * failed call. Both optional readers fetch their key through one helper, so a null key and a
 * missing key take the same path. The exception classes pass message() to the base and override
 * text() where they need a longer form; what() is built from that virtual text.
 */
#include "ui/rpc/rpc_errors.h"

#include <QJsonValue>

namespace norvalet::ui {

namespace {

QJsonValue presentValue(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  // Qt already gives Undefined for a missing key, so after this {"code":null} and {} both read as
  // nullopt.
  return value.isNull() ? QJsonValue(QJsonValue::Undefined) : value;
}

RpcFormatError typeError(const char* key, const QString& what) {
  return RpcFormatError(QStringLiteral("%1的 %2 类型错误").arg(what, QLatin1String(key)));
}

}  // namespace

std::optional<QString> optionalJsonText(const QJsonObject& object, const char* key,
                                        const QString& what) {
  const QJsonValue value = presentValue(object, key);
  if (value.isUndefined()) return std::nullopt;
  if (!value.isString()) throw typeError(key, what);
  return value.toString();
}

std::optional<bool> optionalJsonBool(const QJsonObject& object, const char* key,
                                     const QString& what) {
  const QJsonValue value = presentValue(object, key);
  if (value.isUndefined()) return std::nullopt;
  if (!value.isBool()) throw typeError(key, what);
  return value.toBool();
}

RpcError RpcError::fromJson(const QJsonObject& object) {
  const QString what = QStringLiteral("核心错误对象");
  RpcError error;
  error.code = optionalJsonText(object, "code", what).value_or(QString());
  error.msg = optionalJsonText(object, "msg", what).value_or(QString());
  error.retryable = optionalJsonBool(object, "retryable", what);
  return error;
}

QJsonObject RpcError::toJson() const {
  QJsonObject object{{"code", code}, {"msg", msg}};
  // Tests whether a value is present, not the value itself, so a retryable of false is still
  // written.
  if (retryable) object.insert("retryable", *retryable);
  return object;
}

CoreLinkError::CoreLinkError(QString message) : m_message(std::move(message)) {}

const char* CoreLinkError::what() const noexcept {
  // what() hands out a raw pointer, so the bytes must live in the exception; a local array would
  // be gone on return.
  if (m_what.isEmpty()) m_what = text().toUtf8();
  return m_what.constData();
}

// The base is initialised before m_error, so msg is copied out before error is moved from.
RpcException::RpcException(RpcError error) : CoreLinkError(error.msg), m_error(std::move(error)) {}

QString RpcException::text() const {
  // One arg() call fills both places in a single pass, so a msg that contains "%1" is shown
  // unchanged.
  return QStringLiteral("RpcException(%1): %2").arg(m_error.code, m_error.msg);
}

const char* coreProcessFailureName(CoreProcessFailure failure) {
  switch (failure) {
    case CoreProcessFailure::Closed: return "closed";
    case CoreProcessFailure::Exited: return "exited";
    case CoreProcessFailure::NotRunning: return "notRunning";
    case CoreProcessFailure::StartFailed: return "startFailed";
    case CoreProcessFailure::WriteFailed: return "writeFailed";
  }
  return "?";
}

CoreProcessException::CoreProcessException(CoreProcessFailure failure, QString message,
                                           QString cause)
    : CoreLinkError(std::move(message)), m_failure(failure), m_cause(std::move(cause)) {}

QString CoreProcessException::text() const {
  return QStringLiteral("CoreProcessException(%1): %2")
      .arg(QLatin1String(coreProcessFailureName(m_failure)), message());
}

RpcTimeoutError::RpcTimeoutError(QString method, std::chrono::milliseconds duration)
    : CoreLinkError(QStringLiteral("核心调用超时：") + method),
      m_method(std::move(method)),
      m_duration(duration) {}

}  // namespace norvalet::ui
