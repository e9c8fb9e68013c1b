/*
 * Exercises the send path from a request to stored rows, sealed envelopes and frames, using real
 * clients against a test server. Offline tests read the message row and outbox entry back, then
 * open the envelope with each recipient's own keys, so the store and the sealing are checked
 * together. Connected tests install a connection through ConnectionSeam, or let the session
 * connect itself, and compare the frames the server logged with what was queued. The pacing tests
 * hold the io thread so that a connection's queue stays full, and drive the waits with a fake
 * clock. Changes and events pile up from setup onward, so tests drain them before the step whose
 * notifications they check.
 */
#include "core/session/send.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/derive.h"
#include "core/e2ee/ids.h"
#include "core/e2ee/seal.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/session_test_util.h"
#include "core/session/test_seams.h"
#include "core/transport/io_thread.h"
#include "core/transport/websocket.h"
#include "core/transport/websocket_test_util.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"
#include "testing/support/wait.h"

namespace norvalet::session {

namespace {

using namespace std::chrono_literals;
using testing::ConnectedAs;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

// Log records of one test, kept while it runs.
class CapturedLog {
 public:
  // The sink captures a raw pointer to this object, so the destructor replaces it with an empty
  // one while lines_ and mu_ still exist. The lock lets a line arrive on one thread while the test
  // searches on another.
  CapturedLog() {
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~CapturedLog() { log::SetSink({}); }
  bool Contains(std::string_view text) {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The header and the decrypted body together, so that a test can compare what travels in the clear
// with what was sealed.
struct SentEnvelope {
  wire::Header header;
  payload::Payload body;
};

// What one recipient device reads out of an envelope that sender sealed.
SentEnvelope OpenSent(ByteView envelope, const Identity& recipient, const Identity& sender) {
  // Goes through a recipient's steps in order: parse, check the signature, find its own wrap,
  // unwrap the message key, open the body. The checks are EXPECT because gtest's ASSERT macros
  // cannot be used in a function that returns a value.
  auto env = wire::ParseEnvelope(envelope);
  EXPECT_TRUE(env.has_value());
  auto header = wire::ParseHeader(env->Hdr);
  EXPECT_TRUE(header.has_value());
  // The signature is checked over the header and ciphertext as raw bytes. The wraps are not passed
  // in, so this check says nothing about them; each wrap is tested by unwrapping it.
  EXPECT_TRUE(e2ee::VerifyEnvelope(sender.IKSig.pub, env->Hdr, env->Ct, env->Sig));
  for (const wire::Wrap& w : env->Wraps) {
    if (w.DeviceID != recipient.DeviceID) continue;
    // Unwrapping needs the recipient's SPK private key together with the ephemeral key from the
    // header and the sender's IKDh key. The raw header, SPKID and device ID go in as well, so a
    // wrap made for another device or another header is expected not to yield the key.
    auto mk = e2ee::UnwrapMK(recipient.SPK.priv, header->SenderEphPub, sender.IKDh.pub, env->Hdr,
                             recipient.SPKID, recipient.DeviceID, w.Bytes);
    EXPECT_TRUE(mk.has_value());
    auto body = e2ee::OpenBody(env->Hdr, env->Ct, *mk);
    EXPECT_TRUE(body.has_value());
    auto parsed = payload::Parse(*body);
    EXPECT_TRUE(parsed.has_value());
    return SentEnvelope{std::move(*header), std::move(*parsed)};
  }
  // Reached when no wrap names the recipient's device. The failure is recorded and an empty result
  // returned, so the caller's comparisons fail too instead of the test ending here.
  ADD_FAILURE() << "no wrap for the recipient";
  return {};
}

// The push preview, opened the way the push service's recipient would.
nlohmann::json OpenPush(ByteView header, ByteView push, ByteView mk) {
  // Key and nonce both come from the message key, the push label and the header, and the header is
  // passed to the open call again. A preview therefore has to be opened with exactly the header
  // bytes it was built with.
  const e2ee::KeyNonce kn = e2ee::Derive44(mk, AsBytes(e2ee::kPushLabel), header);
  auto plain = crypto::AeadOpen(kn.key, kn.nonce, push, header);
  EXPECT_TRUE(plain.has_value());
  return nlohmann::json::parse(ToString(*plain));
}

// Keeps the order of the wraps in the envelope. Callers compare the result with a list, so a test
// using it checks order and repeats as well as membership.
std::vector<ID16> WrapDevices(ByteView envelope) {
  std::vector<ID16> ids;
  auto env = wire::ParseEnvelope(envelope);
  EXPECT_TRUE(env.has_value());
  if (env) {
    for (const auto& w : env->Wraps) ids.push_back(w.DeviceID);
  }
  return ids;
}

std::vector<ID16> DeviceIDs(const std::vector<VerifiedDevice>& devices) {
  std::vector<ID16> ids;
  for (const auto& d : devices) ids.push_back(d.DeviceID);
  return ids;
}

// Compares the whole change, so a "message" change with an empty second field is a different
// change from one that carries a conversation's hex ID. Tests rely on this to tell the two apart.
bool HasChange(const std::vector<TableChange>& changes, const TableChange& want) {
  return std::find(changes.begin(), changes.end(), want) != changes.end();
}

// The envelopes a device handed to the server, in order.
std::vector<Bytes> SentEnvelopes(const std::vector<testserver::LoggedFrame>& frames,
                                 const ID16& device) {
  // The log holds frames of more than one device and type. A send frame is one type byte followed
  // by the envelope, so dropping the first byte gives bytes that compare directly with an outbox
  // entry.
  std::vector<Bytes> out;
  for (const auto& f : frames) {
    if (f.device == device && !f.bytes.empty() && f.bytes[0] == wire::kFrameSend) {
      out.emplace_back(f.bytes.begin() + 1, f.bytes.end());
    }
  }
  return out;
}

// Makes devices with distinct IDs and real X25519 keys, so envelopes can be sealed for them. The
// index fills the first two ID bytes, high byte first: device 256 starts with 1, 0, while device 1
// starts with 0, 1. IDs stay distinct up to 65536 devices.
std::vector<VerifiedDevice> FakeDevices(size_t n) {
  std::vector<VerifiedDevice> out(n);
  for (size_t i = 0; i < n; ++i) {
    auto spk = crypto::GenerateX25519();
    out[i].DeviceID[0] = static_cast<uint8_t>(i >> 8);
    out[i].DeviceID[1] = static_cast<uint8_t>(i);
    // A fixed last byte keeps the ID of device 0 from being all zeros.
    out[i].DeviceID[15] = 0xee;
    out[i].SPKPub = spk->pub;
    out[i].SPKID = static_cast<uint32_t>(i);
  }
  return out;
}

TEST(KeepQuotePayload, KeepsTheBodyOnlyWhereItCarriesMore) {
  // 32 hex digits, which decode to the 16 bytes of a message ID. The bad quote below uses "abc",
  // which cannot fill an ID: its payload is still kept, but reply_to stays empty.
  const std::string mid = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string name;
    payload::Payload body;
    bool keeps_payload;
    std::optional<ID16> reply_to;
  };
  const std::vector<Case> cases = {
      {"plain text", {.t = "text", .b = "hi"}, false, std::nullopt},
      {"quote",
       {.t = "text", .b = "hi", .quote = payload::Quote{.mid = mid}},
       true,
       *HexDecodeFixed<16>(mid)},
      {"quote of a bad ID",
       {.t = "text", .quote = payload::Quote{.mid = "abc"}},
       true,
       std::nullopt},
      {"mentions", {.t = "text", .b = "@x", .mentions = {"x"}}, true, std::nullopt},
      {"call record", {.t = "callLog", .outcome = "missed"}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    store::Message row;
    KeepQuotePayload(row, c.body);
    EXPECT_EQ(row.payload.has_value(), c.keeps_payload) << c.name;
    // A kept payload must parse back to the same body, so nothing is lost by storing it in
    // serialized form.
    if (row.payload) {
      EXPECT_EQ(*payload::Parse(*row.payload), c.body) << c.name;
    }
    EXPECT_EQ(row.reply_to, c.reply_to) << c.name;
  }
}

class SendTest : public ::testing::Test {
 protected:
  // These accessors dereference alice_, so a test has to create that account before it calls
  // client() or store().
  Client& client() { return *alice_->client; }
  store::Store& store() { return *alice_->store; }
  testserver::TestServer& server() { return env_.server(); }

  // Two accounts of two devices each.
  void TwoAccounts() {
    alice_ = env_.NewAccount("alice");
    alice2_ = env_.AddDevice(*alice_, "alice2");
    bob_ = env_.NewAccount("bob");
    bob2_ = env_.AddDevice(*bob_, "bob2");
  }

  // Declared before the devices and therefore destroyed after them, so the environment and its
  // server outlive the clients that use them.
  SessionEnv env_;
  std::unique_ptr<Device> alice_, alice2_, bob_, bob2_;
};

TEST_F(SendTest, ATextIsWrappedForThePeerThenTheOwnOtherDevicesAndQueued) {
  TwoAccounts();
  const Context ctx = TestContext();
  // Creating accounts and adding devices can leave changes behind; clearing them means the changes
  // checked at the end come from the send.
  alice_->DrainChanges();
  auto sent = client().sender().SendTextWith(ctx, bob_->user(), "你好", std::nullopt, {});
  ASSERT_TRUE(sent.has_value()) << sent.error().Text();
  const ID16 conv = e2ee::ConversationID(alice_->user(), bob_->user());

  // Without a connection the message waits as pending with its envelope in the outbox.
  auto row = store().messages().Message(ctx, *sent);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->state, store::MessageState::kPending);
  EXPECT_TRUE((*row)->outgoing);
  EXPECT_TRUE((*row)->verified);
  EXPECT_EQ((*row)->kind, "text");
  EXPECT_EQ((*row)->body, "你好");
  EXPECT_EQ((*row)->conv_id, conv);
  EXPECT_EQ((*row)->sender_device_id, alice_->device());
  // A plain text needs nothing beyond the body column, so the row keeps no payload.
  EXPECT_FALSE((*row)->payload.has_value());
  auto queued = store().outbox().Outbox(ctx, *sent);
  ASSERT_TRUE(queued.has_value() && queued->has_value());
  const Bytes envelope = (*queued)->envelope;
  // The queue entry and the row share one timestamp, and the header checked below carries the same
  // value. The three must not be read from the clock separately.
  EXPECT_EQ((*queued)->created_at, (*row)->sent_at);

  auto bob_dir = client().directory().RefreshPeer(ctx, bob_->user());
  ASSERT_TRUE(bob_dir.has_value());
  // The expected order is the peer's devices as the directory lists them, then the sender's other
  // device. The sending device gets no wrap, which makes three in all: two for bob and alice2.
  std::vector<ID16> want = DeviceIDs(bob_dir->Devices);
  ASSERT_EQ(want.size(), 2u);
  want.push_back(alice2_->device());
  EXPECT_EQ(WrapDevices(envelope), want);

  // The same envelope is opened three times, each time through a different wrap, and must give the
  // same header and body to each device.
  for (Device* recipient : {bob_.get(), bob2_.get(), alice2_.get()}) {
    SentEnvelope o = OpenSent(envelope, *recipient->id(), *alice_->id());
    EXPECT_EQ(o.body.t, "text") << recipient->name;
    EXPECT_EQ(o.body.b, "你好") << recipient->name;
    EXPECT_EQ(o.header.Class, wire::kClassNormal);
    EXPECT_EQ(o.header.Flags, wire::kFlagHasPush);
    EXPECT_EQ(o.header.ConversationID, conv);
    EXPECT_EQ(o.header.MessageID, *sent);
    EXPECT_EQ(o.header.SenderUserID, alice_->user());
    EXPECT_EQ(o.header.SenderDeviceID, alice_->device());
    EXPECT_EQ(o.header.SentAtMillis, (*row)->sent_at);
  }
  const auto changes = alice_->DrainChanges();
  EXPECT_TRUE(HasChange(changes, {"message", HexEncode(conv)}));
  EXPECT_TRUE(HasChange(changes, {"conversation", ""}));
  auto stored_conv = store().conversations().Conversation(ctx, conv);
  ASSERT_TRUE(stored_conv.has_value() && stored_conv->has_value());
  EXPECT_EQ((*stored_conv)->peer_user_id, bob_->user());
  EXPECT_EQ((*stored_conv)->last_preview, "你好");
  // The sender's own message updates the preview but does not count as unread.
  EXPECT_EQ((*stored_conv)->unread_count, 0);
}

TEST_F(SendTest, WithoutTheOwnDirectoryTheMessageStillGoesToThePeer) {
  TwoAccounts();
  CapturedLog log;
  // Makes the lookup of alice's own devices fail with status 500 while bob's still works. The send
  // carries on with bob's devices, and alice2 gets no copy.
  server().AddFault(testserver::Fault::Status("/v1/keys/" + HexEncode(alice_->user()), 500));
  const Context ctx = TestContext();
  auto targets = client().sender().EncryptionTargets(ctx, bob_->user());
  ASSERT_TRUE(targets.has_value()) << targets.error().Text();
  EXPECT_EQ(DeviceIDs(*targets),
            DeviceIDs(client().directory().RefreshPeer(ctx, bob_->user())->Devices));
  EXPECT_TRUE(log.Contains("取自己的设备目录失败，本条消息只发给对端"));

  auto sent = client().sender().SendTextWith(ctx, bob_->user(), "hi", std::nullopt, {});
  ASSERT_TRUE(sent.has_value()) << sent.error().Text();
  // The stored envelope has to match the reduced target list as well, so the fallback holds for a
  // whole send and not just for the lookup.
  EXPECT_EQ(WrapDevices((*store().outbox().Outbox(ctx, *sent))->envelope), DeviceIDs(*targets));

  // The peer's directory failing fails the send.
  server().AddFault(testserver::Fault::Status("/v1/keys/" + HexEncode(bob_->user()), 500));
  // Bob's directory was fetched above, and a cached copy would hide the fault. Dropping it forces
  // the send to ask the server again.
  client().directory().InvalidatePeerCache(bob_->user());
  auto failed = client().sender().SendTextWith(ctx, bob_->user(), "hi", std::nullopt, {});
  ASSERT_FALSE(failed.has_value());
  // A result of 0 from rfind with start position 0 means the text begins with this prefix. The two
  // nested parts show that both the send and the directory add their own context to the error.
  EXPECT_EQ(failed.error().Text().rfind("取对端目录: 查询对端目录: ", 0), 0u)
      << failed.error().Text();
}

TEST_F(SendTest, TargetsOfTheOwnUserAreTheOtherOwnDevicesOnce) {
  TwoAccounts();
  // Here the peer and the own account are the same user, so the two halves of the target list
  // would overlap. The result must name alice2 once and leave out the sending device.
  auto targets = client().sender().EncryptionTargets(TestContext(), alice_->user());
  ASSERT_TRUE(targets.has_value());
  EXPECT_EQ(DeviceIDs(*targets), std::vector<ID16>{alice2_->device()});
}

TEST_F(SendTest, ANoteToSelfIsStoredAsSentWithoutAnEnvelope) {
  alice_ = env_.NewAccount("alice");
  const Context ctx = TestContext();
  // An account with a single device has no other device to encrypt to. An empty list is a success
  // here, not an error.
  auto targets = client().sender().EncryptionTargets(ctx, alice_->user());
  ASSERT_TRUE(targets.has_value());
  EXPECT_TRUE(targets->empty());
  alice_->DrainChanges();

  auto sent = client().sender().SendTextWith(ctx, alice_->user(), "memo", std::nullopt, {});
  ASSERT_TRUE(sent.has_value()) << sent.error().Text();
  const ID16 note = e2ee::ConversationID(alice_->user(), alice_->user());
  auto row = store().messages().Message(ctx, *sent);
  ASSERT_TRUE(row.has_value() && row->has_value());
  // With nobody to deliver to, no server acceptance will arrive to advance the state, so the send
  // itself has to mark the row sent. env_id stays 0 and nothing enters the outbox.
  EXPECT_EQ((*row)->state, store::MessageState::kSent);
  EXPECT_EQ((*row)->env_id, 0);
  EXPECT_EQ((*row)->conv_id, note);
  EXPECT_FALSE(store().outbox().Outbox(ctx, *sent)->has_value());
  const auto changes = alice_->DrainChanges();
  EXPECT_TRUE(HasChange(changes, {"message", HexEncode(note)}));
  // Both notes of absence matter: the change names the note's own conversation and does not fall
  // back to the broad forms with an empty second field.
  EXPECT_FALSE(HasChange(changes, {"conversation", ""}));
  EXPECT_FALSE(HasChange(changes, {"message", ""}));
}

TEST_F(SendTest, AControlMessageToTheOwnUserAloneGoesNowhere) {
  alice_ = env_.NewAccount("alice");
  const Context ctx = TestContext();
  DeliverRequest req;
  req.payload = {.t = "recall", .target = std::string(32, 'a')};
  req.conv_id = e2ee::ConversationID(alice_->user(), alice_->user());
  req.peer_user_id = alice_->user();
  auto id = client().sender().Deliver(ctx, req);
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  // A zero ID with a success result tells the caller that nothing was sent. No devices are set in
  // the request, yet for the own user this is not reported as a missing target.
  EXPECT_EQ(*id, ID16{});
  EXPECT_TRUE(store().outbox().PendingControlOutboxAfter(ctx, 0, ID16{}, 10)->empty());
  EXPECT_TRUE(store().outbox().PendingOutboxAfter(ctx, 0, ID16{}, 10)->empty());
}

TEST_F(SendTest, ControlMessagesGoToTheControlQueueAndTransientOnesNowhere) {
  TwoAccounts();
  const Context ctx = TestContext();
  auto targets = client().sender().EncryptionTargets(ctx, bob_->user());
  ASSERT_TRUE(targets.has_value());
  const ID16 conv = e2ee::ConversationID(alice_->user(), bob_->user());

  DeliverRequest recall;
  recall.payload = {.t = "recall", .target = std::string(32, 'a')};
  recall.conv_id = conv;
  recall.peer_user_id = bob_->user();
  recall.devices = *targets;
  auto recall_id = client().sender().Deliver(ctx, recall);
  ASSERT_TRUE(recall_id.has_value()) << recall_id.error().Text();

  // Copies the recall and changes its payload and class, so the two requests differ in nothing
  // else and the class alone accounts for the typing message missing from the queue below.
  DeliverRequest typing = recall;
  typing.payload = {.t = "typing", .active = true};
  typing.msg_class = wire::kClassTransient;
  ASSERT_TRUE(client().sender().Deliver(ctx, typing).has_value());

  auto control = store().outbox().PendingControlOutboxAfter(ctx, 0, ID16{}, 10);
  ASSERT_TRUE(control.has_value());
  // Two deliveries succeeded but one entry exists: the recall. The transient message also succeeds
  // without a connection, and is simply not kept.
  ASSERT_EQ(control->size(), 1u);
  EXPECT_EQ((*control)[0].msg_id, *recall_id);
  EXPECT_EQ((*control)[0].conv_id, conv);
  EXPECT_EQ(OpenSent((*control)[0].envelope, *bob_->id(), *alice_->id()).body.t, "recall");
  // A control message has no row of its own and stays out of the chat queue, so it cannot show up
  // as a message in the conversation.
  EXPECT_FALSE(store().messages().Message(ctx, *recall_id)->has_value());
  EXPECT_TRUE(store().outbox().PendingOutboxAfter(ctx, 0, ID16{}, 10)->empty());

  // A call invitation needs the connection and is stored nowhere.
  DeliverRequest invite = recall;
  invite.payload = {.t = "callInvite", .call_id = "c1"};
  invite.voip = true;
  auto refused = client().sender().Deliver(ctx, invite);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(Sender::kErrVoIPNeedsConnection));
  // The count is still the one recall from before, so the refused invitation left nothing behind
  // for a later flush to send.
  EXPECT_EQ(store().outbox().PendingControlOutboxAfter(ctx, 0, ID16{}, 10)->size(), 1u);
}

// What a send stores goes in one commit, and a step that fails keeps what the steps before it
// stored: a text whose queue entry is refused stays a pending row, from where it is sent again.
TEST_F(SendTest, AFailedStoreStepKeepsWhatTheStepsBeforeItStored) {
  TwoAccounts();
  const Context ctx = TestContext();
  struct Case {
    std::string name;
    std::string trigger;  // refuses one write on the writer connection
    bool to_self;
    std::string error_prefix;
    std::optional<store::MessageState> row;  // absent: no row at all
  };
  const std::vector<Case> cases = {
      {"the message row", "BEFORE INSERT ON message", false, "落库: ", std::nullopt},
      {"the outbox entry", "BEFORE INSERT ON outbox", false,
       "排进发件箱: ", store::MessageState::kPending},
      {"the sent state of a note to self", "BEFORE UPDATE OF state ON message", true, "",
       store::MessageState::kPending},
  };
  for (const Case& c : cases) {
    // The trigger makes one chosen write fail. RAISE(ABORT) undoes the failing statement but
    // leaves earlier statements of the transaction in place, which is what lets the test see which
    // steps survive. Being a TEMP trigger, it belongs to the connection that created it.
    ASSERT_TRUE(store().WriteTransaction(ctx, [&](store::SqlConnection& conn) {
      return conn.ExecScript("CREATE TEMP TRIGGER refuse " + c.trigger +
                             " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
    })) << c.name;
    const ID16 peer = c.to_self ? alice_->user() : bob_->user();
    DeliverRequest req;
    req.payload = {.t = "text", .b = c.name};
    req.conv_id = e2ee::ConversationID(alice_->user(), peer);
    req.peer_user_id = peer;
    // A note to self is left without devices. That takes it down the path that stores the row and
    // then updates its state, which is the write refused in the third case.
    if (!c.to_self) req.devices = *client().sender().EncryptionTargets(ctx, peer);
    // The ID is chosen up front because a failed Deliver returns an error and no ID, and the test
    // must still look up the row afterwards.
    req.msg_id = e2ee::NewMessageID(SystemClock().Now(), DefaultRandom()).value();
    auto sent = client().sender().Deliver(ctx, req);
    ASSERT_FALSE(sent.has_value()) << c.name;
    // The third case has an empty prefix, which matches any text. The check after it, for the
    // trigger's own message, is what shows that the failure came from the refused write.
    EXPECT_EQ(sent.error().Text().rfind(c.error_prefix, 0), 0u)
        << c.name << ": " << sent.error().Text();
    EXPECT_NE(sent.error().Text().find("refused by the test"), std::string::npos) << c.name;

    auto row = store().messages().Message(ctx, *req.msg_id);
    ASSERT_TRUE(row.has_value()) << c.name;
    EXPECT_EQ(row->has_value(), c.row.has_value()) << c.name;
    if (*row && c.row) {
      EXPECT_EQ((*row)->state, *c.row) << c.name;
    }
    // In no case may an entry remain: either the insert was refused, or the step before it was, or
    // the message is a note to self that needs none.
    EXPECT_FALSE(store().outbox().Outbox(ctx, *req.msg_id)->has_value()) << c.name;
    // The conversation was made before the message's commit and stays.
    EXPECT_TRUE(store().conversations().Conversation(ctx, req.conv_id)->has_value()) << c.name;
    // Each round creates a trigger under the same name, so it has to be dropped before the next
    // one, and before the unhindered send after the loop.
    ASSERT_TRUE(store().WriteTransaction(ctx, [](store::SqlConnection& conn) {
      return conn.ExecScript("DROP TRIGGER temp.refuse");
    }));
  }

  // Without the refusal the same request is stored whole.
  DeliverRequest req;
  req.payload = {.t = "text", .b = "whole"};
  req.conv_id = e2ee::ConversationID(alice_->user(), bob_->user());
  req.peer_user_id = bob_->user();
  req.devices = *client().sender().EncryptionTargets(ctx, bob_->user());
  auto sent = client().sender().Deliver(ctx, req);
  ASSERT_TRUE(sent.has_value()) << sent.error().Text();
  EXPECT_EQ((*store().messages().Message(ctx, *sent))->state, store::MessageState::kPending);
  EXPECT_TRUE(store().outbox().Outbox(ctx, *sent)->has_value());
}

TEST_F(SendTest, RefusesRequestsOverTheLimits) {
  alice_ = env_.NewAccount("alice");
  const Context ctx = TestContext();
  const ID16 own = alice_->user();
  const ID16 note = e2ee::ConversationID(own, own);

  DeliverRequest ten_attachments;
  // One more than the limit of 9. The attachments are empty because their count alone is under
  // test.
  ten_attachments.payload = {.t = "image", .att = std::vector<payload::Attachment>(10)};
  ten_attachments.conv_id = note;
  ten_attachments.peer_user_id = own;

  DeliverRequest too_many_devices;
  too_many_devices.payload = {.t = "text", .b = "x"};
  too_many_devices.conv_id = ID16{3};
  too_many_devices.peer_user_id = ID16{4};
  // One more than the limit of 256. The conversation and peer IDs are made up; the device list in
  // the request is used as given.
  too_many_devices.devices = FakeDevices(257);

  DeliverRequest nobody = too_many_devices;
  nobody.devices.clear();

  DeliverRequest group_without_devices = nobody;
  // Without a peer ID the request stands for a group. It must be refused for lack of devices in
  // the same way as a request to a peer.
  group_without_devices.peer_user_id.reset();

  struct Case {
    std::string name;
    const DeliverRequest* req;
    const ErrorKind* kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"ten attachments, even to oneself", &ten_attachments, &Sender::kErrTooManyAttachments,
       "session: 一条消息最多 9 个附件，给了 10 个"},
      {"257 devices", &too_many_devices, &Sender::kErrTooManyDevices,
       "session: 收件设备 257 台，超过上限 256"},
      {"no devices of a peer", &nobody, &Sender::kErrNoEncryptionTargets,
       "session: 没有可用的加密目标"},
      {"no devices of a group", &group_without_devices, &Sender::kErrNoEncryptionTargets,
       "session: 没有可用的加密目标"},
  };
  for (const Case& c : cases) {
    auto r = client().sender().Deliver(ctx, *c.req);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().Is(*c.kind)) << c.name;
    EXPECT_EQ(r.error().Text(), c.text);
  }
  // All four requests were refused before anything was queued.
  EXPECT_TRUE(store().outbox().PendingOutboxAfter(ctx, 0, ID16{}, 10)->empty());

  // This device has no account. The request also lacks devices, so getting the identity error
  // shows that the identity is checked before the targets.
  auto bare = env_.NewDevice("bare");
  auto no_identity = bare->client->sender().Deliver(ctx, nobody);
  ASSERT_FALSE(no_identity.has_value());
  EXPECT_TRUE(no_identity.error().Is(kErrNoIdentity));

  // 256 devices is the most one envelope carries.
  DeliverRequest most = too_many_devices;
  // Removing one of the 257 leaves exactly 256, so the limit is inclusive. The envelope must then
  // hold a wrap for each device, in the order given.
  most.devices.pop_back();
  auto sent = client().sender().Deliver(ctx, most);
  ASSERT_TRUE(sent.has_value()) << sent.error().Text();
  EXPECT_EQ(WrapDevices((*store().outbox().Outbox(ctx, *sent))->envelope), DeviceIDs(most.devices));
}

TEST_F(SendTest, ExtensionsOfOneTypeReplaceTheEarlierValueInPlace) {
  TwoAccounts();
  const Context ctx = TestContext();
  DeliverRequest req;
  req.payload = {.t = "text", .b = "x"};
  req.conv_id = ID16{7};
  req.devices = *client().sender().EncryptionTargets(ctx, bob_->user());
  // Type 2 appears first and third. The later value takes the slot of the earlier one, so the
  // result is type 2 with bytes of 2, then type 1, then type 9: three entries, in order of first
  // appearance.
  req.ext = {{2, Bytes(32, 1)}, {1, {0, 0, 0, 1}}, {2, Bytes(32, 2)}, {9, {5}}};
  req.msg_id = ID16{0x42};
  auto sent = client().sender().Deliver(ctx, req);
  ASSERT_TRUE(sent.has_value()) << sent.error().Text();
  // An ID given in the request is used unchanged, which lets a caller know it before the send.
  EXPECT_EQ(*sent, ID16{0x42});
  SentEnvelope o =
      OpenSent((*store().outbox().Outbox(ctx, *sent))->envelope, *bob_->id(), *alice_->id());
  ASSERT_EQ(o.header.Ext.size(), 3u);
  EXPECT_EQ(o.header.Ext[0].Type, 2);
  EXPECT_EQ(o.header.Ext[0].Value, Bytes(32, 2));
  EXPECT_EQ(o.header.Ext[1].Type, 1);
  EXPECT_EQ(o.header.Ext[2].Type, 9);
  // The request asks for no push, so the push flag is absent, unlike in the text sent through
  // SendTextWith above.
  EXPECT_EQ(o.header.Flags, 0);
}

TEST_F(SendTest, ThePushPreviewIsCutAt120CodePoints) {
  alice_ = env_.NewAccount("alice");
  const Identity& own = *alice_->id();
  std::string long_text;
  // Each of these characters takes three bytes in UTF-8, so 130 of them are 390 bytes and the
  // expected cut is at 360. A limit counted in bytes would stop after 40 characters. The ASCII
  // case of exactly 120 must come through whole.
  for (int i = 0; i < 130; ++i) long_text += "字";
  std::string first_120;
  for (int i = 0; i < 120; ++i) first_120 += "字";
  std::string ascii_120(120, 'a');

  struct Case {
    std::string name;
    payload::Payload body;
    std::string push_text;
    std::optional<std::string> want;  // absent: no push part
    // The expected "k" value of the preview: 1 for text, 2 for an image and 7 for a call
    // invitation in the cases below. It is not compared when no push is expected.
    int want_kind;
  };
  const std::vector<Case> cases = {
      {"130 Chinese characters", {.t = "text", .b = long_text}, "", first_120, 1},
      {"exactly 120", {.t = "text", .b = ascii_120}, "", ascii_120, 1},
      {"image without caption",
       {.t = "image", .att = std::vector<payload::Attachment>(1)},
       "",
       "[图片]",
       2},
      {"given push text", {.t = "callInvite"}, "语音通话邀请", "语音通话邀请", 7},
      {"nothing to show", {.t = "text"}, "", std::nullopt, 0},
  };
  const Bytes header(110, 9);
  SecretBytes mk(32);
  mk[0] = 1;
  for (const Case& c : cases) {
    DeliverRequest req;
    req.payload = c.body;
    req.push_text = c.push_text;
    req.conv_id = ID16{1};
    const ID16 msg{2};
    auto push = SenderSeam::BuildPush(client(), header, mk, req, msg);
    ASSERT_TRUE(push.has_value()) << c.name << ": " << push.error().Text();
    // The result has two layers: the outer one reports failure, the inner one says whether there
    // is a preview at all. An empty text is a success without a preview.
    ASSERT_EQ(push->has_value(), c.want.has_value()) << c.name;
    if (!c.want) continue;
    // Opened with the same header and key that BuildPush received, since both go into the
    // derivation.
    const nlohmann::json j = OpenPush(header, **push, mk);
    EXPECT_EQ(j["b"], *c.want) << c.name;
    EXPECT_EQ(j["k"], c.want_kind) << c.name;
    EXPECT_EQ(j["s"], own.Username);
    EXPECT_EQ(j["c"], HexEncode(ID16{1}));
    EXPECT_EQ(j["m"], HexEncode(msg));
    EXPECT_FALSE(j.contains("g"));
  }
}

TEST_F(SendTest, FlushOutboxResendsBothQueuesAndDropsBrokenEnvelopes) {
  TwoAccounts();
  const Context ctx = TestContext();
  auto first = client().sender().SendTextWith(ctx, bob_->user(), "one", std::nullopt, {});
  ASSERT_TRUE(first.has_value());
  auto second = client().sender().SendTextWith(ctx, bob_->user(), "two", std::nullopt, {});
  ASSERT_TRUE(second.has_value());
  DeliverRequest recall;
  recall.payload = {.t = "recall", .target = HexEncode(*first)};
  recall.conv_id = e2ee::ConversationID(alice_->user(), bob_->user());
  recall.peer_user_id = bob_->user();
  recall.devices = *client().sender().EncryptionTargets(ctx, bob_->user());
  auto control = client().sender().Deliver(ctx, recall);
  ASSERT_TRUE(control.has_value());

  // One chat entry and one control entry whose envelopes no longer parse.
  auto broken = client().sender().SendTextWith(ctx, bob_->user(), "broken", std::nullopt, {});
  ASSERT_TRUE(broken.has_value());
  // Sends a good message first, then cuts its stored envelope to 10 bytes and queues it again
  // under the same ID. The row stays an ordinary pending message, so the flush has something to
  // mark as failed.
  store::Outbox bad = **store().outbox().Outbox(ctx, *broken);
  bad.envelope.resize(10);
  ASSERT_TRUE(store().outbox().EnqueueOutbox(ctx, bad).has_value());
  // This control entry is written straight to the store, because Deliver would not produce an
  // envelope that fails to parse.
  ASSERT_TRUE(store()
                  .outbox()
                  .EnqueueControlOutbox(ctx, {.msg_id = ID16{0x77},
                                              .conv_id = recall.conv_id,
                                              .envelope = Bytes{1, 2, 3},
                                              .created_at = 1})
                  .has_value());

  // Without a connection there is nothing to do.
  ASSERT_TRUE(client().sender().FlushOutbox(ctx).has_value());
  // The offline flush does not judge the entries either: the broken message is still pending and
  // still queued.
  EXPECT_EQ((*store().messages().Message(ctx, *broken))->state, store::MessageState::kPending);
  std::vector<Bytes> want;
  auto queued = store().outbox().PendingOutboxAfter(ctx, 0, ID16{}, 10);
  ASSERT_TRUE(queued.has_value());
  // Takes the expected envelopes from the queue itself, so the later comparison checks that the
  // flush keeps the queue's order and sends the stored bytes unchanged.
  for (const store::Outbox& e : *queued) {
    if (e.msg_id != *broken) want.push_back(e.envelope);
  }
  ASSERT_EQ(want.size(), 2u);

  auto conn = ConnectedAs(server().WsUrl(), alice_->api->Token(), ctx);
  ConnectionSeam::SetConnection(client(), conn);
  // Clears what the sends above reported, so that the notice and the change checked below belong
  // to the flush.
  alice_->DrainEvents();
  alice_->DrainChanges();
  ASSERT_TRUE(client().sender().FlushOutbox(ctx).has_value());

  ASSERT_TRUE(server().AwaitFrames([&](const std::vector<testserver::LoggedFrame>& frames) {
    // Three frames are due: the two good texts and the recall. The exact count is checked
    // afterwards, which also catches a broken envelope being sent.
    return SentEnvelopes(frames, alice_->device()).size() >= 3;
  }));
  const std::vector<Bytes> sent = SentEnvelopes(server().Frames(), alice_->device());
  ASSERT_EQ(sent.size(), 3u);
  // The chat queue goes out before the control queue: texts in positions 0 and 1, the recall in
  // position 2.
  EXPECT_EQ(std::vector<Bytes>(sent.begin(), sent.begin() + 2), want);
  EXPECT_EQ(OpenSent(sent[2], *bob_->id(), *alice_->id()).body.t, "recall");

  EXPECT_EQ((*store().messages().Message(ctx, *broken))->state, store::MessageState::kFailed);
  EXPECT_FALSE(store().outbox().Outbox(ctx, *broken)->has_value());
  auto left = store().outbox().PendingControlOutboxAfter(ctx, 0, ID16{}, 10);
  // The broken control entry is gone, while the recall remains although it was sent. Writing a
  // frame does not clear an entry; it stays until the server's acceptance is applied.
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].msg_id, *control);
  const std::vector<ErrorNotice> errors = alice_->DrainEventsOf<ErrorNotice>();
  // Two entries were dropped but the notice counts one. The broken control entry is left out, as
  // it has no message row that the user could send again.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "有 1 条积压的消息封装有误，已从发送队列里清掉，请重新发送");
  EXPECT_TRUE(HasChange(alice_->DrainChanges(), {"message", ""}));

  // Takes the connection away from the client before stopping it, so the client does not hold a
  // stopped connection.
  ConnectionSeam::SetConnection(client(), nullptr);
  conn->Stop();
}

TEST_F(SendTest, AConnectedSendGoesOutAtOnce) {
  TwoAccounts();
  const Context ctx = TestContext();
  auto conn = ConnectedAs(server().WsUrl(), alice_->api->Token(), ctx);
  ConnectionSeam::SetConnection(client(), conn);
  auto sent = client().sender().SendTextWith(ctx, bob_->user(), "now", std::nullopt, {});
  ASSERT_TRUE(sent.has_value()) << sent.error().Text();
  ASSERT_TRUE(server().AwaitFrames([&](const std::vector<testserver::LoggedFrame>& frames) {
    return !SentEnvelopes(frames, alice_->device()).empty();
  }));
  // The frame must hold the very bytes that were queued. A resend after a lost connection then
  // repeats the same envelope instead of sealing a new one.
  EXPECT_EQ(SentEnvelopes(server().Frames(), alice_->device())[0],
            (*store().outbox().Outbox(ctx, *sent))->envelope);
  // Until the server's acceptance is applied the message stays pending and queued.
  EXPECT_EQ((*store().messages().Message(ctx, *sent))->state, store::MessageState::kPending);
  ConnectionSeam::SetConnection(client(), nullptr);
  conn->Stop();
}

// The whole path with the session's own connection: queued while offline, sent after the
// connect, and marked sent when the server accepts it.
TEST_F(SendTest, AnOfflineTextIsSentAfterTheNextConnect) {
  TwoAccounts();
  const Context ctx = TestContext();
  auto sent = client().sender().SendTextWith(ctx, bob_->user(), "later", std::nullopt, {});
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(SentEnvelopes(server().Frames(), alice_->device()).empty());
  ASSERT_TRUE(client().connection().Connect(ctx).has_value());
  // Waits for the event of this message ID. The state and queue checks below run straight after
  // it, so the store must already be updated when the event is published.
  auto accepted = alice_->AwaitEventOf<MessageAccepted>(
      [&](const MessageAccepted& e) { return e.msg_id == *sent; });
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ((*store().messages().Message(ctx, *sent))->state, store::MessageState::kSent);
  EXPECT_FALSE(store().outbox().Outbox(ctx, *sent)->has_value());
  // Counts by message ID how often the text reached the server; each comparison adds 0 or 1.
  // Exactly one copy shows that connecting does not flush the same entry twice.
  size_t copies = 0;
  for (const Bytes& env : SentEnvelopes(server().Frames(), alice_->device())) {
    copies += wire::ParseHeader(wire::ParseEnvelope(env)->Hdr)->MessageID == *sent;
  }
  EXPECT_EQ(copies, 1u);
  client().connection().Disconnect();
}

// Holds the connection's io thread: its writer takes one frame and can neither write it nor take
// another, so the 64 frames queued after it keep the queue full until the hold ends.
void FillQueue(transport::IoThread& io, transport::WsConnection& conn, const Bytes& frame,
               std::optional<transport::IoHold>& hold) {
  // The hold lives in the caller's optional, so it lasts beyond this function until the caller
  // resets it.
  hold.emplace(io);
  ASSERT_TRUE(conn.Send(frame).has_value());
  // The writer must have taken the first frame before the rest are queued. If that frame still sat
  // in the queue, it would use one of the 64 places and the last Send of the loop would be
  // refused.
  ASSERT_TRUE(testsupport::Eventually([&] { return transport::ConnTestPeer::Queued(conn) == 0; }));
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(conn.Send(frame).has_value()) << i;
}

// Advances the clock by each pause exactly once, as soon as the sender really waits in it, until
// done; the time advanced.
Clock::Duration AdvanceEachPause(FakeClock& clock, const std::function<bool()>& done) {
  // The sleep log lists the pauses asked for, and handled counts those already advanced. With a
  // log of 10ms and 20ms and handled at 1, the next step is 20ms.
  Clock::Duration waited{};
  size_t handled = 0;
  while (!done()) {
    const std::vector<Clock::Duration> log = clock.SleepLog();
    // A log entry alone is not enough: the clock moves once a sleeper is really waiting. The 100ms
    // limit on that wait lets the loop return to done() when the sender has finished instead of
    // pausing again.
    if (log.size() > handled && clock.AwaitSleepers(1, 100ms)) {
      waited += log[handled];
      clock.Advance(log[handled]);
      ++handled;
    } else {
      std::this_thread::yield();
    }
  }
  return waited;
}

TEST_F(SendTest, SendPacedGivesUpAfterThirtySecondsOfAFullQueue) {
  FakeClock clock;
  alice_ = env_.NewAccount("alice", ClientOptions{.clock = &clock});
  const Context ctx = TestContext();

  // Declared before the connection that runs on it, so it is destroyed after it.
  transport::IoThread io;
  auto conn = ConnectedAs(server().WsUrl(), alice_->api->Token(), ctx, &io);
  std::optional<transport::IoHold> hold;
  const Bytes frame(64, 0x5a);
  FillQueue(io, *conn, frame, hold);
  // The queue already holds 64 frames, so this one is refused. It confirms the starting state
  // before the paced send is tried.
  Status st = conn->Send(frame);
  ASSERT_FALSE(st.has_value());
  ASSERT_TRUE(st.error().Is(transport::kErrQueueFull)) << st.error().Text();

  // The paced send blocks in the fake clock, so it needs its own thread while this one advances
  // time. The flag is set after result is written, and result is read after the join.
  std::atomic<bool> done{false};
  Status result;
  std::thread paced([&] {
    result = SenderSeam::SendPaced(client(), ctx, conn, frame);
    done = true;
  });
  const Clock::Duration waited = AdvanceEachPause(clock, [&] { return done.load(); });
  paced.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(transport::kErrQueueFull));
  const std::vector<Clock::Duration> log = clock.SleepLog();
  // Pauses double from 10ms to 160ms; the next would be 320ms and is capped at 250ms. The first
  // five add up to 310ms, and 119 pauses of 250ms bring the total to 30.06s, the first sum that
  // reaches the limit. The last pause is not shortened, so the overshoot stays below one pause.
  const std::vector<Clock::Duration> first = {10ms, 20ms, 40ms, 80ms, 160ms, 250ms, 250ms};
  ASSERT_GT(log.size(), first.size());
  EXPECT_EQ(std::vector<Clock::Duration>(log.begin(), log.begin() + first.size()), first);
  for (size_t i = first.size(); i < log.size(); ++i) EXPECT_EQ(log[i], Clock::Duration(250ms));
  EXPECT_GE(waited, Clock::Duration(30s));
  EXPECT_LT(waited, Clock::Duration(30s + 250ms));

  // An ended context ends the wait with its own error.
  auto [short_ctx, cancel] = WithCancel(ctx);
  std::thread canceled([&] { result = SenderSeam::SendPaced(client(), short_ctx, conn, frame); });
  // Cancels once the sender is waiting, so the test covers an interrupted pause and not a context
  // that had ended before the call. The clock is not advanced here, so the cancellation alone ends
  // the wait.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  cancel();
  canceled.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(kErrCanceled));

  // Frees the io thread before the connection that runs on it is stopped.
  hold.reset();
  conn->Stop();
}

// Envelopes that wait in the paced line behind one another each have their own limit, counted
// from when they came: a stuck connection answers the second about when it answers the first,
// not a whole limit later.
TEST_F(SendTest, EnvelopesWaitingInTheLineEachHaveTheirOwnLimit) {
  FakeClock clock;
  alice_ = env_.NewAccount("alice", ClientOptions{.clock = &clock});
  const Context ctx = TestContext();
  transport::IoThread io;
  auto conn = ConnectedAs(server().WsUrl(), alice_->api->Token(), ctx, &io);
  std::optional<transport::IoHold> hold;
  const Bytes frame(64, 0x5a);
  FillQueue(io, *conn, frame, hold);

  std::atomic<int> done{0};
  Status first, second;
  std::thread a([&] {
    first = SenderSeam::SendPaced(client(), ctx, conn, frame);
    ++done;
  });
  // The first envelope must already be pausing before the second is started, which fixes their
  // order in the line.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  std::thread b([&] {
    second = SenderSeam::SendPaced(client(), ctx, conn, frame);
    ++done;
  });
  // Both must be counted as waiting before time moves, so that their limits start at the same fake
  // time. Otherwise the second could arrive late and rightly be given more time.
  ASSERT_TRUE(testsupport::Eventually([&] { return SenderSeam::PacedWaiting(client()) == 2; }));
  const Clock::Duration waited = AdvanceEachPause(clock, [&] { return done == 2; });
  a.join();
  b.join();
  for (const Status* st : {&first, &second}) {
    ASSERT_FALSE(st->has_value());
    EXPECT_TRUE(st->error().Is(transport::kErrQueueFull)) << st->error().Text();
  }
  // Both limits end about 30s in. If the second limit began when the first envelope gave up, the
  // total would be near 60s, so a bound of 31s tells the two apart while allowing for the last
  // pause.
  EXPECT_LT(waited, Clock::Duration(31s));
  hold.reset();
  conn->Stop();
}

TEST_F(SendTest, SendPacedFailsAtOnceWhenNotConnected) {
  FakeClock clock;
  alice_ = env_.NewAccount("alice", ClientOptions{.clock = &clock});
  // This connection is created but never connected, so the send fails for a reason other than a
  // full queue.
  auto idle = transport::NewConn(
      transport::ConnConfig{.Platform = "windows", .URL = server().WsUrl(), .Token = "t"});
  Status st = SenderSeam::SendPaced(client(), TestContext(), idle, Bytes{1});
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(transport::kErrNotConnected));
  // An empty sleep log shows that the error came back without a single pause: waiting is for a
  // full queue, not for a missing connection.
  EXPECT_TRUE(clock.SleepLog().empty());
}

}  // namespace
}  // namespace norvalet::session
