/*
 * Checks what a client sees of update failures and answers: first UpdateError alone, then the
 * registered handlers against a local test server. The fixture starts that server, Make builds a
 * service that fetches from it and takes the fixture's signer for its keys, and Call runs one
 * request synchronously and parses the reply. Each handler test creates its service before its rpc
 * server, so the handlers are destroyed before the service they refer to.
 */
#include "core/rpc/handlers_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/update/errors.h"
#include "core/update/update_test_util.h"
#include "testing/server/test_server.h"
#include "testing/support/temp_dir.h"

namespace norvalet::rpc {
namespace {

using nlohmann::json;
using update::testing::ManifestFor;
using update::testing::Signer;

TEST(UpdateHandlersTest, UpdateErrorTable) {
  struct Case {
    std::string name;
    Error err;
    RpcError want;
  };
  const Error invalid = update::Invalid("签名不匹配");
  const Error network = Error::Make("网络错误: 清单返回 HTTP 502", nullptr,
                                    {Error(update::kErrNetwork)});
  // Wrapping must not hide the kind of an error: "stage: " stays in front of the message, while
  // the cancelled download shows only the fixed text. The network and cancelled rows share one
  // code and are the two that expect true in the last field.
  const std::vector<Case> cases = {
      {"invalid", Wrap("stage", invalid),
       {"update_invalid", "stage: 更新包校验失败：签名不匹配", false}},
      {"not checked", update::kErrNotChecked, {"bad_request", "尚未检查更新", false}},
      {"network", network, {"network", "网络错误: 清单返回 HTTP 502", true}},
      {"cancelled", Wrap("download", Error(kErrCanceled)), {"network", "已取消", true}},
      {"deadline", Error(kErrDeadlineExceeded), {"internal", "context deadline exceeded", false}},
      {"other", Error("磁盘已满"), {"internal", "磁盘已满", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpdateError(c.err), c.want);
  }
}

class UpdateHandlersServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testserver::TestServer::Start();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so Make never dereferences a
    // null server_.
    ASSERT_TRUE(s.has_value());
    server_ = std::move(*s);
  }

  std::unique_ptr<update::Service> Make(std::chrono::milliseconds check_timeout = {}) {
    update::Config cfg;
    cfg.platform = "linux";
    cfg.base_url = server_->BaseUrl();
    cfg.dir = dir_ / "updates";
    cfg.keys = signer_.Table();
    cfg.check_timeout = check_timeout;
    return std::move(*update::Service::New(cfg));
  }

  std::expected<json, RpcError> Call(Server& rpc, std::string_view method,
                                     std::optional<json> params) {
    auto out = rpc.CallSync(Context::Background(), method, params ? Params(*params) : Params());
    if (!out) return std::unexpected(out.error());
    return out->empty() ? json::object() : json::parse(*out);
  }

  Signer signer_;
  testsupport::TempDir dir_;
  std::unique_ptr<testserver::TestServer> server_;
};

TEST_F(UpdateHandlersServerTest, ParametersAndAnswers) {
  auto service = Make();
  Server rpc([](std::string_view) -> Status { return Ok(); });
  RegisterUpdateHandlers(rpc, *service, false);

  struct Case {
    std::string name;
    std::string method;
    std::optional<json> params;
    RpcError want;
  };
  // These rows run while the service has no completed check, which the download row depends on.
  // The rows without a usable currentBuild are refused before the service is called, so they do
  // not change that.
  const std::vector<Case> cases = {
      {"empty object", "update.check", json::object(), BadRequest("缺少 currentBuild")},
      {"build 0", "update.check", json{{"currentBuild", 0}}, BadRequest("缺少 currentBuild")},
      {"no parameters", "update.check", std::nullopt, BadRequest("缺少参数")},
      {"apply disabled", "update.apply", json{{"uiPid", 5}}, BadRequest("未知方法: update.apply")},
      {"download before check", "update.download", json{{"ignored", true}},
       BadRequest("尚未检查更新")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Call(rpc, c.method, c.params);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
  }
  // No manifest has been set yet: the check still succeeds and answers the two flags alone.
  auto nothing = Call(rpc, "update.check", json{{"currentBuild", 19}});
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->dump(), R"({"available":false,"mandatory":false})");

  // A package whose bytes do not match the manifest's hash.
  auto m = ManifestFor("the real package", "p.zip");
  server_->SetUpdateManifest("linux", signer_.Envelope(m));
  // Both texts are 16 bytes long, so the size cannot give the difference away and the hash has to.
  server_->PutUpdateFile("p.zip", "the fake package");
  auto check = Call(rpc, "update.check", json{{"currentBuild", 19}});
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ((*check)["available"], true);
  // The download needs the successful check above; without it the answer would be the not-checked
  // error again.
  auto bad = Call(rpc, "update.download", std::nullopt);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "update_invalid");
  EXPECT_THAT(bad.error().msg, ::testing::EndsWith("安装包哈希不符，已丢弃"));
}

TEST_F(UpdateHandlersServerTest, ApplyNeedsAProcessAndACheckDeadlineIsInternal) {
  auto service = Make(std::chrono::milliseconds(300));
  Server rpc([](std::string_view) -> Status { return Ok(); });
  RegisterUpdateHandlers(rpc, *service, true);
  auto no_pid = Call(rpc, "update.apply", json{{"uiPid", 0}});
  ASSERT_FALSE(no_pid.has_value());
  EXPECT_EQ(no_pid.error(), BadRequest("缺少 uiPid"));

  // The manifest request now hangs, so the check ends at the 300 ms limit given to Make. That is a
  // deadline and not a network error, hence the internal code.
  server_->AddFault(testserver::Fault::Stall("/updates/linux.json"));
  auto late = Call(rpc, "update.check", json{{"currentBuild", 19}});
  // Cleared before the assertions, because a failed ASSERT leaves the test at once.
  server_->ClearFaults();
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code, "internal");
  EXPECT_THAT(late.error().msg, ::testing::HasSubstr("deadline"));
}

}  // namespace
}  // namespace norvalet::rpc
