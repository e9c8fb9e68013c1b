// The failures a call to the core can end with. Callers pick the text to show from these; only
// the core's own error codes are mapped to fixed texts by the session controller.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <exception>
#include <optional>

namespace norvalet::ui {

// The core's error object: `code`, `msg` and `retryable` (absent unless the core sent it).
struct RpcError {
  QString code;
  QString msg;
  std::optional<bool> retryable;

  // A key of the wrong JSON type throws RpcFormatError.
  static RpcError fromJson(const QJsonObject& object);
  QJsonObject toJson() const;
  bool operator==(const RpcError&) const = default;
};

// The base of every failure of the core link; message() is the text for the user or the log.
class CoreLinkError : public std::exception {
 public:
  explicit CoreLinkError(QString message);
  const QString& message() const { return m_message; }
  // The text form, e.g. "RpcException(network): 网络错误".
  virtual QString text() const { return m_message; }
  const char* what() const noexcept override;

 private:
  QString m_message;
  mutable QByteArray m_what;
};

// The core answered ok false.
class RpcException : public CoreLinkError {
 public:
  explicit RpcException(RpcError error);
  const RpcError& error() const { return m_error; }
  QString text() const override;

 private:
  RpcError m_error;
};

enum class CoreProcessFailure { Closed, Exited, NotRunning, StartFailed, WriteFailed };
const char* coreProcessFailureName(CoreProcessFailure failure);

class CoreProcessException : public CoreLinkError {
 public:
  CoreProcessException(CoreProcessFailure failure, QString message, QString cause = {});
  CoreProcessFailure failure() const { return m_failure; }
  // The text form of the underlying error, empty when there is none.
  const QString& cause() const { return m_cause; }
  QString text() const override;

 private:
  CoreProcessFailure m_failure;
  QString m_cause;
};

// No answer within the method's time-out: "核心调用超时：" + method.
class RpcTimeoutError : public CoreLinkError {
 public:
  RpcTimeoutError(QString method, std::chrono::milliseconds duration);
  const QString& method() const { return m_method; }
  std::chrono::milliseconds duration() const { return m_duration; }

 private:
  QString m_method;
  std::chrono::milliseconds m_duration;
};

// A malformed frame, or a frame key of the wrong type.
class RpcFormatError : public CoreLinkError {
 public:
  using CoreLinkError::CoreLinkError;
};

// Frame readers: a key that is missing or null reads as nothing; one of another JSON type throws
// RpcFormatError "<what>的 <key> 类型错误".
std::optional<QString> optionalJsonText(const QJsonObject& object, const char* key,
                                        const QString& what);
std::optional<bool> optionalJsonBool(const QJsonObject& object, const char* key,
                                     const QString& what);

}  // namespace norvalet::ui
