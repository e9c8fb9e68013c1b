// The one mapping from failures to the text a user sees, and the wrapper with which actions
// answer that text instead of failing.
#pragma once

#include <QString>
#include <exception>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace norvalet::ui {

// Raised by an operation that refuses an action before asking the core; its text is for the user.
class ActionRefused : public std::runtime_error {
 public:
  explicit ActionRefused(const QString& text);
  const QString& text() const { return m_text; }

 private:
  QString m_text;
};

inline const QString kGenericFailureText = QStringLiteral("操作未完成，请重试。");

// The core's server-error texts begin with a kind word, the HTTP status and the server's code
// ("transport: 409 name_taken 用户名已被占用"); the user sees only the message after them.
QString stripDiagnosticPrefix(const QString& message);

QString describeError(std::exception_ptr error);

// none when the action succeeds, else the text of its failure.
QCoro::Task<std::optional<QString>> report(QCoro::Task<void> action);

}  // namespace norvalet::ui
