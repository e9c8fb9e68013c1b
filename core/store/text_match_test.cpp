#include "core/store/text_match.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <string_view>

#include "core/store/search_text.h"
#include "core/store/sql_functions.h"

namespace norvalet::store {
namespace {

// A bare in-memory database with our functions and one trigram index of the stored kind.
class TextMatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(RegisterSqlFunctions(db_), SQLITE_OK);
    Exec("CREATE VIRTUAL TABLE t USING fts5(body, tokenize='trigram')");
  }
  void TearDown() override { sqlite3_close(db_); }

  void Exec(const char* sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &err), SQLITE_OK) << err;
  }

  // The integer the one-row statement answers, -1 for an error.
  int Int(std::string_view sql, std::string_view a, std::string_view b) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) !=
        SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_);
      return -1;
    }
    sqlite3_bind_text(s, 1, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    int out = -1;
    if (sqlite3_step(s) == SQLITE_ROW) out = sqlite3_column_int(s, 0);
    if (out < 0) ADD_FAILURE() << sqlite3_errmsg(db_);
    sqlite3_finalize(s);
    return out;
  }

  // The index holds text alone.
  void IndexOnly(std::string_view text) {
    Exec("DELETE FROM t");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t(body) VALUES (?)", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    sqlite3_finalize(s);
  }

  // What the index itself answers for the query as one quoted phrase against text alone.
  int IndexFinds(std::string_view text, std::string_view query) {
    IndexOnly(text);
    std::string phrase = "\"";
    for (char c : query) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    phrase += '"';
    return Int("SELECT count(*) FROM t WHERE t MATCH ?1 AND ?2 = ?2", phrase, "");
  }

  sqlite3* db_ = nullptr;
};

struct Case {
  std::string text, query;
  bool want;
};

TEST_F(TextMatchTest, TrigramContainsAgreesWithTheIndexPhrase) {
  const std::string repetitive(20000, 'a');
  const Case cases[] = {
      {"hello world", "lo wo", true},
      {"hello world", "LO WO", true},
      {"hello world", "low", false},
      {"ÄÖÜ straße", "äöü", true},  // folded the index's way, beyond ASCII
      {"ΣΟΦΙΑ", "σοφ", true},
      {"中文字符搜索", "字符搜", true},
      {"中文字符搜索", "字搜索", false},
      {"say \"hi\" now", "\"hi\"", true},
      {repetitive, std::string(1000, 'a'), true},
      {repetitive, std::string(999, 'a') + "b", false},
      {repetitive + "b", std::string(999, 'a') + "b", true},
      {"abababababc", "ababc", true},  // the automaton falls back inside a partial match
      {"abababababd", "ababc", false},
      {"ab", "ab", false},  // too short for one trigram: no phrase the index could find
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 40));
    const int got = Int("SELECT trigram_contains(?1, ?2)", c.text, c.query);
    EXPECT_EQ(got, c.want ? 1 : 0);
    EXPECT_EQ(got, IndexFinds(c.text, c.query) > 0 ? 1 : 0);
  }
}

TEST_F(TextMatchTest, TextContainsFollowsTheRuleOfLike) {
  const std::string repetitive(20000, 'a');
  const Case cases[] = {
      {"Hello", "hELLO", true},
      {"Hello", "", true},
      {"ÄB", "äb", false},  // like LIKE, only ASCII letters fold
      {"50% off_now", "0% off_", true},
      {"50 off", "%", false},  // wildcards are plain characters here
      {"x_y", "_", true},
      {"a\\b", "\\", true},
      {repetitive, std::string(1000, 'a'), true},
      {repetitive, std::string(999, 'a') + "b", false},
      {"abababababc", "ababc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 40));
    EXPECT_EQ(Int("SELECT text_contains(?1, ?2)", c.text, c.query), c.want ? 1 : 0);
  }
  EXPECT_EQ(Int("SELECT text_contains(NULL, ?2) + trigram_contains(NULL, ?2)", "", "abc"), 0);
}

TEST_F(TextMatchTest, PrefilterKeepsEveryRowThatHoldsThePhrase) {
  // The phrase check decides; the prefilter must never drop a row the phrase is in.
  IndexOnly("the Quick brown fox jumps over the lazy dog");
  for (std::string_view q : {"quick brown fox jumps", "E LAZY", "over the lazy dog"}) {
    const auto terms = detail::TrigramPrefilter(q);
    ASSERT_TRUE(terms.has_value());
    EXPECT_EQ(
        Int("SELECT count(*) FROM t WHERE t MATCH ?1 AND trigram_contains(body, ?2)", *terms, q), 1)
        << q;
  }
}

}  // namespace
}  // namespace norvalet::store
