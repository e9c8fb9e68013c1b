/*
 * Exercises staging, discarding and committing of profile images against a real store, reading the
 * row back after the operations to see what they left. The helpers build images from one letter
 * and a change time, and a counting file step shows how often a commit ran the caller's step and
 * its undo. Further cases force failures with a trigger, a rollback from a neighbouring write and
 * a locked store. In several tests the cases run one after another on the same row, so their order
 * matters.
 */
#include "core/store/profile_assets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/store/store_test_util.h"
#include "testing/support/wait.h"

namespace norvalet::store {
namespace {

using ::testing::HasSubstr;

const ID16 kUser = [] {
  ID16 id;
  id.fill(0x42);
  return id;
}();

// Sixteen bytes of the given letter. Blob(0) is sixteen zero bytes and not an empty blob, so cases
// without a blob must compare with Bytes().
Bytes Blob(char c) { return Bytes(16, static_cast<uint8_t>(c)); }
Bytes Descriptor(char c) { return ToBytes(std::string(R"({"blobId":")") + c + R"("})"); }

// An image of blob c changed at `at`, as the profile service hands it to the store.
ProfileAsset Image(char c, int64_t at, std::string kind = "avatar") {
  ProfileAsset a;
  a.user_id = kUser;
  a.kind = std::move(kind);
  // With c 0 this is a cleared image: it has a change time but no blob, descriptor or path.
  if (c) {
    a.blob_id = Blob(c);
    a.descriptor = Descriptor(c);
    a.local_path = std::string("/profiles/") + c + ".jpg";
  }
  a.changed_at = at;
  // Kept apart from the change time, so a mix-up of the two columns shows: an image changed at 200
  // is updated at 205.
  a.updated_at = at + 5;
  return a;
}

// Two separate kinds, so a test can tell by Is whether the step or its undo failed.
inline const ErrorKind kErrFileStep{"test: file step failed"};
inline const ErrorKind kErrUndo{"test: undo failed"};

// A write step that counts its calls and its undos.
struct FileStep {
  int calls = 0;
  int undos = 0;
  bool fail = false;
  bool undo_fails = false;

  // The step and its undo both point back to this object, so it must outlive the commit that uses
  // them.
  ProfileWriteStep Step() {
    return [this] {
      ++calls;
      ProfileWriteOutcome out;
      // Set even when the step is about to fail, because the store has to run the undo in that
      // case as well.
      out.undo = [this]() -> Status {
        // Counted before the possible failure, so a failing undo still shows as run.
        ++undos;
        if (undo_fails) return Fail(kErrUndo);
        return Ok();
      };
      if (fail) out.status = Fail(kErrFileStep);
      return out;
    };
  }
};

class ProfileAssetsTest : public testing::StoreTest {
 protected:
  std::optional<ProfileAsset> Get(std::string_view kind = "avatar") {
    auto got = store().profile_assets().ProfileAsset(ctx_, kUser, kind);
    EXPECT_TRUE(got.has_value()) << got.error().Text();
    // An error has already failed the test above; the empty result only lets it go on to the end.
    return got ? *got : std::nullopt;
  }

  ProfileCommit Commit(const ProfileAsset& a, bool retire = true, FileStep* step = nullptr) {
    auto got = store().profile_assets().CommitProfileAsset(
        ctx_, a, retire, step ? step->Step() : ProfileWriteStep());
    EXPECT_TRUE(got.has_value()) << got.error().Text();
    return got ? *got : ProfileCommit{};
  }

  bool Stage(const ProfileAsset& a) {
    auto got = store().profile_assets().StageProfileAsset(ctx_, a);
    EXPECT_TRUE(got.has_value()) << got.error().Text();
    return got.value_or(false);
  }

  std::optional<std::string> QueryText(const std::string& sql) {
    // Reads through the store and not through the table's methods, so asking about the columns
    // does not itself add them.
    auto v = store().Read(ctx_, [&](SqlConnection& conn) { return conn.QueryText(sql); });
    EXPECT_TRUE(v.has_value()) << v.error().Text();
    return v ? *v : std::nullopt;
  }

  bool HasPendingColumns() {
    // Three columns are expected: pendingBlobID, pendingDescriptor and pendingChangedAt. The count
    // arrives as text.
    return QueryText(
               "SELECT count(*) FROM pragma_table_info('profileAsset') "
               "WHERE name LIKE 'pending%'") == "3";
  }
};

TEST_F(ProfileAssetsTest, FirstReadAddsTheStagingColumns) {
  // A fresh store has no staging columns yet; without this check the test could not show that the
  // read added them.
  ASSERT_FALSE(HasPendingColumns());
  EXPECT_EQ(Get(), std::nullopt);
  EXPECT_TRUE(HasPendingColumns());
  EXPECT_EQ(
      QueryText("SELECT count(*) FROM schema_migrations WHERE version = 'v16-profile-pending'"),
      "1");
  // Applied once: later calls find the key and run nothing.
  auto again = store().profile_assets().PrepareProfileAssets(ctx_);
  ASSERT_TRUE(again.has_value()) << again.error().Text();
}

TEST_F(ProfileAssetsTest, StagingOnlyTakesNewerChanges) {
  ASSERT_TRUE(Stage(Image('B', 200)));
  auto staged = Get();
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(staged->user_id, kUser);
  EXPECT_EQ(staged->kind, "avatar");
  // The row was created by staging alone, so the current side still holds its defaults and only
  // the pending side is filled.
  EXPECT_TRUE(staged->blob_id.empty());
  EXPECT_TRUE(staged->descriptor.empty());
  EXPECT_EQ(staged->changed_at, 0);
  EXPECT_EQ(staged->local_path, std::nullopt);
  EXPECT_EQ(staged->updated_at, 0);
  EXPECT_EQ(staged->pending_blob_id, Blob('B'));
  EXPECT_EQ(staged->pending_descriptor, Descriptor('B'));
  EXPECT_EQ(staged->pending_changed_at, 200);

  EXPECT_FALSE(Stage(Image('C', 200)));  // not later than the staged one
  // Refused although it is newer than the current time 0: an image must beat the staged time as
  // well.
  EXPECT_FALSE(Stage(Image('C', 150)));
  EXPECT_EQ(Get()->pending_blob_id, Blob('B'));
  EXPECT_TRUE(Stage(Image('C', 300)));
  EXPECT_EQ(Get()->pending_blob_id, Blob('C'));

  // Moves the current time to 300 and clears the staged image, so from here only the comparison
  // with the current time can refuse.
  ASSERT_TRUE(Commit(Image('C', 300)).committed);
  EXPECT_FALSE(Stage(Image('D', 300)));  // equal to the current change
  EXPECT_EQ(Get()->pending_changed_at, 0);
  EXPECT_TRUE(Stage(Image('D', 301)));
}

TEST_F(ProfileAssetsTest, DiscardOnlyClearsTheImageTheCallerFetched) {
  ASSERT_TRUE(Stage(Image('B', 200)));
  struct Case {
    // The first three differ from the staged image in time, blob and kind, one each. The matching
    // one must come last, because it clears the image that the others need to find untouched.
    ProfileAsset given;
    bool clears;
  } cases[] = {
      {Image('B', 201), false},
      {Image('C', 200), false},
      {Image('B', 200, "cover"), false},
      {Image('B', 200), true},
  };
  for (const Case& c : cases) {
    // A discard that matches nothing also succeeds, so the row has to be read to see the
    // difference.
    ASSERT_TRUE(store().profile_assets().DiscardPendingProfile(ctx_, c.given).has_value());
    auto row = Get();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->pending_changed_at, c.clears ? 0 : 200);
    EXPECT_EQ(row->pending_blob_id.empty(), c.clears);
    EXPECT_EQ(row->pending_descriptor.empty(), c.clears);
  }

  // A staged clearing has no blob; discarding it must still work.
  ASSERT_TRUE(Stage(Image(0, 400)));
  // The given blob is empty while the column holds NULL; a plain comparison with NULL would never
  // match.
  ASSERT_TRUE(store().profile_assets().DiscardPendingProfile(ctx_, Image(0, 400)).has_value());
  EXPECT_EQ(Get()->pending_changed_at, 0);
}

TEST_F(ProfileAssetsTest, CommitMakesTheImageCurrentAndClearsTheStaged) {
  ASSERT_TRUE(Stage(Image('B', 200)));
  FileStep step;
  // The staged-only row exists, so its retired blob (none) is taken over, not the given one.
  ProfileAsset b = Image('B', 200);
  b.retired_blob_id = Blob('A');
  ProfileCommit c = Commit(b, true, &step);
  EXPECT_TRUE(c.committed);
  // The row had no current blob before, so nothing is left over for the caller to delete.
  EXPECT_TRUE(c.dropped_blob_id.empty());
  EXPECT_EQ(step.calls, 1);
  EXPECT_EQ(step.undos, 0);

  auto row = Get();
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->blob_id, Blob('B'));
  EXPECT_EQ(row->descriptor, Descriptor('B'));
  EXPECT_EQ(row->changed_at, 200);
  EXPECT_EQ(row->local_path, "/profiles/B.jpg");
  EXPECT_EQ(row->updated_at, 205);
  EXPECT_TRUE(row->retired_blob_id.empty());
  EXPECT_TRUE(row->pending_blob_id.empty());
  EXPECT_TRUE(row->pending_descriptor.empty());
  EXPECT_EQ(row->pending_changed_at, 0);
}

TEST_F(ProfileAssetsTest, StaleCommitsWriteNothing) {
  // The cases share this row. B at 200 stays current through the first four, and the image staged
  // at 300 in the fourth is still there for the fifth, which commits at exactly that time.
  ASSERT_TRUE(Commit(Image('B', 200)).committed);
  struct Case {
    const char* name;
    ProfileAsset given;
    int64_t staged_at;  // 0: nothing staged
    bool committed;
  } cases[] = {
      {"older", Image('C', 199), 0, false},
      {"same time, other blob", Image('C', 200), 0, false},
      {"same time, same blob", Image('B', 200), 0, true},
      {"newer one staged", Image('C', 250), 300, false},
      {"the staged one", Image('C', 300), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.staged_at) {
      ASSERT_TRUE(Stage(Image('S', c.staged_at)));
    }
    const ProfileAsset before = *Get();
    FileStep step;
    ProfileCommit got = Commit(c.given, true, &step);
    EXPECT_EQ(got.committed, c.committed);
    // A stale commit must be turned away before the file step, or it would touch files for an
    // image that never becomes current.
    EXPECT_EQ(step.calls, c.committed ? 1 : 0);
    EXPECT_EQ(step.undos, 0);
    const ProfileAsset after = *Get();
    if (!c.committed) {
      EXPECT_EQ(after.blob_id, before.blob_id);
      EXPECT_EQ(after.changed_at, before.changed_at);
      EXPECT_EQ(after.pending_changed_at, before.pending_changed_at);
    } else {
      EXPECT_EQ(after.blob_id, c.given.blob_id);
      EXPECT_EQ(after.pending_changed_at, 0);
    }
  }
}

TEST_F(ProfileAssetsTest, RetiringAnswersTheBlobNoRowNeedsAnyMore) {
  struct Case {
    const char* name;
    char next;
    bool retire;
    char want_dropped;  // 0: nothing
    char want_retired;
  } cases[] = {
      {"new blob", 'C', true, 'A', 'B'},
      {"same blob", 'B', true, 0, 'A'},
      {"no retire flag", 'C', false, 0, 'A'},
      // Going back to the retired image keeps it: it is current again.
      {"back to the retired blob", 'A', true, 0, 'B'},
      {"cleared image", 0, true, 'A', 'B'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the delete, the image left at 200 by the case before would make the commit of B at
    // 100 stale.
    ASSERT_TRUE(
        store()
            .Write(ctx_, [](SqlConnection& conn) { return conn.Exec("DELETE FROM profileAsset"); })
            .has_value());
    ProfileAsset b = Image('B', 100);
    b.retired_blob_id = Blob('A');  // a new row takes the given retired blob
    ASSERT_TRUE(Commit(b).committed);
    ASSERT_EQ(Get()->retired_blob_id, Blob('A'));

    ProfileCommit got = Commit(Image(c.next, 200), c.retire);
    // Dropping is separate from committing: the commit succeeds in every case, even where no blob
    // is dropped.
    EXPECT_TRUE(got.committed);
    EXPECT_EQ(got.dropped_blob_id, c.want_dropped ? Blob(c.want_dropped) : Bytes());
    auto row = Get();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->retired_blob_id, Blob(c.want_retired));
    EXPECT_EQ(row->blob_id, c.next ? Blob(c.next) : Bytes());
    // Image gives the path for the letter; its change time 0 plays no part here.
    EXPECT_EQ(row->local_path, c.next ? Image(c.next, 0).local_path : std::nullopt);
  }
}

TEST_F(ProfileAssetsTest, FailedWriteStepLeavesTheRowAndRunsItsUndo) {
  ASSERT_TRUE(Commit(Image('B', 100)).committed);
  FileStep step;
  step.fail = true;
  auto got = store().profile_assets().CommitProfileAsset(ctx_, Image('C', 200), true, step.Step());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(kErrFileStep));
  EXPECT_EQ(step.calls, 1);
  // The step reported a failure itself, yet its undo runs, and only once.
  EXPECT_EQ(step.undos, 1);
  EXPECT_EQ(Get()->blob_id, Blob('B'));
}

TEST_F(ProfileAssetsTest, DatabaseFailureAfterTheWriteStepUndoesIt) {
  // The row must exist before the trigger does: the trigger refuses updates, so the next commit
  // has to take the update path of the upsert to fail after its file step.
  ASSERT_TRUE(Commit(Image('B', 100)).committed);
  ASSERT_TRUE(store()
                  .Write(ctx_,
                         [](SqlConnection& conn) {
                           return conn.ExecScript(
                               "CREATE TRIGGER refuse BEFORE UPDATE ON profileAsset "
                               "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
                         })
                  .has_value());
  for (bool undo_fails : {false, true}) {
    SCOPED_TRACE(undo_fails);
    FileStep step;
    step.undo_fails = undo_fails;
    auto got =
        store().profile_assets().CommitProfileAsset(ctx_, Image('C', 200), true, step.Step());
    ASSERT_FALSE(got.has_value());
    // The database error must remain readable in both rounds; when the undo fails too, its error
    // is joined to it and does not replace it.
    EXPECT_THAT(got.error().Text(), HasSubstr("refused by test"));
    EXPECT_EQ(got.error().Is(kErrUndo), undo_fails);
    EXPECT_EQ(step.calls, 1);
    EXPECT_EQ(step.undos, 1);
    EXPECT_EQ(Get()->blob_id, Blob('B'));
  }
}

// A neighbour in the commit's group ends the shared transaction, so the commit is written
// again: the file step of its first run is undone before it runs once more, and the image ends
// up current once.
TEST_F(ProfileAssetsTest, ACommitWrittenAgainUndoesItsFirstFileStepFirst) {
  ASSERT_TRUE(Commit(Image('B', 100)).committed);
  FileStep step;
  Result<ProfileCommit> got = ProfileCommit{};
  Status ender = Ok();
  {
    // Holds the writer so that both writes below queue up and end in one group.
    testing::HeldWriter held(store());
    std::thread commit([&] {
      got = store().profile_assets().CommitProfileAsset(ctx_, Image('C', 200), true, step.Step());
    });
    // Waiting for the first to be queued fixes the order: the commit runs first, and the rollback
    // then takes its row away.
    ASSERT_TRUE(testsupport::Eventually([&] { return store().commit_group().queued() == 1; }));
    std::thread ending([&] {
      ender = store().WriteTransaction(
          ctx_, [](SqlConnection& c) -> Status { return c.ExecScript("ROLLBACK"); });
    });
    ASSERT_TRUE(testsupport::Eventually([&] { return store().commit_group().queued() == 2; }));
    EXPECT_TRUE(held.Join());
    commit.join();
    ending.join();
  }
  // The write that ended the shared transaction is answered with a failure, while its neighbour
  // still succeeds.
  EXPECT_FALSE(ender);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_TRUE(got->committed);
  // Two calls and one undo leave exactly one file step standing, the one that belongs to the row
  // now stored.
  EXPECT_EQ(step.calls, 2);
  EXPECT_EQ(step.undos, 1);
  EXPECT_EQ(Get()->blob_id, Blob('C'));
}

TEST_F(ProfileAssetsTest, ListNewestChangeFirstAndRefuseBadUserIDs) {
  // Committed oldest first, so the expected order cannot come from the order of insertion.
  ASSERT_TRUE(Commit(Image('B', 100, "avatar")).committed);
  ASSERT_TRUE(Commit(Image('C', 300, "cover")).committed);
  auto all = store().profile_assets().ProfileAssets(ctx_);
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].kind, "cover");
  EXPECT_EQ((*all)[1].kind, "avatar");

  ASSERT_TRUE(store()
                  .Write(ctx_,
                         [](SqlConnection& conn) {
                           // Fifteen bytes, one short of a user ID, written with plain SQL because
                           // the table's own methods take an ID16.
                           return conn.ExecScript(
                               "INSERT INTO profileAsset (userID, kind, changedAt) "
                               "VALUES (randomblob(15), 'avatar', 1)");
                         })
                  .has_value());
  all = store().profile_assets().ProfileAssets(ctx_);
  // One bad row refuses the whole list, although the two good rows are still there.
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().Text(), "资料图用户 ID 长度无效");
}

TEST_F(ProfileAssetsTest, LockedStoreRefuses) {
  ASSERT_TRUE(store().Lock().has_value());
  auto read = store().profile_assets().ProfileAsset(ctx_, kUser, "avatar");
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().Is(kErrLocked));
  FileStep step;
  auto commit = store().profile_assets().CommitProfileAsset(ctx_, Image('B', 1), true, step.Step());
  ASSERT_FALSE(commit.has_value());
  EXPECT_TRUE(commit.error().Is(kErrLocked));
  // The refusal comes before the file step, so no file is touched and there is nothing to undo.
  EXPECT_EQ(step.calls, 0);
}

}  // namespace
}  // namespace norvalet::store
