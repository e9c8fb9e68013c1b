/*
 * Turns a caught exception into text for the user, choosing by exception type and then by RPC
 * error code. report runs an action and returns that text instead of letting the exception escape.
 */
#include "ui/app/describe.h"

#include <QRegularExpression>

#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {

ActionRefused::ActionRefused(const QString& text)
    : std::runtime_error(text.toStdString()), m_text(text) {}

QString stripDiagnosticPrefix(const QString& message) {
  // In "transport: 409 name_taken 用户名已被占用" this matches up to the last space. The code word is
  // optional, so "http: 500 " matches too.
  static const QRegularExpression prefix(QStringLiteral("^[a-z]+: [0-9]{3} [a-z_]* *"));
  const QRegularExpressionMatch match = prefix.match(message);
  if (!match.hasMatch()) return message;
  const QString rest = message.mid(match.capturedLength()).trimmed();
  // A message that is nothing but prefix is returned whole, so the user never gets an empty text
  // for it.
  return rest.isEmpty() ? message : rest;
}

QString describeError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ActionRefused& refused) {
    return refused.text();
  } catch (const RpcException& rpc) {
    static const std::pair<const char*, const char*> kFixed[] = {
        {"network", "当前网络不可用，请检查网络设置。"},
        {"tls", "无法与服务器建立安全连接，请检查网络或服务器地址。"},
        {"unauthorized", "会话已失效，请重新登录。"},
        {"device_revoked", "本机已在你的其他设备上被移除。"},
        {"rate_limited", "操作太频繁，请稍后再试。"},
        {"internal", "服务暂时不可用，请稍后重试。"},
    };
    for (const auto& [code, text] : kFixed) {
      if (rpc.error().code == QLatin1String(code)) return QString::fromUtf8(text);
    }
    // Codes outside the table show the server's own message.
    return stripDiagnosticPrefix(rpc.error().msg);
  } catch (...) {
    return kGenericFailureText;
  }
}

QCoro::Task<std::optional<QString>> report(QCoro::Task<void> action) {
  try {
    co_await std::move(action);
  } catch (...) {
    co_return describeError(std::current_exception());
  }
  co_return std::nullopt;
}

}  // namespace norvalet::ui
