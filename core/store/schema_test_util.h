// Test support: the schema of a connection as stable text, and a plain (unencrypted) database
// file brought to any point of the migration list, for migration tests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/store/database.h"
#include "core/store/schema.h"
#include "core/store/sql.h"

namespace norvalet::store::testing {

// Whitespace runs become one blank, and none is kept just inside parentheses or before a comma,
// so the listing does not depend on how a statement was laid out over lines (ALTER TABLE ADD
// COLUMN splices its ", column" in right after the last column, line break and all).
inline std::string NormalizeSql(std::string_view sql) {
  std::string out;
  bool space = false;
  for (char c : sql) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty() && out.back() != '(' && c != ')' && c != ',') out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// One row of a query as "a|b|c", NULL printed as NULL.
inline std::vector<std::string> QueryRows(SqlConnection& conn, const std::string& sql) {
  std::vector<std::string> rows;
  auto s = conn.Prepare(sql);
  EXPECT_TRUE(s.has_value()) << sql << ": " << s.error().Text();
  if (!s) return rows;
  for (;;) {
    auto row = s->Step();
    EXPECT_TRUE(row.has_value()) << sql << ": " << row.error().Text();
    if (!row || !*row) break;
    std::string line;
    for (int i = 0; i < s->ColumnCount(); ++i) {
      if (i) line += '|';
      line += s->IsNull(i) ? "NULL" : s->Text(i);
    }
    rows.push_back(std::move(line));
  }
  return rows;
}

// sqlite_master, then the columns of every table, the entries of every index and the foreign
// keys of every table, each in name order.
inline std::string DumpSchema(SqlConnection& conn) {
  std::vector<std::string> out{"== master"};
  std::vector<std::string> tables, indexes;
  {
    auto s =
        conn.Prepare("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
    EXPECT_TRUE(s.has_value());
    while (s && s->Step().value_or(false)) {
      const std::string type = s->Text(0), name = s->Text(1);
      out.push_back(type + "|" + name + "|" + s->Text(2) + "|" +
                    (s->IsNull(3) ? "NULL" : NormalizeSql(s->Text(3))));
      if (type == "table") tables.push_back(name);
      if (type == "index") indexes.push_back(name + " on " + s->Text(2));
    }
  }
  for (const std::string& t : tables) {
    out.push_back("== table_xinfo " + t);
    for (auto& r : QueryRows(conn,
                             "SELECT cid, name, type, \"notnull\", dflt_value, pk, hidden "
                             "FROM pragma_table_xinfo('" +
                                 t + "') ORDER BY cid")) {
      out.push_back(r);
    }
  }
  for (const std::string& entry : indexes) {
    const std::string name = entry.substr(0, entry.find(' '));
    out.push_back("== index_xinfo " + entry);
    for (auto& r : QueryRows(conn,
                             "SELECT seqno, cid, name, \"desc\", coll, \"key\" "
                             "FROM pragma_index_xinfo('" +
                                 name + "') ORDER BY seqno")) {
      out.push_back(r);
    }
  }
  for (const std::string& t : tables) {
    auto rows = QueryRows(conn,
                          "SELECT id, seq, \"table\", \"from\", \"to\", on_update, "
                          "on_delete, \"match\" FROM pragma_foreign_key_list('" +
                              t + "') ORDER BY id, seq");
    if (rows.empty()) continue;
    out.push_back("== foreign_key_list " + t);
    out.insert(out.end(), rows.begin(), rows.end());
  }
  std::string text;
  for (const std::string& line : out) text += line + "\n";
  return text;
}

// A plain database file with foreign keys on, for running migrations directly.
class PlainDatabase {
 public:
  explicit PlainDatabase(const std::string& path) {
    auto c = SqlConnection::Open("file:" + path + "?mode=rwc",
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    if (!c) return;
    conn_ = std::move(*c);
    EXPECT_TRUE(conn_->ExecScript("PRAGMA foreign_keys = ON").has_value());
  }

  SqlConnection& conn() { return *conn_; }

  // Applies the first n entries of the schema list.
  Status MigrateTo(size_t n) {
    auto all = SchemaMigrations();
    return Migrate(Context::Background(), *conn_, all.first(std::min(n, all.size())));
  }
  Status MigrateAll() { return Migrate(Context::Background(), *conn_, SchemaMigrations()); }

  std::vector<std::string> Versions() {
    return QueryRows(*conn_, "SELECT version FROM schema_migrations ORDER BY rowid");
  }

 private:
  std::unique_ptr<SqlConnection> conn_;
};

}  // namespace norvalet::store::testing
