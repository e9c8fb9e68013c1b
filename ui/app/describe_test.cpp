/*
 * Checks the error texts with tables of input and expected output, and the report wrapper with one
 * action that succeeds and one that refuses. The tables fix both what is rewritten and what must
 * pass through untouched.
 */
#include "ui/app/describe.h"

#include <gtest/gtest.h>

#include "testing/ui/qt_wait.h"
#include "ui/rpc/rpc_errors.h"

namespace norvalet::ui {
namespace {

std::exception_ptr rpcError(const QString& code, const QString& msg) {
  return std::make_exception_ptr(RpcException(RpcError{code, msg, std::nullopt}));
}

TEST(DescribeTest, StripDiagnosticPrefixTable) {
  // The first three rows lose their prefix and surrounding spaces. The rest come back unchanged,
  // spaces included: two have nothing after the prefix, others break its form by a capital letter,
  // a fourth digit, a missing space or leading spaces, and the last two have no prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"transport: 409 name_taken 用户名已被占用", "用户名已被占用"},
      {"transport: 409 name_taken    用户名已被占用  ", "用户名已被占用"},
      {"http: 500  服务器出错", "服务器出错"},
      {"transport: 409 name_taken", "transport: 409 name_taken"},
      {"transport: 409 name_taken   ", "transport: 409 name_taken   "},
      {"Transport: 409 x 大写开头", "Transport: 409 x 大写开头"},
      {"transport: 4090 x 四位数", "transport: 4090 x 四位数"},
      {"transport:409 x 少空格", "transport:409 x 少空格"},
      {"  transport: 409 x 前导空格", "  transport: 409 x 前导空格"},
      {"普通错误", "普通错误"},
      {"", ""},
  };
  for (const auto& [message, expected] : cases) {
    EXPECT_EQ(stripDiagnosticPrefix(QString::fromUtf8(message)), QString::fromUtf8(expected))
        << message;
  }
}

TEST(DescribeTest, DescribeTable) {
  // The fixed codes carry the message "x" to show that it is ignored, while "conflict" has no
  // fixed text and falls back to its stripped message. Timeouts, process failures and plain
  // runtime errors all end in the generic text.
  const std::pair<std::exception_ptr, const char*> cases[] = {
      {std::make_exception_ptr(ActionRefused("至少选一个联系人才能建群。")),
       "至少选一个联系人才能建群。"},
      {rpcError("network", "x"), "当前网络不可用，请检查网络设置。"},
      {rpcError("tls", "x"), "无法与服务器建立安全连接，请检查网络或服务器地址。"},
      {rpcError("unauthorized", "x"), "会话已失效，请重新登录。"},
      {rpcError("device_revoked", "x"), "本机已在你的其他设备上被移除。"},
      {rpcError("rate_limited", "x"), "操作太频繁，请稍后再试。"},
      {rpcError("internal", "x"), "服务暂时不可用，请稍后重试。"},
      {rpcError("conflict", "transport: 409 name_taken 用户名已被占用"), "用户名已被占用"},
      {std::make_exception_ptr(RpcTimeoutError("chat.messages", std::chrono::seconds(30))),
       "操作未完成，请重试。"},
      {std::make_exception_ptr(CoreProcessException(CoreProcessFailure::StartFailed, "无法启动")),
       "操作未完成，请重试。"},
      {std::make_exception_ptr(std::runtime_error("type")), "操作未完成，请重试。"},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(describeError(error), QString::fromUtf8(expected)) << expected;
  }
}

TEST(DescribeTest, ReportAnswersNoneOrTheText) {
  auto succeed = []() -> QCoro::Task<void> { co_return; };
  auto refuse = []() -> QCoro::Task<void> {
    throw ActionRefused("不行");
    // Never reached, but it makes the lambda a coroutine, so the exception is raised when the task
    // is awaited and not at the call.
    co_return;
  };
  EXPECT_EQ(QCoro::waitFor(report(succeed())), std::nullopt);
  EXPECT_EQ(QCoro::waitFor(report(refuse())), "不行");
}

}  // namespace
}  // namespace norvalet::ui
