// Test support: a store in a fresh temporary folder, unlocked with a fixed key.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/context.h"
#include "core/store/database.h"
#include "core/store/store.h"
#include "testing/support/temp_dir.h"

namespace norvalet::store::testing {

inline Key32 TestKey(uint8_t seed = 7) {
  Key32 k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i);
  return k;
}

inline ID16 TestID(uint8_t seed) {
  ID16 id;
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(seed * 16 + i);
  return id;
}

// A write that holds the writer inside its step until it is let go, so that the writes started
// meanwhile queue behind it and share the next group; once let go it runs then (when given)
// and commits. Its step may run again (a neighbour that ends the group's transaction), and then
// does not wait.
class HeldWriter {
 public:
  explicit HeldWriter(Database& db, std::function<Status(SqlConnection&)> then = nullptr)
      : db_(db), then_(std::move(then)) {
    thread_ = std::thread([this] {
      result_ = db_.WriteTransaction(Context::Background(), [this](SqlConnection& c) -> Status {
        {
          std::unique_lock lock(mu_);
          inside_ = true;
          cv_.notify_all();
          cv_.wait(lock, [this] { return open_; });
        }
        return then_ ? then_(c) : Ok();
      });
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return inside_; });
  }
  ~HeldWriter() { (void)Join(); }
  HeldWriter(const HeldWriter&) = delete;
  HeldWriter& operator=(const HeldWriter&) = delete;
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Lets the held write commit and answers its result.
  Status Join() {
    Open();
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  Database& db_;
  const std::function<Status(SqlConnection&)> then_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool inside_ = false;
  bool open_ = false;
  Status result_ = Ok();
  std::thread thread_;
};

// A one-table schema for tests of the database layer itself.
inline constexpr Migration kNotes[] = {
    {"notes", "CREATE TABLE note (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"},
};

// A database of notes alone, its data root the folder of its file.
class NotesDatabase final : public Database {
 public:
  explicit NotesDatabase(const std::string& path)
      : Database(path, std::filesystem::path(path).parent_path().string(), kNotes) {}
};

// The bodies of the notes, in the order they were added.
inline Result<std::vector<std::string>> ReadNotes(Database& db, const Context& ctx) {
  return db.Read(ctx, [](SqlConnection& c) -> Result<std::vector<std::string>> {
    ASSIGN_OR_RETURN(Stmt s, c.Prepare("SELECT body FROM note ORDER BY id"));
    std::vector<std::string> out;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) return out;
      out.push_back(s.Text(0));
    }
  });
}

// The shared temporary folder, under the name these tests have always used.
using TempDir = testsupport::TempDir;

// A fixture with an unlocked store at <tmp>/norvalet.db.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    db_path_ = dir_.string() + "/norvalet.db";
    auto s = Store::New(db_path_);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    store_ = std::move(*s);
    auto st = store_->Unlock(ctx_, TestKey());
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }
  void TearDown() override {
    if (store_) (void)store_->Lock();
  }

  Store& store() { return *store_; }

  Context ctx_ = Context::Background();
  TempDir dir_;
  std::string db_path_;
  std::unique_ptr<Store> store_;
};

}  // namespace norvalet::store::testing
