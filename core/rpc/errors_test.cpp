/*
 * Pins the exact JSON text of an RpcError, its survival inside a wrapped Error, and which texts
 * the ID parsers take or refuse.
 */
#include "core/rpc/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/codec.h"

namespace norvalet::rpc {
namespace {

TEST(RpcErrorTest, JsonLeavesOutRetryableWhenFalse) {
  // Comparing the dumped text fixes the key order as well as the values, which ordered_json keeps
  // as inserted.
  EXPECT_EQ(RpcError({"conflict", "冲突"}).ToJson().dump(), R"({"code":"conflict","msg":"冲突"})");
  EXPECT_EQ(RpcError({"network", "断了", true}).ToJson().dump(),
            R"({"code":"network","msg":"断了","retryable":true})");
}

TEST(RpcErrorTest, CarriedThroughWrapping) {
  const RpcError e{"rate_limited", "慢点", true};
  const Error wrapped = Wrap("外层", e.ToError());
  // Wrap puts its own text in front, yet the detail underneath must still be found and equal the
  // original, retryable included.
  EXPECT_EQ(wrapped.Text(), "外层: rate_limited: 慢点");
  ASSERT_NE(FindRpcError(wrapped), nullptr);
  EXPECT_EQ(*FindRpcError(wrapped), e);
  EXPECT_EQ(FindRpcError(Error("plain")), nullptr);
}

TEST(ParseIDTest, Table) {
  const std::string lower = "00112233445566778899aabbccddeeff";
  const std::string upper = "00112233445566778899AABBCCDDEEFF";
  auto id = ParseID(lower, "peerUserId");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(HexEncode(*id), lower);
  auto id_upper = ParseID(upper, "peerUserId");
  ASSERT_TRUE(id_upper.has_value());
  // The two spellings differ only in case, so they must decode to the same 16 bytes.
  EXPECT_EQ(*id_upper, *id);

  // Wrong lengths of 30, 34, 31 and 0 characters, and two texts of the right length, 32, whose
  // last character is no hexadecimal digit: "g" and a space.
  for (const std::string& bad :
       {lower.substr(0, 30), lower + "00", lower.substr(0, 31), lower.substr(0, 31) + "g",
        std::string(), lower.substr(0, 31) + " "}) {
    SCOPED_TRACE(bad);
    auto r = ParseID(bad, "peerUserId");
    ASSERT_FALSE(r.has_value());
    ASSERT_NE(FindRpcError(r.error()), nullptr);
    EXPECT_EQ(*FindRpcError(r.error()), BadRequest("peerUserId 必须是 32 位十六进制"));
  }
}

TEST(ParseIDTest, ListKeepsOrderAndFailsOnTheFirstBadText) {
  const std::vector<std::string> ids = {std::string(32, 'b'), std::string(32, 'A')};
  auto parsed = ParseIDs(ids, "msgIds");
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ(HexEncode((*parsed)[0]), std::string(32, 'b'));
  EXPECT_EQ(HexEncode((*parsed)[1]), std::string(32, 'a'));

  // An empty list is a success with no IDs, not an error.
  EXPECT_TRUE(ParseIDs({}, "msgIds").value().empty());

  const std::vector<std::string> bad = {std::string(32, 'b'), "xyz", "short"};
  auto r = ParseIDs(bad, "msgIds");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(FindRpcError(r.error())->msg, "msgIds 必须是 32 位十六进制");
}

}  // namespace
}  // namespace norvalet::rpc
