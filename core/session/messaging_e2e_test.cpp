// Two accounts, one of them with two devices, talking through the loopback server over real TLS:
// what one device sends, the others store, and what the server redelivers.
#include <gtest/gtest.h>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/ids.h"
#include "core/e2ee/seal.h"
#include "core/session/connection.h"
#include "core/session/send.h"
#include "core/session/session_test_util.h"

namespace norvalet::session {
namespace {

using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

// get_if yields null for every other kind of event, so those and the other connection states both
// give false and the wait goes on.
bool IsConnectedEvent(const Event& e) {
  const auto* state = std::get_if<ConnStateChanged>(&e);
  return state && state->state == transport::ConnState::kConnected;
}

// The id is captured by value, so the predicate stays valid after the argument it was made from is
// gone.
std::function<bool(const MessageReceived&)> Received(const ID16& msg_id) {
  return [msg_id](const MessageReceived& e) { return e.msg_id == msg_id; };
}

std::function<bool(const MessageAccepted&)> Accepted(const ID16& msg_id) {
  return [msg_id](const MessageAccepted& e) { return e.msg_id == msg_id; };
}

// The envelope of the first send frame that carried this message.
std::optional<Bytes> EnvelopeSent(const testserver::TestServer& server, const ID16& msg_id) {
  // Empty when the server's log holds no send frame for the message, which the offline test uses
  // to show that nothing has gone out yet.
  std::vector<Bytes> sent = testing::SentEnvelopesOf(server.Frames(), msg_id);
  if (sent.empty()) return std::nullopt;
  return std::move(sent.front());
}

bool AckedIn(const std::vector<testserver::LoggedFrame>& frames, const ID16& device,
             int64_t env_id) {
  // An acknowledgement is 9 bytes: the frame type, then the envelope id as 8 big-endian bytes, so
  // id 5 ends in seven zero bytes and 05. The size is tested first, which keeps the reads of byte
  // 0 and of the 8 bytes after it inside the frame.
  for (const testserver::LoggedFrame& f : frames) {
    if (f.device == device && f.bytes.size() == 9 && f.bytes[0] == wire::kFrameAck &&
        static_cast<int64_t>(GetU64BE(f.bytes.data() + 1)) == env_id) {
      return true;
    }
  }
  return false;
}

bool Acked(const testserver::TestServer& server, const ID16& device, int64_t env_id) {
  return AckedIn(server.Frames(), device, env_id);
}

// The predicate runs under the server's log lock, so it reads only the frames it is given.
bool AwaitDeviceAck(const testserver::TestServer& server, const ID16& device, int64_t env_id) {
  return server.AwaitFrames([&](const std::vector<testserver::LoggedFrame>& frames) {
    return AckedIn(frames, device, env_id);
  });
}

// The entry is returned by value, so its delivery count is a snapshot; ask again after a reconnect
// to see a new count. An empty result means the device's mailbox holds no such envelope.
std::optional<testserver::MailboxEntry> InMailbox(const testserver::TestServer& server,
                                                  const ID16& device, int64_t env_id) {
  for (const testserver::MailboxEntry& e : server.Mailbox(device)) {
    if (e.env_id == env_id) return e;
  }
  return std::nullopt;
}

// A text envelope from one of the sender's devices to one recipient device, made by hand so
// that it can be spoiled: signed with the device key, or wrapped for a prekey the recipient
// no longer keeps.
struct Handmade {
  ID16 msg_id{};
  Bytes envelope;
};
Handmade HandmadeText(const Identity& from, const ID16& conv, const ID16& to_device,
                      const Key32& spk_pub, uint32_t spk_id, bool sign_with_device_key) {
  // Both halves of this one pair are needed: the public key travels in the header and the private
  // key goes into the wrap.
  crypto::X25519KeyPair eph = crypto::GenerateX25519().value();
  wire::Header h;
  h.ConversationID = conv;
  h.MessageID = e2ee::NewMessageID(DefaultClock().Now()).value();
  h.SenderUserID = from.UserID;
  h.SenderDeviceID = from.DeviceID;
  h.SentAtMillis = DefaultClock().NowUnixMillis();
  h.SenderEphPub = eph.pub;
  // The header is encoded once, and these same bytes go into the sealed body, the signature, the
  // wrap and the envelope. Set every header field above this line; a later change to h would not
  // reach any of them.
  const Bytes hdr = h.Encode().value();
  Bytes mk(e2ee::kMessageKeySize);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this function
  // has to return a Handmade.
  EXPECT_TRUE(DefaultRandom().Fill(mk));
  payload::Payload body;
  body.t = "text";
  body.b = "handmade";
  const Bytes ct = e2ee::SealBody(hdr, body.Encode().value(), mk).value();
  // True signs with the device key, the signature bob refuses in the test below. False signs with
  // the identity key, so that a spoiled prekey is the only thing wrong with the envelope.
  const Sig64 sig =
      e2ee::SignEnvelope(sign_with_device_key ? from.DKSig.priv : from.IKSig.priv, hdr, ct).value();
  const Bytes wrap =
      e2ee::WrapMK(eph.priv, from.IKDh.priv, spk_pub, hdr, spk_id, to_device, mk).value();
  wire::Envelope env{.Hdr = hdr, .Sig = sig, .Ct = ct, .Wraps = {{to_device, wrap}}};
  return {h.MessageID, env.Encode().value()};
}

class MessagingE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each device must report the connected state before a test body runs, so the tests start from
    // live connections. A fatal failure here makes gtest skip the body.
    for (Device* d : {alice.get(), alice2.get(), bob.get(), carol.get()}) {
      ASSERT_TRUE(d->client->connection().Connect(ctx));
      ASSERT_TRUE(d->AwaitEvent(IsConnectedEvent)) << d->name;
    }
  }

  // Carol writes to bob; once bob has stored it and the server has his acknowledgement,
  // every frame that reached bob before it has been handled too.
  void Settle() {
    // Writing from carol puts the sentinel in a conversation other than conv_ab, so the unread,
    // row and change counts that the tests take there are not disturbed.
    auto sent =
        carol->client->sender().SendTextWith(ctx, bob->user(), "sentinel", std::nullopt, {});
    ASSERT_TRUE(sent.has_value()) << sent.error().Text();
    const auto sentinel = Received(*sent);
    // The predicate records each event it is shown, the sentinel's included, before judging it, so
    // a test can search seen afterwards for an event that should not have come.
    ASSERT_TRUE(bob->AwaitEvent([&](const Event& e) {
      seen.push_back(e);
      const auto* received = std::get_if<MessageReceived>(&e);
      return received && sentinel(*received);
    }));
    auto row = bob->store->messages().Message(ctx, *sent).value();
    // Acknowledgements name the server's envelope id and not the message id, so the id has to be
    // read from the row bob stored.
    ASSERT_TRUE(row && row->env_id);
    ASSERT_TRUE(AwaitDeviceAck(env.server(), bob->device(), *row->env_id));
  }

  // Order matters here: the initialisers below use env, alice2 needs alice, and conv_ab needs both
  // alice and bob. Destruction runs in reverse, so the devices go before the environment that made
  // them.
  SessionEnv env;
  std::unique_ptr<Device> alice = env.NewAccount("alice");
  std::unique_ptr<Device> alice2 = env.AddDevice(*alice, "alice-2");
  std::unique_ptr<Device> bob = env.NewAccount("bob");
  std::unique_ptr<Device> carol = env.NewAccount("carol");
  Context ctx = TestContext(std::chrono::seconds(120));
  ID16 conv_ab = e2ee::ConversationID(alice->user(), bob->user());
  std::vector<Event> seen;  // bob's events that Settle passed over
};

TEST_F(MessagingE2ETest, TextsReachEveryDeviceOnce) {
  // Drops the changes left over from setup, so that the count near the end covers this test's
  // messages only.
  bob->DrainChanges();
  auto sent = alice->client->sender().SendTextWith(ctx, bob->user(), "你好", std::nullopt, {});
  ASSERT_TRUE(sent.has_value()) << sent.error().Text();
  const ID16 msg = *sent;

  // The peer's devices in directory order, then the sender's other devices; none for itself.
  ASSERT_TRUE(alice->AwaitEventOf<MessageAccepted>(Accepted(msg)));
  std::optional<Bytes> envelope = EnvelopeSent(env.server(), msg);
  ASSERT_TRUE(envelope.has_value());
  auto parsed = wire::ParseEnvelope(*envelope);
  ASSERT_TRUE(parsed.has_value());
  std::vector<ID16> wrapped;
  for (const wire::Wrap& w : parsed->Wraps) wrapped.push_back(w.DeviceID);
  EXPECT_EQ(wrapped, (std::vector<ID16>{bob->device(), alice2->device()}));
  EXPECT_EQ(alice->store->messages().Message(ctx, msg).value()->state, store::MessageState::kSent);

  ASSERT_TRUE(bob->AwaitEventOf<MessageReceived>(Received(msg)));
  auto at_bob = bob->store->messages().Message(ctx, msg).value();
  ASSERT_TRUE(at_bob.has_value());
  EXPECT_FALSE(at_bob->outgoing);
  EXPECT_EQ(at_bob->state, store::MessageState::kDelivered);
  EXPECT_EQ(at_bob->body, "你好");
  EXPECT_EQ(bob->store->conversations().Conversation(ctx, conv_ab).value()->unread_count, 1);

  auto copy = alice2->AwaitEventOf<MessageReceived>(Received(msg));
  ASSERT_TRUE(copy.has_value());
  // alice2 did not send this text, but its own user did, so the copy is stored as outgoing, names
  // the sending device and leaves the unread count at 0, where bob's went to 1.
  EXPECT_TRUE(copy->outgoing);
  auto at_alice2 = alice2->store->messages().Message(ctx, msg).value();
  ASSERT_TRUE(at_alice2.has_value());
  EXPECT_TRUE(at_alice2->outgoing);
  EXPECT_EQ(at_alice2->sender_device_id, alice->device());
  EXPECT_EQ(at_alice2->conv_id, conv_ab);
  EXPECT_EQ(alice2->store->conversations().Conversation(ctx, conv_ab).value()->unread_count, 0);

  // The server hands the same envelope over once more.
  const int64_t again = env.server().Enqueue(bob->device(), *envelope);
  Settle();
  // The repeat must be acknowledged although the message is already stored; an envelope left
  // unacknowledged would be delivered again.
  EXPECT_TRUE(Acked(env.server(), bob->device(), again));
  // The first MessageReceived was already taken by the wait above, so one found among these events
  // could only come from the repeat.
  for (const Event& e : seen) {
    const auto* received = std::get_if<MessageReceived>(&e);
    EXPECT_FALSE(received && Received(msg)(*received)) << "second event";
  }
  size_t message_changes = 0;
  for (const TableChange& ch : bob->DrainChanges()) {
    // Counts only message rows of conv_ab, whose scope is the id in hex. The first delivery gives
    // 1; a repeat that wrote the row again would make it 2.
    message_changes += ch.table == "message" && ch.scope == HexEncode(conv_ab) ? 1 : 0;
  }
  EXPECT_EQ(message_changes, 1u);
  EXPECT_EQ(bob->store->messages().Messages(ctx, conv_ab, std::nullopt, 10).value().size(), 1u);

  // And the answer reaches both of alice's devices as incoming.
  auto reply = bob->client->sender().SendTextWith(ctx, alice->user(), "收到", std::nullopt, {});
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  for (Device* d : {alice.get(), alice2.get()}) {
    auto got = d->AwaitEventOf<MessageReceived>(Received(*reply));
    ASSERT_TRUE(got.has_value()) << d->name;
    EXPECT_FALSE(got->outgoing);
  }
}

TEST_F(MessagingE2ETest, BadSignatureComesAgainAndPrunedPrekeyIsDropped) {
  const Identity& a = *alice->id();
  const Identity& b = *bob->id();

  // The prekey and its id are bob's current ones, so only the signature can cause the refusal.
  const Handmade forged = HandmadeText(a, conv_ab, b.DeviceID, b.SPK.pub, b.SPKID, true);
  const int64_t forged_env = env.server().Enqueue(bob->device(), forged.envelope);
  // Only the public half is kept, so nobody can open a wrap made for it, and the id used below is
  // 40 above bob's current one.
  const Key32 gone = crypto::GenerateX25519().value().pub;
  const Handmade stale = HandmadeText(a, conv_ab, b.DeviceID, gone, b.SPKID + 40, false);
  const int64_t stale_env = env.server().Enqueue(bob->device(), stale.envelope);
  Settle();

  // This envelope can never be opened, so it is acknowledged without storing a message, which
  // takes it out of the mailbox.
  EXPECT_TRUE(Acked(env.server(), bob->device(), stale_env));
  EXPECT_FALSE(InMailbox(env.server(), bob->device(), stale_env).has_value());
  EXPECT_FALSE(bob->store->messages().Message(ctx, stale.msg_id).value().has_value());

  // An absent acknowledgement proves something only after Settle: the sentinel was queued later,
  // so bob has already dealt with the forged envelope. It stays in the mailbox.
  EXPECT_FALSE(Acked(env.server(), bob->device(), forged_env));
  ASSERT_TRUE(InMailbox(env.server(), bob->device(), forged_env).has_value());
  EXPECT_FALSE(bob->store->messages().Message(ctx, forged.msg_id).value().has_value());

  // Unacknowledged, it is delivered again on the next connection, and refused again.
  bob->DrainEvents();
  ASSERT_EQ(env.server().DropWebSockets(bob->device()), 1u);
  bob->client->connection().WakeConnection();
  // The events were drained before the socket was dropped, so an old connected event cannot
  // satisfy this wait.
  ASSERT_TRUE(bob->AwaitEvent(IsConnectedEvent));
  Settle();
  auto entry = InMailbox(env.server(), bob->device(), forged_env);
  ASSERT_TRUE(entry.has_value());
  // One delivery on each of the two connections makes 2; a further reconnect could only raise the
  // count, hence the lower bound.
  EXPECT_GE(entry->deliveries, 2);
  EXPECT_FALSE(Acked(env.server(), bob->device(), forged_env));
  EXPECT_FALSE(bob->store->messages().Message(ctx, forged.msg_id).value().has_value());
}

TEST_F(MessagingE2ETest, OfflineSendWaitsInTheOutboxUntilConnected) {
  // With the connection down, the send still returns a message id: the text is kept as a pending
  // row together with an outbox entry.
  alice->client->connection().Disconnect();
  auto sent = alice->client->sender().SendTextWith(ctx, bob->user(), "离线", std::nullopt, {});
  ASSERT_TRUE(sent.has_value()) << sent.error().Text();
  EXPECT_EQ(alice->store->messages().Message(ctx, *sent).value()->state,
            store::MessageState::kPending);
  EXPECT_TRUE(alice->store->outbox().Outbox(ctx, *sent).value().has_value());
  EXPECT_FALSE(EnvelopeSent(env.server(), *sent).has_value());

  // Connecting is enough to send the waiting message; no second send call is made. Acceptance then
  // moves the row from pending to sent and empties the outbox.
  ASSERT_TRUE(alice->client->connection().Connect(ctx));
  ASSERT_TRUE(alice->AwaitEventOf<MessageAccepted>(Accepted(*sent)));
  EXPECT_EQ(alice->store->messages().Message(ctx, *sent).value()->state,
            store::MessageState::kSent);
  EXPECT_TRUE(alice->store->outbox().PendingOutboxAfter(ctx, 0, ID16{}, 100).value().empty());
  EXPECT_TRUE(bob->AwaitEventOf<MessageReceived>(Received(*sent)));
}

}  // namespace
}  // namespace norvalet::session
