/*
 * Runs view sync between two devices of one account, checking what each queues, applies and
 * fetches. Rows are written straight into a device's store with SQL, a call on its Attachments
 * follows, and the result is read back from the store, the control outbox and the drained change
 * notices. The first three tests carry receipts from outbox to receiver by hand or call the apply
 * step directly, so no connection is needed. The fourth uses an account with one device, and the
 * last connects both devices and waits for their background work.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/e2ee/ids.h"
#include "core/session/attachments.h"
#include "core/session/connection.h"
#include "core/session/errors.h"
#include "core/session/receive.h"
#include "core/session/session_test_util.h"
#include "core/session/test_seams.h"
#include "core/wire/header.h"
#include "testing/support/wait.h"

namespace norvalet::session {
namespace {

using testing::Device;
using testing::RandomID;
using testing::SessionEnv;
using testing::TestContext;

// A failed ASSERT here returns from this helper only; the calling test carries on. The writer
// lease is a local, so it is given up before the code under test needs to write.
template <class... A>
void Exec(Device& d, std::string_view sql, const A&... args) {
  auto lease = d.store->AcquireWriter(TestContext());
  ASSERT_TRUE(lease.has_value()) << lease.error().Text();
  auto st = (*lease)->Exec(sql, args...);
  ASSERT_TRUE(st.has_value()) << sql << ": " << st.error().Text();
}

// The blobs the device holds as viewed on another device.
std::set<ID16> RemoteViewed(Device& d) {
  std::set<ID16> out;
  auto read = d.store->Read(TestContext(), [&](store::SqlConnection& conn) -> Status {
    ASSIGN_OR_RETURN(store::Stmt s,
                     conn.Prepare("SELECT blobID FROM attachmentViewing WHERE remoteViewed = 1"));
    for (;;) {
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) return Ok();
      ID16 id{};
      const Bytes b = s.Blob(0).value_or(Bytes{});
      // The copy is bounded by both sizes, so a NULL or short blob leaves the rest of the ID zero
      // instead of reading past the end.
      std::copy_n(b.begin(), std::min(b.size(), id.size()), id.begin());
      out.insert(id);
    }
  });
  // EXPECT, since ASSERT needs a function returning void.
  EXPECT_TRUE(read) << read.error().Text();
  return out;
}

// Reading does not take receipts off the queue: they stay until RemoveControlOutbox, so a test can
// count them first and deliver them afterwards.
std::vector<store::Outbox> ControlOutbox(Device& d) {
  return d.store->outbox().PendingControlOutboxAfter(TestContext(), 0, ID16{}, 100).value();
}

// Draining consumes the notices, so each call counts only those since the previous one. Tests rely
// on that: a repeated receipt must give 0 right after the first gave 1.
int AttachmentChanges(Device& d) {
  int n = 0;
  for (const TableChange& c : d.DrainChanges()) n += c.table == "attachment";
  return n;
}

// Fixture with two devices on one account. Members are destroyed in reverse order, so env_
// outlives both devices made from it.
class ViewSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    alice2_ = env_.AddDevice(*alice_, "alice2");
  }

  // Hands every receipt that from has queued to to, as if the server had delivered it.
  void Deliver(Device& from, Device& to) {
    // The loop walks a list fetched beforehand, so removing rows inside it does not disturb it.
    for (const store::Outbox& o : ControlOutbox(from)) {
      to.client->receiver().ReceiveEnvelope(ctx_, ++env_id_, o.envelope);
      // Without the removal a later Deliver from the same device would hand over the old receipts
      // again.
      ASSERT_TRUE(from.store->outbox().RemoveControlOutbox(ctx_, o.msg_id));
    }
  }

  SessionEnv env_;
  Context ctx_ = TestContext(std::chrono::seconds(120));
  std::unique_ptr<Device> alice_;
  std::unique_ptr<Device> alice2_;
  // Raised before each use, so the first envelope gets 1001 and no number repeats within a test.
  int64_t env_id_ = 1000;
};

// With 250 views and a limit of 100 the announcing loop sends 100, 100 and 50, then finds nothing
// pending and stops: three receipts.
TEST_F(ViewSyncTest, PendingViewsGoOutAHundredAtATimeInAscendingOrder) {
  std::vector<ID16> blobs;
  for (int i = 0; i < 250; ++i) {
    blobs.push_back(RandomID());
    // Written directly because RecordAttachmentViewed would start a drain in the background, which
    // could send some views before all 250 are in.
    Exec(*alice_, "INSERT INTO attachmentViewing (blobID, localViewed, announced) VALUES (?, 1, 0)",
         blobs.back());
  }
  // The IDs are random, so sorting is what makes the slices at 100 and 200 match the batches.
  std::sort(blobs.begin(), blobs.end());

  alice_->client->attachments().DrainAttachmentViewSync();
  EXPECT_TRUE(alice_->store->attachments().PendingAttachmentViews(ctx_, 10)->empty());

  // Each receipt applied on its own shows which blobs it carried.
  const std::vector<store::Outbox> receipts = ControlOutbox(*alice_);
  ASSERT_EQ(receipts.size(), 3u);
  // A multiset compares the batches whatever order the outbox lists the receipts in.
  std::multiset<std::vector<ID16>> carried;
  std::set<ID16> before;
  for (const store::Outbox& o : receipts) {
    alice2_->client->receiver().ReceiveEnvelope(ctx_, ++env_id_, o.envelope);
    const std::set<ID16> after = RemoteViewed(*alice2_);
    std::vector<ID16> added;
    // What a receipt carried is the growth of alice2's remote set. Both sets are sorted, as
    // set_difference requires, and so is the result, like the expected slices.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    carried.insert(added);
    before = after;
  }
  const std::multiset<std::vector<ID16>> expected = {
      {blobs.begin(), blobs.begin() + 100},
      {blobs.begin() + 100, blobs.begin() + 200},
      {blobs.begin() + 200, blobs.end()},
  };
  EXPECT_TRUE(carried == expected);
}

// Each case takes a valid receipt from alice and breaks one rule, then passes it straight to the
// apply step on alice2, without the receiver.
TEST_F(ViewSyncTest, ReceiptsThatBreakARuleAreDroppedWithoutError) {
  const ID16 blob = RandomID();
  const ID16 self_conv = e2ee::ConversationID(alice_->user(), alice_->user());
  auto good_header = [&] {
    wire::Header h;
    h.Class = wire::kClassNormal;
    h.ConversationID = self_conv;
    // A fresh ID for each header, so that a drop is never due to the once-per-message rule.
    h.MessageID = RandomID();
    h.SenderUserID = alice_->user();
    h.SenderDeviceID = alice_->device();
    return h;
  };
  auto good_body = [&] {
    payload::Payload b;
    b.t = "receipt";
    b.viewed_blobs = std::vector<std::string>{HexEncode(blob)};
    return b;
  };
  // One more than the 100 a receipt may carry. All are valid and distinct, so only the count is
  // wrong.
  std::vector<std::string> many;
  for (int i = 0; i < 101; ++i) many.push_back(HexEncode(RandomID()));

  struct Case {
    std::string name;
    std::function<void(wire::Header&, payload::Payload&)> spoil;
  } cases[] = {
      {"101 IDs", [&](wire::Header&, payload::Payload& b) { b.viewed_blobs = many; }},
      {"a bad ID",
       [&](wire::Header&, payload::Payload& b) {
         // 32 characters, the right length for 16 bytes, so it fails on the digit "g" and not on
         // its length.
         b.viewed_blobs->push_back(std::string(31, 'a') + "g");
       }},
      {"a short ID",
       [&](wire::Header&, payload::Payload& b) { b.viewed_blobs->push_back("abcd"); }},
      {"a repeat",
       [&](wire::Header&, payload::Payload& b) { b.viewed_blobs->push_back(HexEncode(blob)); }},
      {"no IDs", [&](wire::Header&, payload::Payload& b) { b.viewed_blobs->clear(); }},
      {"both forms", [&](wire::Header&, payload::Payload& b) { b.request_viewed = true; }},
      {"another user", [&](wire::Header& h, payload::Payload&) { h.SenderUserID = RandomID(); }},
      {"this device",
       [&](wire::Header& h, payload::Payload&) { h.SenderDeviceID = alice2_->device(); }},
      {"a device not in the directory",
       [&](wire::Header& h, payload::Payload&) { h.SenderDeviceID = RandomID(); }},
      {"another conversation",
       [&](wire::Header& h, payload::Payload&) { h.ConversationID = RandomID(); }},
      {"class 1", [&](wire::Header& h, payload::Payload&) { h.Class = wire::kClassTransient; }},
      {"a group extension",
       [&](wire::Header& h, payload::Payload&) {
         // The value must be non-empty, as HasGroupExtension ignores an extension without one.
         h.Ext.push_back(wire::TLV{.Type = wire::kExtGroupEpoch, .Value = {0, 0, 0, 1}});
       }},
      {"upTo", [&](wire::Header&, payload::Payload& b) { b.up_to = "018c2b3a"; }},
  };
  Attachments& a = alice2_->client->attachments();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::Header h = good_header();
    payload::Payload b = good_body();
    c.spoil(h, b);
    // A refused receipt still returns Ok, so only the two checks below tell it from an applied
    // one.
    EXPECT_TRUE(a.ApplyAttachmentViewSync(ctx_, h, b));
    EXPECT_TRUE(RemoteViewed(*alice2_).empty());
    EXPECT_EQ(AttachmentChanges(*alice2_), 0);
  }

  // The same receipt unspoilt is applied, once however often it comes.
  const wire::Header h = good_header();
  const payload::Payload b = good_body();
  // Both rounds use the same header and so the same message ID; the second finds it already
  // applied and returns before notifying.
  for (int delivery = 0; delivery < 2; ++delivery) {
    SCOPED_TRACE(delivery);
    EXPECT_TRUE(a.ApplyAttachmentViewSync(ctx_, h, b));
    EXPECT_EQ(RemoteViewed(*alice2_), std::set<ID16>{blob});
    EXPECT_EQ(AttachmentChanges(*alice2_), delivery == 0 ? 1 : 0);
  }
  // An upper-case ID names the same blob and counts as a repeat of it.
  wire::Header h2 = good_header();
  payload::Payload mixed = good_body();
  std::string upper = HexEncode(blob);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  mixed.viewed_blobs->push_back(upper);
  EXPECT_TRUE(a.ApplyAttachmentViewSync(ctx_, h2, mixed));
  // The blob is already in alice2's remote set from the receipt above, so the missing change
  // notice is what shows the drop.
  EXPECT_EQ(AttachmentChanges(*alice2_), 0);

  // The identity check comes before any look at the header, so alice's receipt will do for a
  // device without an account.
  auto bare = env_.NewDevice("bare");
  EXPECT_TRUE(bare->client->attachments().ApplyAttachmentViewSync(ctx_, h, b).error().Is(
      kErrNoIdentity));
}

TEST_F(ViewSyncTest, ASnapshotRequestMakesTheOtherDeviceAnnounceAgain) {
  // Alice once announced a local view and learnt of a remote one; both are announced already.
  const ID16 opened_here = RandomID();
  const ID16 opened_elsewhere = RandomID();
  // With announced = 1 an ordinary drain would skip both rows, so anything alice sends below is
  // due to the request.
  Exec(*alice_, "INSERT INTO attachmentViewing (blobID, localViewed, announced) VALUES (?, 1, 1)",
       opened_here);
  Exec(*alice_, "INSERT INTO attachmentViewing (blobID, remoteViewed, announced) VALUES (?, 1, 1)",
       opened_elsewhere);

  ASSERT_TRUE(alice2_->client->attachments().RequestAttachmentViewSnapshot(ctx_));
  ASSERT_EQ(ControlOutbox(*alice2_).size(), 1u);
  Deliver(*alice2_, *alice_);
  // The answer is a task of its own.
  TaskSeam::AwaitTasks(*alice_->client);
  // Both views fit in one receipt, and sending it marks them announced again, which empties the
  // pending list.
  ASSERT_EQ(ControlOutbox(*alice_).size(), 1u);
  EXPECT_TRUE(alice_->store->attachments().PendingAttachmentViews(ctx_, 10)->empty());
  Deliver(*alice_, *alice2_);
  // Both arrive as remote views: the receipt does not say which of them alice opened herself.
  EXPECT_EQ(RemoteViewed(*alice2_), (std::set<ID16>{opened_here, opened_elsewhere}));
}

TEST_F(ViewSyncTest, OnlyAReadyFileWithAPathCountsAsViewed) {
  // A single-device account: nothing is sent, so a recorded view stays pending.
  auto bob = env_.NewAccount("bob");
  const ID16 conv = RandomID();
  const ID16 msg = RandomID();
  Exec(*bob, "INSERT INTO conversation (convID, kind, lastActivityAt) VALUES (?, 0, 0)", conv);
  Exec(*bob,
       "INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, sentAt, receivedAt, "
       "kind, state, outgoing) VALUES (?, ?, ?, ?, 0, 0, 'file', 1, 0)",
       msg, conv, RandomID(), RandomID());
  struct Case {
    std::string name;
    int state;
    std::optional<std::string> local_path;
    bool recorded;
  } cases[] = {
      {"ready with a path", 2, "/tmp/x", true},
      {"ready without a path", 2, std::nullopt, false},
      {"ready with an empty path", 2, "", false},
      {"not downloaded", 0, "/tmp/x", false},
      {"failed", 3, "/tmp/x", false},
  };
  Attachments& a = bob->client->attachments();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new blob per case, so the view left pending by the first case cannot count for a later
    // one.
    const ID16 blob = RandomID();
    Exec(*bob,
         "INSERT INTO attachment (blobID, msgID, convID, size, chunks, chunkSize, state, "
         "localPath, updatedAt) VALUES (?, ?, ?, 1, 1, 1, ?, ?, 0)",
         blob, msg, conv, static_cast<int64_t>(c.state), c.local_path);
    // Succeeds whether or not a view is recorded, so the pending list has to be read.
    ASSERT_TRUE(a.RecordAttachmentViewed(ctx_, blob));
    const std::vector<ID16> pending = bob->store->attachments().PendingAttachmentViews(ctx_, 10).value();
    EXPECT_EQ(std::count(pending.begin(), pending.end(), blob), c.recorded ? 1 : 0);
  }
  ASSERT_TRUE(a.RecordAttachmentViewed(ctx_, RandomID()));  // no row at all

  // Alone on the account: no receipt goes anywhere and nothing fails.
  TaskSeam::AwaitTasks(*bob->client);
  a.DrainAttachmentViewSync();
  ASSERT_TRUE(a.RequestAttachmentViewSnapshot(ctx_));
  EXPECT_TRUE(ControlOutbox(*bob).empty());
  // Of the five cases and the unknown blob, only the first was recorded.
  EXPECT_EQ(bob->store->attachments().PendingAttachmentViews(ctx_, 10)->size(), 1u);
}

TEST_F(ViewSyncTest, AViewOnOneDeviceFetchesTheFileOnTheOtherOverTheServer) {
  // Both devices hold the row of one received 2 MiB PDF: too large to come by itself. Alice has
  // opened hers; alice2's fetches are noted and leave the row ready.
  const ID16 conv = RandomID();
  const ID16 msg = RandomID();
  const ID16 blob = RandomID();
  // Both devices need the same blob ID, since a receipt names blobs by ID alone.
  for (Device* d : {alice_.get(), alice2_.get()}) {
    Exec(*d, "INSERT INTO conversation (convID, kind, lastActivityAt) VALUES (?, 0, 0)", conv);
    Exec(*d,
         "INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, sentAt, receivedAt, "
         "kind, state, outgoing) VALUES (?, ?, ?, ?, 0, 0, 'file', 1, 0)",
         msg, conv, RandomID(), RandomID());
    Exec(*d,
         "INSERT INTO attachment (blobID, msgID, convID, mime, size, chunks, chunkSize, state, "
         "updatedAt) VALUES (?, ?, ?, 'application/pdf', 2097152, 2, 1048576, 0, 0)",
         blob, msg, conv);
  }
  // Without the ready state and a path, RecordAttachmentViewed would record nothing and no receipt
  // would go out.
  ASSERT_TRUE(alice_->store->attachments().SetAttachmentState(
      ctx_, blob, store::AttachmentState::kReady, "/tmp/report.pdf", std::nullopt));
  // Guards fetched, which alice2's background work appends to while the test polls it.
  std::mutex mu;
  std::vector<ID16> fetched;
  TieringSeam::SetFetches(
      *alice2_->client,
      [&](const Context& ctx, const ID16& got) -> Status {
        {
          std::lock_guard lock(mu);
          fetched.push_back(got);
        }
        return alice2_->store->attachments().SetAttachmentState(
            ctx, got, store::AttachmentState::kReady, "/tmp/x", std::nullopt);
      },
      nullptr);
  auto fetched_now = [&] {
    std::lock_guard lock(mu);
    return fetched;
  };
  auto seen = [&](Device& d) {
    auto lease = d.store->AcquireWriter(TestContext());
    return (*lease)->QueryText("SELECT count(*) FROM attachmentViewSeen").value().value_or("");
  };

  ASSERT_TRUE(alice_->client->connection().Connect(ctx_));
  ASSERT_TRUE(alice2_->client->connection().Connect(ctx_));
  // alice2's connect asks alice for a snapshot; alice2 knows nothing yet, so it is the only
  // receipt alice can get before her view goes out.
  ASSERT_TRUE(testsupport::Eventually([&] { return seen(*alice_) == "1"; }));
  ASSERT_TRUE(alice_->client->attachments().RecordAttachmentViewed(ctx_, blob));
  ASSERT_TRUE(testsupport::Eventually([&] { return fetched_now() == std::vector<ID16>{blob}; }));
  // Needs no wait: the view is stored before the tiering that fetches the file is started.
  EXPECT_EQ(RemoteViewed(*alice2_), std::set<ID16>{blob});

  // A view alice knows of and has announced goes out again only when a device asks for it: on
  // alice2's next connect.
  const ID16 announced_before = RandomID();
  Exec(*alice_, "INSERT INTO attachmentViewing (blobID, localViewed, announced) VALUES (?, 1, 1)",
       announced_before);
  alice2_->client->connection().Disconnect();
  ASSERT_TRUE(alice2_->client->connection().Connect(ctx_));
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return RemoteViewed(*alice2_) == std::set<ID16>{blob, announced_before}; }));
  // The repeated snapshot brings no second fetch: blob is already ready on alice2, and
  // announced_before has no attachment row there.
  EXPECT_EQ(fetched_now().size(), 1u);
}

}  // namespace
}  // namespace norvalet::session
