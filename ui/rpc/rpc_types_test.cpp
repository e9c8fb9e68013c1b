/*
 * Checks how the RPC structs read JSON and write it back: the defaults for absent keys, full
 * objects that survive a round trip, and the exception for a key of the wrong type. Expected
 * objects are parsed before they are compared, so key order and spacing in the literals do not
 * matter.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "ui/rpc/core_link.h"
#include "ui/rpc/rpc_update_types.h"

namespace norvalet::ui {
namespace {

// Malformed text yields an empty object, not a failure, so a typo in a literal would be tested as
// {}.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

TEST(RpcTypes, DefaultsAndAbsentKeys) {
  EXPECT_EQ(RpcError::fromJson({}), (RpcError{"", "", std::nullopt}));
  EXPECT_EQ(RpcError::fromJson(json(R"({"code":"x","msg":"y"})")).toJson(),
            json(R"({"code":"x","msg":"y"})"))
      << "retryable is written only when present";
  EXPECT_EQ(RpcChangedPayload::fromJson({}).toJson(), json(R"({"table":""})"));
  EXPECT_EQ(RpcUpdateInfo::fromJson({}).toJson(), json(R"({"available":false,"mandatory":false})"));
  EXPECT_EQ(RpcUpdateProgress::fromJson({}).toJson(),
            json(R"({"state":"","received":0,"total":0})"));
  EXPECT_EQ(RpcUpdateDownloadResult::fromJson({}).path, "");
}

TEST(RpcTypes, RoundTrips) {
  // The size lies above the 32-bit range, so narrowing it anywhere on the way would break the
  // comparison.
  const QJsonObject info = json(
      R"({"available":true,"mandatory":false,"version":"0.02.03","build":20,"size":123456789012,
          "notes":"说明","publishedAt":"2026-12-01"})");
  EXPECT_EQ(RpcUpdateInfo::fromJson(info).toJson(), info);
  const QJsonObject progress = json(R"({"state":"downloading","received":5,"total":9})");
  EXPECT_EQ(RpcUpdateProgress::fromJson(progress).toJson(), progress);
  const QJsonObject error = json(R"({"code":"network","msg":"网络错误","retryable":true})");
  EXPECT_EQ(RpcError::fromJson(error).toJson(), error);
}

TEST(RpcTypes, AKeyOfTheWrongTypeIsATypeError) {
  const char* cases[] = {
      R"({"available":"yes"})", R"({"build":"20"})", R"({"size":1.5})", R"({"version":3})",
  };
  for (const char* text : cases) {
    EXPECT_THROW(RpcUpdateInfo::fromJson(json(text)), RpcFormatError) << text;
  }
  EXPECT_THROW(RpcUpdateProgress::fromJson(json(R"({"received":true})")), RpcFormatError);
  EXPECT_THROW(RpcError::fromJson(json(R"({"retryable":1})")), RpcFormatError);
}

}  // namespace
}  // namespace norvalet::ui
