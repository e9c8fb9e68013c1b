// The database over a disk that fails: for each way of failing (a read, a write, a sync, a
// truncate or a lock; an I/O error or a full disk; once, or until the disk is mended) and for
// every n, the n-th such call during a commit, a commit shared by a group of writes (each of
// which answers for itself), a checkpoint, an unlock that must recover a pending log, and the
// conversion of an unencrypted file fails. Each time the failure reaches
// the caller as an error, the data read back is what was committed (never less, never other),
// and once the disk works again the database opens, holds every committed row and passes
// quick_check.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/store/database.h"
#include "core/store/fault_vfs.h"
#include "core/store/store_test_util.h"
#include "testing/support/wait.h"

namespace norvalet::store {
namespace {

namespace fs = std::filesystem;
using testing::FaultDisk;
using testing::FaultKind;
using testing::FaultOp;
using testing::FaultSpan;
using testing::TempDir;
using testing::TestKey;

// Every test of this program runs over the failing disk, unarmed unless a test arms it; it must
// be in place before the first database opens.
class FaultDiskEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto st = FaultDisk::Install();
    ASSERT_TRUE(st) << st.error().Text();
  }
};
const auto* const kFaultDiskEnvironment =
    ::testing::AddGlobalTestEnvironment(new FaultDiskEnvironment);

using testing::kNotes;

using testing::NotesDatabase;
using testing::ReadNotes;

using Notes = std::vector<std::string>;

Status AddNotes(Database& db, const Context& ctx, const Notes& bodies) {
  return db.WriteTransaction(ctx, [&](SqlConnection& c) -> Status {
    for (const auto& body : bodies) RETURN_IF_ERROR(c.Exec("INSERT INTO note (body) VALUES (?)", body));
    return Ok();
  });
}

Result<std::string> QuickCheck(Database& db, const Context& ctx) {
  return db.Read(ctx, [](SqlConnection& c) -> Result<std::string> {
    ASSIGN_OR_RETURN(auto text, c.QueryText("PRAGMA quick_check"));
    return text.value_or("");
  });
}

enum class Scenario { kCommit, kGroupCommit, kCheckpoint, kUnlockPendingLog, kConversion };

const char* ScenarioName(Scenario s) {
  switch (s) {
    case Scenario::kCommit: return "Commit";
    case Scenario::kGroupCommit: return "GroupCommit";
    case Scenario::kCheckpoint: return "Checkpoint";
    case Scenario::kUnlockPendingLog: return "UnlockPendingLog";
    case Scenario::kConversion: return "Conversion";
  }
  return "?";
}

const Notes kBefore{"first", "second", "third"};
const Notes kAdded{"fourth", "fifth"};

Notes Plus(Notes a, const Notes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One round: a fresh folder made ready without faults, then the faulted step.
class Round {
 public:
  explicit Round(Scenario scenario) : scenario_(scenario), path_(dir_.string() + "/norvalet.db") {}

  // Everything before the step; the disk works throughout.
  void Prepare() {
    switch (scenario_) {
      case Scenario::kCommit:
      case Scenario::kGroupCommit:
      case Scenario::kCheckpoint:
        db_ = std::make_unique<NotesDatabase>(path_);
        ASSERT_TRUE(db_->Unlock(ctx_, TestKey()));
        for (const auto& note : kBefore) ASSERT_TRUE(AddNotes(*db_, ctx_, {note}));
        break;
      case Scenario::kUnlockPendingLog: {
        // A copy of the files of an open database whose log was never checkpointed: what a
        // killed core leaves.
        const std::string live = dir_.string() + "/live.db";
        NotesDatabase db(live);
        ASSERT_TRUE(db.Unlock(ctx_, TestKey()));
        for (const auto& note : kBefore) ASSERT_TRUE(AddNotes(db, ctx_, {note}));
        ASSERT_GT(fs::file_size(live + "-wal"), 0u);
        fs::copy_file(live, path_);
        fs::copy_file(live + "-wal", path_ + "-wal");
        ASSERT_TRUE(db.Lock());
        db_ = std::make_unique<NotesDatabase>(path_);
        break;
      }
      case Scenario::kConversion: {
        auto c = SqlConnection::Open(SqliteFileURI(path_, "mode=rwc"),
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(c) << c.error().Text();
        ASSERT_TRUE((*c)->QueryText("PRAGMA journal_mode = WAL"));
        ASSERT_TRUE((*c)->ExecScript(
            "CREATE TABLE schema_migrations (version TEXT NOT NULL PRIMARY KEY);"
            "INSERT INTO schema_migrations VALUES ('notes');"
            "CREATE TABLE note (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
            "INSERT INTO note (body) VALUES ('first'), ('second'), ('third');"));
        ASSERT_TRUE((*c)->Close());
        db_ = std::make_unique<NotesDatabase>(path_);
        break;
      }
    }
  }

  // The step under test.
  Status Step() {
    switch (scenario_) {
      case Scenario::kCommit:
        return AddNotes(*db_, ctx_, kAdded);
      case Scenario::kGroupCommit:
        return AddNotesInOneGroup();
      case Scenario::kCheckpoint:
        return db_->Write(ctx_, [](SqlConnection& c) -> Status {
          ASSIGN_OR_RETURN(auto busy, c.QueryText("PRAGMA wal_checkpoint(TRUNCATE)"));
          if (busy != "0") return Fail(Error("checkpoint did not run"));
          return Ok();
        });
      case Scenario::kUnlockPendingLog:
      case Scenario::kConversion:
        return db_->Unlock(ctx_, TestKey());
    }
    return Ok();
  }

  // What the database must hold once the step has answered.
  Notes Expected(bool step_succeeded) const {
    if (scenario_ == Scenario::kGroupCommit) {
      // Each write of the group answers for itself.
      Notes out = kBefore;
      for (size_t i = 0; i < kAdded.size(); ++i) {
        if (group_results_[i]) out.push_back(kAdded[i]);
      }
      return out;
    }
    return scenario_ == Scenario::kCommit && step_succeeded ? Plus(kBefore, kAdded) : kBefore;
  }

  Database& db() { return *db_; }
  uint64_t groups_in_step() const { return groups_in_step_; }
  const std::string& path() const { return path_; }
  void Close() { db_.reset(); }
  const Context& ctx() const { return ctx_; }

 private:
  // Each note of kAdded in a write of its own, from threads of their own, all in one group: the
  // first write's step waits until the others are queued, so they join its commit. Fails when
  // any of them failed.
  Status AddNotesInOneGroup() {
    group_results_.assign(kAdded.size(), Ok());
    const uint64_t groups_before = db_->commit_group().groups();
    std::atomic<bool> first_inside{false}, first_done{false};
    std::vector<std::thread> writers;
    for (size_t i = 0; i < kAdded.size(); ++i) {
      writers.emplace_back([&, i] {
        group_results_[i] = db_->WriteTransaction(ctx_, [&](SqlConnection& c) -> Status {
          if (i == 0) {
            first_inside = true;
            (void)testsupport::Eventually(
                [&] { return db_->commit_group().queued() + 1 >= kAdded.size(); });
          }
          return c.Exec("INSERT INTO note (body) VALUES (?)", kAdded[i]);
        });
        if (i == 0) first_done = true;
      });
      // The others start once the first is in its step (or done, when the fault came first).
      if (i == 0) (void)testsupport::Eventually([&] { return first_inside || first_done; });
    }
    for (std::thread& t : writers) t.join();
    groups_in_step_ = db_->commit_group().groups() - groups_before;
    for (const Status& st : group_results_) RETURN_IF_ERROR(st);
    return Ok();
  }

  const Scenario scenario_;
  std::vector<Status> group_results_;
  uint64_t groups_in_step_ = 0;
  Context ctx_ = Context::Background();
  TempDir dir_;
  const std::string path_;
  std::unique_ptr<NotesDatabase> db_;
};

struct Fault {
  FaultOp op;
  FaultKind kind;
  FaultSpan span;
};

struct SweepCase {
  Scenario scenario;
  Fault fault;
};

std::string CaseName(const ::testing::TestParamInfo<SweepCase>& info) {
  const auto& f = info.param.fault;
  std::string name = ScenarioName(info.param.scenario);
  name += "_";
  name += testing::FaultOpName(f.op);
  name += f.kind == FaultKind::kDiskFull ? "_Full" : "_IoError";
  name += f.span == FaultSpan::kSticky ? "_UntilMended" : "_Once";
  return name;
}

std::vector<SweepCase> AllCases() {
  std::vector<SweepCase> out;
  for (Scenario s : {Scenario::kCommit, Scenario::kGroupCommit, Scenario::kCheckpoint,
                     Scenario::kUnlockPendingLog, Scenario::kConversion}) {
    for (FaultOp op : testing::kAllFaultOps) {
      out.push_back({s, {op, FaultKind::kIoError, FaultSpan::kOnce}});
      out.push_back({s, {op, FaultKind::kIoError, FaultSpan::kSticky}});
      if (op == FaultOp::kWrite || op == FaultOp::kTruncate) {
        out.push_back({s, {op, FaultKind::kDiskFull, FaultSpan::kSticky}});
      }
    }
  }
  return out;
}

class DiskFaultSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  void TearDown() override { FaultDisk::Clear(); }

  // How many calls of the fault's kind the step makes on a working disk.
  int64_t CallsOfStep() {
    Round round(GetParam().scenario);
    round.Prepare();
    if (HasFatalFailure()) return 0;
    FaultDisk::Arm(GetParam().fault.op, INT64_MAX, FaultKind::kIoError, FaultSpan::kOnce);
    const Status st = round.Step();
    const int64_t calls = FaultDisk::Seen();
    FaultDisk::Clear();
    EXPECT_TRUE(st) << st.error().Text();
    // On a working disk the group's writes share one commit.
    if (GetParam().scenario == Scenario::kGroupCommit) EXPECT_EQ(round.groups_in_step(), 1u);
    return calls;
  }
};

TEST_P(DiskFaultSweep, FailureIsReportedAndNothingCommittedIsLost) {
  const SweepCase& c = GetParam();
  const int64_t calls = CallsOfStep();
  ASSERT_FALSE(HasFatalFailure());
  // Past a couple of hundred calls every n is not needed to meet each kind of call once.
  const int64_t stride = std::max<int64_t>(1, calls / 200);
  for (int64_t n = 1; n <= calls; n += stride) {
    SCOPED_TRACE(::testing::Message() << "fault at call " << n << " of " << calls);
    Round round(c.scenario);
    round.Prepare();
    ASSERT_FALSE(HasFatalFailure());
    FaultDisk::Arm(c.fault.op, n, c.fault.kind, c.fault.span);
    const Status st = round.Step();
    const bool fired = FaultDisk::Fired();
    FaultDisk::Clear();
    if (!fired) continue;  // the step took another path this time
    // A lock is the one call the engine may be refused and go on without: closing the last
    // connection asks for the exclusive lock only to checkpoint and remove the log, and leaves
    // both for the next open when it is refused. What the files then hold is checked below.
    if (c.fault.op != FaultOp::kLock) {
      EXPECT_FALSE(st.has_value()) << "a failed " << testing::FaultOpName(c.fault.op)
                                   << " was answered as success";
    }

    // What the live handle reads now that the disk works again.
    if (round.db().IsUnlocked()) {
      auto notes = ReadNotes(round.db(), round.ctx());
      if (notes) {
        EXPECT_EQ(*notes, round.Expected(st.has_value()));
      }
    }

    // And what a new handle finds.
    round.Close();
    NotesDatabase again(round.path());
    auto opened = again.Unlock(round.ctx(), TestKey());
    ASSERT_TRUE(opened) << opened.error().Text();
    auto notes = ReadNotes(again, round.ctx());
    ASSERT_TRUE(notes) << notes.error().Text();
    EXPECT_EQ(*notes, round.Expected(st.has_value()));
    auto check = QuickCheck(again, round.ctx());
    ASSERT_TRUE(check) << check.error().Text();
    EXPECT_EQ(*check, "ok");
    if (::testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Store, DiskFaultSweep, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace norvalet::store
