// The checks that every family applies to what a request hands it, seen from the request: paths
// and search queries that hold a NUL, queries over the bound, searches against stored texts of
// the worst shapes, limits at the top of the integers, parameters of the wrong type.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/rpc/offline_core_test_util.h"

namespace norvalet::rpc {
namespace {

// One core serves the whole suite, so what a test writes stays for the tests after it: the file in
// the core's directory and the stored search texts. A new test that stores text matching the
// queries below would change their row counts.
class InputChecksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { core_ = new testing::OfflineCore("input-checks-test"); }
  static void TearDownTestSuite() {
    delete core_;
    core_ = nullptr;
  }

  std::expected<nlohmann::json, RpcError> Call(std::string_view method,
                                               const nlohmann::json& params) {
    // Params are passed even when empty, and an empty reply becomes {} because an empty text does
    // not parse as JSON.
    auto out = core_->Call(Context::Background(), method, Params(params));
    if (!out) return std::unexpected(out.error());
    return out->empty() ? nlohmann::json::object() : nlohmann::json::parse(*out);
  }

  static testing::OfflineCore* core_;
};
testing::OfflineCore* InputChecksTest::core_ = nullptr;

// Has the form of an id, 32 lower-case hexadecimal digits, so that the path is what is wrong with
// the request.
constexpr std::string_view kSomeId = "0123456789abcdef0123456789abcdef";

TEST_F(InputChecksTest, APathWithANulIsRefusedBeforeAnyFileIsRead) {
  // The file named before the NUL exists: a path cut there would read and send it.
  const std::string named = (core_->dir() / "file").string();
  std::ofstream(named) << "not to be sent";
  // The NUL is added as a string of length one; inside a plain literal it would end the text and
  // ".txt" would be lost.
  const std::string cut = named + std::string(1, '\0') + ".txt";
  const std::string peer(kSomeId);
  struct Case {
    std::string method;
    nlohmann::json params;
  };
  // Lists that pair the good path with the cut one, and the good video with a cut poster, show
  // that a valid first path does not end the checking.
  const std::vector<Case> cases = {
      {"attachment.send", {{"peerUserId", peer}, {"filePath", cut}}},
      {"attachment.sendImages", {{"peerUserId", peer}, {"filePaths", {named, cut}}}},
      {"attachment.sendVoice", {{"peerUserId", peer}, {"filePath", cut}, {"durationMs", 1000}}},
      {"group.sendAttachment", {{"convId", peer}, {"filePath", cut}}},
      {"group.sendImages", {{"convId", peer}, {"filePaths", {cut}}}},
      {"group.sendVoice", {{"convId", peer}, {"filePath", cut}}},
      {"favorite.add", {{"kind", "file"}, {"title", "f"}, {"localPath", cut}}},
      {"moment.publish", {{"text", "t"}, {"imagePaths", {named, cut}}}},
      {"moment.publish", {{"text", "t"}, {"videoPath", cut}}},
      {"moment.publish", {{"text", "t"}, {"videoPath", named}, {"videoPosterPath", cut}}},
      {"profile.publishAvatar", {{"filePath", cut}}},
      {"profile.publishCover", {{"filePath", cut}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params.dump());
    auto got = Call(c.method, c.params);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, "bad_request");
    // The code alone could come from another bad parameter; the word NUL in the message ties the
    // refusal to the path.
    EXPECT_NE(got.error().msg.find("NUL"), std::string::npos) << got.error().msg;
  }
}

const char* const kSearchMethods[] = {"search.messages", "search.favorites", "search.moments",
                                      "chat.history"};

// chat.history searches inside one conversation and so also needs its id; the other methods take
// the query alone.
nlohmann::json SearchRequest(std::string_view method, const std::string& query) {
  nlohmann::json p = {{"query", query}};
  if (method == "chat.history") p["convId"] = std::string(testing::kSearchConversation);
  return p;
}

TEST_F(InputChecksTest, EverySearchRefusesANulAndAQueryOverTheBound) {
  for (const char* method : kSearchMethods) {
    // The explicit length 5 keeps the bytes after the NUL. The last query is 1024 letters and a
    // space, 1025 bytes in all: it is refused too, so trimming the space does not bring a query
    // back under the bound.
    for (const std::string& query :
         {std::string("ab\0cd", 5), std::string(1025, 'a'), std::string(1024, 'a') + " "}) {
      SCOPED_TRACE(std::string(method) + " of " + std::to_string(query.size()) + " bytes");
      auto got = Call(method, SearchRequest(method, query));
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code, "bad_request");
    }
  }
}

// The number of rows an answer lists.
size_t RowsOf(const nlohmann::json& answer) {
  // The methods list their rows under different keys; the first key present is counted.
  for (const char* key : {"messages", "favorites", "posts"}) {
    if (answer.contains(key)) return answer[key].size();
  }
  // The failure is recorded before 0 is returned, so a case that expects no rows cannot pass on an
  // unknown answer. The dump is cut to 200 characters because an answer may hold very long texts.
  ADD_FAILURE() << "no rows in " << answer.dump().substr(0, 200);
  return 0;
}

TEST_F(InputChecksTest, EverySearchFindsLongAndRepetitiveQueriesInRepetitiveText) {
  // The shapes that cost a quadratic matcher most: one letter a mebibyte long, a short cycle,
  // and a text that holds the query's last letter only at its very end.
  testing::StoreSearchTexts(core_->store(), {std::string(1 << 20, 'a'),
                                             [] {
                                               // The loop stops at exactly 16384 bytes, 8192 times
                                               // "ab".
                                               std::string s;
                                               while (s.size() < 16 * 1024) s += "ab";
                                               return s;
                                             }(),
                                             std::string(64 * 1024, 'x') + "y"});
  struct Case {
    std::string query;
    size_t rows;
  };
  // Each query matches one of the three texts or none. 999 times "a" and then "b" finds nothing,
  // since the "ab" text never has two letters "a" in a row; 500 times "ba" is found in that text
  // from its second byte on.
  const std::vector<Case> cases = {
      {std::string(1000, 'a'), 1},
      {std::string(999, 'a') + "b", 0},
      {std::string(1000, 'A'), 1},  // letter case aside, as the index has it
      {[] {
         std::string s;
         while (s.size() < 1000) s += "ba";
         return s;
       }(),
       1},
      {std::string(1000, 'x') + "y", 1},
      {std::string(1000, 'x') + "z", 0},
      {"aa", 1},  // below the index's three characters
  };
  for (const char* method : kSearchMethods) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method) + " " + c.query.substr(0, 8) + ".. of " +
                   std::to_string(c.query.size()));
      auto got = Call(method, SearchRequest(method, c.query));
      // The message is evaluated only when the assertion fails, so error() is read only when there
      // is an error.
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(RowsOf(*got), c.rows);
    }
  }
}

TEST_F(InputChecksTest, LimitsAtTheTopOfTheIntegersFallBackToTheDefault) {
  // Adding one to the largest value would overflow, and the smallest is negative; the test asks
  // only that the call succeeds, not how many rows it gives.
  const int64_t top = std::numeric_limits<int64_t>::max();
  const int64_t bottom = std::numeric_limits<int64_t>::min();
  for (int64_t limit : {top, bottom}) {
    for (const char* method : {"moment.timeline", "moment.activity", "search.moments"}) {
      SCOPED_TRACE(std::string(method) + " " + std::to_string(limit));
      nlohmann::json p = {{"limit", limit}};
      // The search also needs a query, while the other two methods take the limit alone.
      if (std::string_view(method) == "search.moments") p["query"] = "abc";
      auto got = Call(method, p);
      EXPECT_TRUE(got.has_value()) << got.error().Text();
    }
  }
}

TEST_F(InputChecksTest, ProfileClearRefusesAUserIdOfTheWrongType) {
  auto got = Call("profile.clear", {{"kind", "cover"}, {"userId", 5}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, "bad_request");
  // The message must name userId, which shows that the wrong type was reported and not passed over
  // as a missing field.
  EXPECT_NE(got.error().msg.find("userId"), std::string::npos) << got.error().msg;
}

}  // namespace
}  // namespace norvalet::rpc
