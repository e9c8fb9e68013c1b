// Group commit through the database's write calls: writes that queue while a group is being
// written share the next commit, each keeps its own outcome, and an answer of success means the
// write is committed.
#include "core/store/commit_group.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/store/database.h"
#include "core/store/fault_vfs.h"
#include "core/store/store_test_util.h"
#include "testing/support/wait.h"

namespace norvalet::store {
namespace {

using ::testing::ElementsAre;
using testing::FaultDisk;
using testing::FaultKind;
using testing::FaultOp;
using testing::FaultSpan;
using testing::NotesDatabase;
using testing::TempDir;
using testing::TestKey;
using ::testing::UnorderedElementsAre;

Status InsertNote(SqlConnection& c, const std::string& body) {
  return c.Exec("INSERT INTO note (body) VALUES (?)", body);
}

std::vector<std::string> StoredNotes(Database& db) {
  auto notes = testing::ReadNotes(db, Context::Background());
  EXPECT_TRUE(notes.has_value());
  return notes.value_or(std::vector<std::string>{});
}

bool Holds(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The held write of these tests adds the note "held".
class HeldWriter : public testing::HeldWriter {
 public:
  explicit HeldWriter(Database& db)
      : testing::HeldWriter(db, [](SqlConnection& c) { return InsertNote(c, "held"); }) {}
};

class CommitGroupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.Unlock(ctx_, TestKey())); }
  void TearDown() override { JoinAll(); }

  // Starts write on a thread of its own once the ones before it are queued, in this order.
  void Queue(std::function<void()> write) {
    const size_t before = writers_.size();
    writers_.emplace_back(std::move(write));
    ASSERT_TRUE(testsupport::Eventually([&] { return db_.commit_group().queued() == before + 1; }));
  }
  void JoinAll() {
    for (std::thread& t : writers_) {
      if (t.joinable()) t.join();
    }
    writers_.clear();
  }

  Context ctx_ = Context::Background();
  TempDir dir_;
  NotesDatabase db_{dir_.string() + "/notes.db"};
  std::vector<std::thread> writers_;
};

// One of four writes in a group misbehaves; the others' outcome must not change, also when it
// ends the whole transaction: the writes before it are written again.
TEST_F(CommitGroupTest, EachWriteInAGroupKeepsItsOwnOutcome) {
  static const ErrorKind kRefused{"test: refused"};
  struct Case {
    std::string name;
    // The middle write's step, after it inserted its row.
    std::function<Status(SqlConnection&)> middle;
    bool middle_throws;
    std::function<bool(const Status&)> middle_answer;
  };
  const std::vector<Case> cases = {
      {"all succeed", [](SqlConnection&) -> Status { return Ok(); }, false,
       [](const Status& st) { return st.has_value(); }},
      {"one fails", [](SqlConnection&) -> Status { return Fail(kRefused); }, false,
       [](const Status& st) { return !st && st.error().Is(kRefused); }},
      {"one throws", [](SqlConnection&) -> Status { throw std::runtime_error("thrown in a step"); },
       true, [](const Status&) { return true; }},
      {"one ends the transaction and answers success",
       [](SqlConnection& c) -> Status { return c.ExecScript("ROLLBACK"); }, false,
       [](const Status& st) { return !st && st.error().Is(kErrEndedEarly); }},
      {"one ends the transaction and fails",
       [](SqlConnection& c) -> Status {
         (void)c.ExecScript("ROLLBACK");
         return Fail(kRefused);
       },
       false, [](const Status& st) { return !st && st.error().Is(kRefused); }},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    ASSERT_TRUE(db_.Write(ctx_, [](SqlConnection& c) { return c.ExecScript("DELETE FROM note"); }));
    const uint64_t groups_before = db_.commit_group().groups();
    Status held_result = Ok(), first = Ok(), middle = Ok(), last = Ok();
    bool thrown = false;
    // What a reader saw the moment each write answered success.
    std::vector<std::string> seen_by_first, seen_by_last;
    {
      HeldWriter held(db_);
      Queue([&] {
        first = db_.WriteTransaction(ctx_, [](SqlConnection& c) { return InsertNote(c, "first"); });
        if (first) seen_by_first = StoredNotes(db_);
      });
      Queue([&] {
        try {
          middle = db_.WriteTransaction(ctx_, [&](SqlConnection& c) -> Status {
            RETURN_IF_ERROR(InsertNote(c, "middle"));
            return cs.middle(c);
          });
        } catch (const std::runtime_error&) {
          thrown = true;
        }
      });
      Queue([&] {
        // A batch is a request like any other.
        last = db_.WriteBatch(ctx_, [&] {
          EXPECT_TRUE(
              db_.WriteTransaction(ctx_, [](SqlConnection& c) { return InsertNote(c, "last"); }));
        });
        if (last) seen_by_last = StoredNotes(db_);
      });
      held_result = held.Join();
      JoinAll();
    }
    // The three queued while the held write's step ran, so all four share one commit.
    EXPECT_EQ(db_.commit_group().groups() - groups_before, 1u);
    EXPECT_EQ(thrown, cs.middle_throws);
    EXPECT_TRUE(cs.middle_answer(middle)) << (middle ? "ok" : middle.error().Text());
    ASSERT_TRUE(last) << last.error().Text();
    EXPECT_TRUE(Holds(seen_by_last, "last"));
    const std::vector<std::string> stored = StoredNotes(db_);
    const bool middle_kept = middle.has_value() && !thrown;
    ASSERT_TRUE(held_result) << held_result.error().Text();
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_TRUE(Holds(seen_by_first, "first"));
    EXPECT_EQ(stored, (middle_kept ? std::vector<std::string>{"held", "first", "middle", "last"}
                                   : std::vector<std::string>{"held", "first", "last"}));
  }
}

Status InsertMany(SqlConnection& c, int rows) {
  return c.Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT INTO note (body) SELECT 'bulk' FROM n",
      rows);
}

// Four writes share a group; one's context ends in the middle of its statement and one hits a
// disk that fails under it, and the engine ends the whole transaction each time. Those two fail
// for their own causes; the other two commit and answer success, and nothing of the failed ones
// is stored.
TEST_F(CommitGroupTest, WritesThatEndTheTransactionFailAloneAndTheOthersCommit) {
  Status first = Ok(), interrupted = Ok(), faulted = Ok(), last = Ok();
  auto [short_ctx, cancel] = WithCancel(ctx_);
  int first_runs = 0;
  {
    HeldWriter held(db_);
    Queue([&] {
      first = db_.WriteTransaction(ctx_, [&](SqlConnection& c) {
        ++first_runs;
        return InsertNote(c, "first");
      });
    });
    Queue([&] {
      interrupted = db_.WriteTransaction(short_ctx, [&](SqlConnection& c) -> Status {
        cancel();
        // Long enough for the engine to look at its progress handler several times.
        return InsertMany(c, 100000);
      });
    });
    Queue([&] {
      faulted = db_.WriteTransaction(ctx_, [&](SqlConnection& c) -> Status {
        // Far more than a page cache this small holds, so pages go to the log before the commit.
        RETURN_IF_ERROR(c.ExecScript("PRAGMA cache_size = 16"));
        FaultDisk::Arm(FaultOp::kWrite, 1, FaultKind::kIoError, FaultSpan::kOnce);
        const Status st = c.Exec("INSERT INTO note (body) VALUES (randomblob(1000000))");
        FaultDisk::Clear();
        RETURN_IF_ERROR(c.ExecScript("PRAGMA cache_size = -32768"));
        return st;
      });
    });
    Queue([&] {
      last = db_.WriteTransaction(ctx_, [](SqlConnection& c) { return InsertNote(c, "last"); });
    });
    ASSERT_TRUE(held.Join());
    JoinAll();
  }
  ASSERT_TRUE(first) << first.error().Text();
  ASSERT_TRUE(last) << last.error().Text();
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(PrimaryCode(interrupted.error()), SQLITE_INTERRUPT) << interrupted.error().Text();
  ASSERT_FALSE(faulted);
  EXPECT_EQ(PrimaryCode(faulted.error()), SQLITE_IOERR) << faulted.error().Text();
  // The first write lost its rows with each ended transaction and was written again each time.
  EXPECT_EQ(first_runs, 3);
  EXPECT_THAT(StoredNotes(db_), ElementsAre("held", "first", "last"));
}

// A batch whose transaction ends part-way (one of its writes is interrupted) keeps none of its
// writes, also none of those after that point: they fail unrun instead of committing on their
// own, so the batch's failure is the whole truth.
TEST_F(CommitGroupTest, ABatchWhoseTransactionEndsKeepsNothingAfterThatPoint) {
  auto [short_ctx, cancel] = WithCancel(ctx_);
  std::vector<Status> writes;
  bool later_ran = false;
  const Status batch = db_.WriteBatch(ctx_, [&] {
    writes.push_back(
        db_.WriteTransaction(ctx_, [](SqlConnection& c) { return InsertNote(c, "before"); }));
    writes.push_back(db_.WriteTransaction(short_ctx, [&](SqlConnection& c) {
      cancel();
      return InsertMany(c, 100000);
    }));
    writes.push_back(db_.WriteTransaction(ctx_, [&](SqlConnection& c) {
      later_ran = true;
      return InsertNote(c, "after");
    }));
    writes.push_back(db_.Write(ctx_, [](SqlConnection& c) { return InsertNote(c, "plain"); }));
  });
  ASSERT_FALSE(batch);
  EXPECT_TRUE(batch.error().Is(kErrEndedEarly)) << batch.error().Text();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_TRUE(writes[0]);
  EXPECT_EQ(PrimaryCode(writes[1].error()), SQLITE_INTERRUPT) << writes[1].error().Text();
  EXPECT_FALSE(later_ran);
  for (size_t i : {2u, 3u}) {
    ASSERT_FALSE(writes[i]) << i;
    EXPECT_TRUE(writes[i].error().Is(kErrEndedEarly)) << writes[i].error().Text();
  }
  EXPECT_THAT(StoredNotes(db_), ElementsAre());
  // The writer is whole again.
  ASSERT_TRUE(db_.WriteTransaction(ctx_, [](SqlConnection& c) { return InsertNote(c, "next"); }));
  EXPECT_THAT(StoredNotes(db_), ElementsAre("next"));
}

TEST_F(CommitGroupTest, AWriteWhoseContextEndsWhileQueuedLeavesWithoutRunning) {
  bool ran = false;
  Status withdrawn = Ok(), kept = Ok();
  auto [short_ctx, cancel] = WithCancel(ctx_);
  {
    HeldWriter held(db_);
    Queue([&] {
      withdrawn = db_.WriteTransaction(short_ctx, [&](SqlConnection& c) {
        ran = true;
        return InsertNote(c, "withdrawn");
      });
    });
    Queue([&] {
      kept = db_.WriteTransaction(ctx_, [](SqlConnection& c) { return InsertNote(c, "kept"); });
    });
    cancel();
    // It leaves the queue while the group before it still holds the writer.
    ASSERT_TRUE(testsupport::Eventually([&] { return db_.commit_group().queued() == 1; }));
    EXPECT_TRUE(held.Join());
    JoinAll();
  }
  ASSERT_FALSE(withdrawn);
  EXPECT_TRUE(short_ctx.Err().has_value());
  EXPECT_FALSE(ran);
  ASSERT_TRUE(kept) << kept.error().Text();
  EXPECT_THAT(StoredNotes(db_), UnorderedElementsAre("held", "kept"));
}

// The answers of submitted writes, in the order their answering thread gave them.
class Answers {
 public:
  CommitGroup::Done For(std::string name) {
    return [this, name = std::move(name)](Status st) {
      std::lock_guard lock(mu_);
      answered_.emplace_back(name, std::move(st));
      threads_.push_back(std::this_thread::get_id());
    };
  }
  // Waits for n answers and returns all so far.
  std::vector<std::pair<std::string, Status>> Await(size_t n) {
    EXPECT_TRUE(testsupport::Eventually([&] {
      std::lock_guard lock(mu_);
      return answered_.size() >= n;
    }));
    std::lock_guard lock(mu_);
    return answered_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, Status>> answered_;
  std::vector<std::thread::id> threads_;
};

std::vector<std::string> Names(const std::vector<std::pair<std::string, Status>>& answers) {
  std::vector<std::string> out;
  for (const auto& [name, st] : answers) out.push_back(name);
  return out;
}

class SubmittedWriteTest : public CommitGroupTest {
 protected:
  // Queues a batch that inserts name, answered to answers (through then, when given).
  void Submit(const Context& ctx, const std::string& name, CommitGroup::Done done,
              bool* ran = nullptr) {
    db_.WriteBatchAsync(
        ctx,
        [this, name, ran] {
          if (ran) *ran = true;
          EXPECT_TRUE(
              db_.WriteTransaction(ctx_, [&](SqlConnection& c) { return InsertNote(c, name); }));
        },
        std::move(done));
  }
  // Starts a waiting write of name on a thread of its own, once it is queued as the n-th.
  void QueueWaiting(const std::string& name, size_t nth, Status& result) {
    writers_.emplace_back([this, name, &result] {
      result = db_.WriteTransaction(ctx_, [&](SqlConnection& c) { return InsertNote(c, name); });
    });
    ASSERT_TRUE(testsupport::Eventually([&] { return db_.commit_group().queued() == nth; }));
  }
};

// A submitted write leaves its caller at once; while the writer is held it waits in the queue,
// then shares one commit with the waiting write queued beside it, and its answer comes from
// another thread only once the commit is durable, in the order the writes were queued.
TEST_F(SubmittedWriteTest, AnsweredInOrderFromAnotherThreadOnlyOnceDurable) {
  Answers answers;
  std::vector<std::vector<std::string>> seen(3);
  Status waiting = Ok();
  const uint64_t groups_before = db_.commit_group().groups();
  {
    HeldWriter held(db_);
    for (size_t i = 0; i < 3; ++i) {
      const std::string name = "s" + std::to_string(i);
      Submit(ctx_, name, [&, i, record = answers.For(name)](Status st) mutable {
        // What a reader sees the moment the write is answered.
        seen[i] = StoredNotes(db_);
        record(std::move(st));
      });
      // Queued, not written: the held write still has the writer.
      EXPECT_EQ(db_.commit_group().queued(), i + 1);
    }
    QueueWaiting("w", 4, waiting);
    EXPECT_TRUE(answers.Await(0).empty());
    EXPECT_TRUE(held.Join());
    JoinAll();
  }
  ASSERT_TRUE(waiting) << waiting.error().Text();
  const auto got = answers.Await(3);
  EXPECT_THAT(Names(got), ElementsAre("s0", "s1", "s2"));
  for (const auto& [name, st] : got) EXPECT_TRUE(st) << name << ": " << st.error().Text();
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(Holds(seen[i], "s" + std::to_string(i))) << i;
  }
  for (std::thread::id t : answers.Threads()) EXPECT_NE(t, std::this_thread::get_id());
  EXPECT_EQ(db_.commit_group().groups() - groups_before, 1u);
  EXPECT_THAT(StoredNotes(db_), UnorderedElementsAre("held", "s0", "s1", "s2", "w"));
}

// A group whose commit fails answers that failure to exactly the writes it held, submitted and
// waiting alike; one whose context ended before its turn is failed unrun, and the next group
// commits again.
TEST_F(SubmittedWriteTest, AFailedCommitFailsExactlyTheWritesItHeld) {
  Answers answers;
  auto [ended, cancel] = WithCancel(ctx_);
  bool ended_ran = false;
  Status waiting = Ok(), held_result = Ok();
  {
    HeldWriter held(db_);
    Submit(ctx_, "first", answers.For("first"));
    Submit(ended, "withdrawn", answers.For("withdrawn"), &ended_ran);
    Submit(ctx_, "last", answers.For("last"));
    QueueWaiting("w", 4, waiting);
    cancel();
    // The group's commit is the next sync of the log.
    FaultDisk::Arm(FaultOp::kSync, 1, FaultKind::kIoError, FaultSpan::kOnce);
    held_result = held.Join();
    JoinAll();
    FaultDisk::Clear();
  }
  const auto got = answers.Await(3);
  ASSERT_THAT(Names(got), ElementsAre("first", "withdrawn", "last"));
  for (const Status* st :
       std::vector<const Status*>{&held_result, &waiting, &got[0].second, &got[2].second}) {
    ASSERT_FALSE(*st);
    // The commit's own failure, as any write transaction answers it.
    EXPECT_EQ(PrimaryCode(st->error()), SQLITE_IOERR) << st->error().Text();
    EXPECT_EQ(st->error().Text().find("提交同组写入"), std::string::npos) << st->error().Text();
  }
  ASSERT_FALSE(got[1].second);
  EXPECT_TRUE(got[1].second.error().Is(kErrCanceled)) << got[1].second.error().Text();
  EXPECT_FALSE(ended_ran);
  EXPECT_THAT(StoredNotes(db_), ElementsAre());

  Submit(ctx_, "after", answers.For("after"));
  const auto again = answers.Await(4);
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again.back().first, "after");
  EXPECT_TRUE(again.back().second) << again.back().second.error().Text();
  EXPECT_THAT(StoredNotes(db_), ElementsAre("after"));
}

// Whatever state the writes are in, the database does not go before each has been answered.
TEST_F(SubmittedWriteTest, ADatabaseGoesOnlyOnceEverySubmittedWriteIsAnswered) {
  constexpr size_t kWrites = 50;
  Answers answers;
  {
    NotesDatabase db(dir_.string() + "/short.db");
    ASSERT_TRUE(db.Unlock(ctx_, TestKey()));
    for (size_t i = 0; i < kWrites; ++i) {
      db.WriteBatchAsync(
          ctx_,
          [&db, this, i] {
            (void)db.WriteTransaction(
                ctx_, [&](SqlConnection& c) { return InsertNote(c, std::to_string(i)); });
          },
          answers.For(std::to_string(i)));
    }
  }
  const auto got = answers.Await(0);
  ASSERT_EQ(got.size(), kWrites);
  for (size_t i = 0; i < kWrites; ++i) EXPECT_EQ(got[i].first, std::to_string(i));
}

TEST_F(CommitGroupTest, ManyConcurrentWritersLoseNothing) {
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string body = std::to_string(t) + "." + std::to_string(i);
        if (!db_.WriteTransaction(ctx_, [&](SqlConnection& c) { return InsertNote(c, body); }))
          ++failures[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_THAT(failures, ::testing::Each(0));
  EXPECT_EQ(StoredNotes(db_).size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace norvalet::store
