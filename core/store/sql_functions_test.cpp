#include "core/store/sql_functions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

#include "core/store/sql.h"

namespace norvalet::store {
namespace {

class UnhexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = SqlConnection::Open("file::memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    conn_ = std::move(*c);
    ASSERT_EQ(RegisterSqlFunctions(conn_->raw()), SQLITE_OK);
  }

  // The SQL literal of the result: X'..' for a blob, NULL for NULL.
  std::string Unhex(std::optional<std::string> x, std::optional<std::string> y, bool with_y) {
    auto s = conn_->Prepare(with_y ? "SELECT quote(unhex(?, ?))" : "SELECT quote(unhex(?))");
    EXPECT_TRUE(s.has_value()) << s.error().Text();
    if (!s) return "";
    s->Bind(1, x);
    if (with_y) s->Bind(2, y);
    auto row = s->Step();
    EXPECT_TRUE(row.has_value() && *row);
    return s->Text(0);
  }

  std::unique_ptr<SqlConnection> conn_;
};

TEST_F(UnhexTest, DecodesLikeTheEnginesOwn) {
  struct Case {
    std::optional<std::string> x;
    std::optional<std::string> y;  // second argument; std::nullopt with with_y false: absent
    bool with_y;
    const char* want;
  };
  const Case cases[] = {
      {"", {}, false, "X''"},
      {"abcd", {}, false, "X'ABCD'"},
      {"ABcd09", {}, false, "X'ABCD09'"},
      {"abc", {}, false, "NULL"},  // a digit without its pair
      {"0", {}, false, "NULL"},
      {"zz", {}, false, "NULL"},
      {"ab cd", {}, false, "NULL"},
      {"ab cd", " ", true, "X'ABCD'"},
      {" ab ", " ", true, "X'AB'"},
      {"ab-cd:ef", "-:", true, "X'ABCDEF'"},
      {"a bcd", " ", true, "NULL"},  // the two digits of a pair must be adjacent
      {"ab cd", "a", true, "NULL"},  // hex digits in the second argument ignore nothing
      {"ab——cd", "—", true, "X'ABCD'"},
      {"ab—cd", "–", true, "NULL"},  // en dash and em dash share their first two bytes
      {"ab", "", true, "X'AB'"},
      {std::nullopt, {}, false, "NULL"},
      {std::nullopt, " ", true, "NULL"},
      {"ab", std::nullopt, true, "NULL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Unhex(c.x, c.y, c.with_y), c.want) << (c.x ? *c.x : "NULL") << " / "
                                                 << (c.y        ? *c.y
                                                     : c.with_y ? "NULL"
                                                                : "-");
  }
}

TEST_F(UnhexTest, TakesNumbersAsTheirText) {
  auto s = conn_->QueryText("SELECT quote(unhex(1234))");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->value_or(""), "X'1234'");
}

TEST_F(UnhexTest, RefusesOtherArgumentCounts) {
  EXPECT_FALSE(conn_->Prepare("SELECT unhex()").has_value());
  EXPECT_FALSE(conn_->Prepare("SELECT unhex('ab', ' ', ' ')").has_value());
}

}  // namespace
}  // namespace norvalet::store
