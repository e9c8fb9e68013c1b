/*
 * Exercises a client's receiving side with envelopes sealed by hand and judges each by up to three
 * results: a row in the message store, an acknowledgement in the test server's frame log, and an
 * event on the device. A draft is turned into envelope bytes and handed straight to the receiver,
 * alone or as a batch, under an envelope id the test picks. Tests that need no sealing pass a
 * header and payload to the apply methods instead. Because acknowledgements leave in order, a test
 * that expects one to be missing first waits for a later one. The fixture shares one server
 * environment with alice as the peer and bob as the receiver, and the group tests add carol.
 */
#include "core/session/receive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/ids.h"
#include "core/e2ee/seal.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/groups.h"
#include "core/session/session_test_util.h"
#include "core/session/test_seams.h"
#include "core/transport/routes.h"
#include "testing/support/wait.h"

namespace norvalet::session {
namespace {

using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

using testing::RandomID;

payload::Payload Text(std::string text) {
  payload::Payload p;
  p.t = std::string(payload::kKindText);
  p.b = std::move(text);
  return p;
}

// An empty optional leaves the field unset, which is a different message from an explicit false.
// The typing test covers the unset form and expects it to be shown as inactive.
payload::Payload Typing(std::optional<bool> active) {
  payload::Payload p;
  p.t = std::string(payload::kKindTyping);
  p.active = active;
  return p;
}

// The value is four bytes, big-endian, so epoch 5 is written as 00 00 00 05.
wire::TLV EpochExt(uint32_t epoch) {
  wire::TLV tlv{wire::kExtGroupEpoch, Bytes(4)};
  PutU32BE(tlv.Value.data(), epoch);
  return tlv;
}

// A header as the sender's device writes it, without the keys that only sealing needs.
wire::Header HeaderFrom(const ID16& user, const ID16& device, const ID16& conv,
                        std::vector<wire::TLV> ext = {}) {
  wire::Header h;
  h.ConversationID = conv;
  // Fresh on each call, since the tests find the stored row by this id. Two deliveries count as
  // the same message only if they reuse one header or one sealed envelope.
  h.MessageID = RandomID();
  h.SenderUserID = user;
  h.SenderDeviceID = device;
  h.SentAtMillis = DefaultClock().NowUnixMillis();
  h.Ext = std::move(ext);
  return h;
}

// What a wrapped key is made for. Held apart from the device so that a case can change one part
// and leave the rest true, as with a foreign device id beside bob's real prekey.
struct Recipient {
  ID16 device{};
  Key32 spk_pub{};
  uint32_t spk_id = 0;
};

Recipient To(const Device& d) { return {d.device(), d.id()->SPK.pub, d.id()->SPKID}; }

// What one envelope should look like; the switches spoil it the way a forger or a broken
// sender would.
struct Draft {
  ID16 conv{};
  payload::Payload body = Text("hi");
  std::vector<wire::TLV> ext;
  // Replaces the device id in the header alone; the keys still come from the identity passed to
  // Seal, so the signature holds and just the claimed device is wrong.
  std::optional<ID16> sender_device;
  bool sign_with_device_key = false;
  // Sealed as it stands in place of the encoded body, which is then ignored. This is how a
  // correctly encrypted message can carry text that does not parse.
  std::optional<std::string> plaintext;
};

// The id is kept beside the bytes because it otherwise sits inside the encoded header, and the
// tests need it to look up the row.
struct Sealed {
  ID16 msg_id{};
  Bytes envelope;
};

// Builds an envelope the way a sender does: one random message key encrypts the body once, and
// that key is then wrapped separately for each recipient. The encoded header goes into the body
// seal, the signature and each wrap, so it has to be final before any of them is made.
Sealed Seal(const Identity& from, const Draft& d, const std::vector<Recipient>& to) {
  crypto::X25519KeyPair eph = crypto::GenerateX25519().value();
  wire::Header h = HeaderFrom(from.UserID, d.sender_device.value_or(from.DeviceID), d.conv, d.ext);
  // Must be set before the header is encoded: the wraps below use the private half, and a
  // recipient reads the public half from the header.
  h.SenderEphPub = eph.pub;
  const Bytes hdr = h.Encode().value();
  Bytes mk(e2ee::kMessageKeySize);
  // EXPECT and not ASSERT, because a fatal assertion can be used just in functions that return
  // void.
  EXPECT_TRUE(DefaultRandom().Fill(mk));
  const Bytes plain = d.plaintext ? ToBytes(*d.plaintext) : d.body.Encode().value();
  const Bytes ct = e2ee::SealBody(hdr, plain, mk).value();
  const ByteView sign_key = d.sign_with_device_key ? ByteView(from.DKSig.priv) : from.IKSig.priv;
  const Sig64 sig = e2ee::SignEnvelope(sign_key, hdr, ct).value();
  std::vector<Bytes> wraps;
  for (const Recipient& r : to) {
    wraps.push_back(
        e2ee::WrapMK(eph.priv, from.IKDh.priv, r.spk_pub, hdr, r.spk_id, r.device, mk).value());
  }
  wire::Envelope env{.Hdr = hdr, .Sig = sig, .Ct = ct};
  // Pairs wrap i with recipient i, so both loops must walk the recipients in the same order. A
  // wrap is made for a device id and would not open under another one.
  for (size_t i = 0; i < to.size(); ++i) env.Wraps.push_back({to[i].device, wraps[i]});
  return {h.MessageID, env.Encode().value()};
}

// The device's acknowledgements in the order the server took them.
std::vector<int64_t> AckOrder(const std::vector<testserver::LoggedFrame>& frames,
                              const ID16& device) {
  std::vector<int64_t> acks;
  for (const testserver::LoggedFrame& f : frames) {
    // An acknowledgement is nine bytes: the frame type, then the envelope id as eight bytes,
    // big-endian. For 799 (0x31F) the last two bytes are 03 1F. Frames of another device, length
    // or type are passed over.
    if (f.device == device && f.bytes.size() == 9 && f.bytes[0] == wire::kFrameAck) {
      acks.push_back(static_cast<int64_t>(GetU64BE(f.bytes.data() + 1)));
    }
  }
  return acks;
}

// The messages announced so far, in the order they were.
std::vector<ID16> Announced(Device& d) {
  std::vector<ID16> ids;
  for (const MessageReceived& e : d.DrainEventsOf<MessageReceived>()) ids.push_back(e.msg_id);
  return ids;
}

// Drops order and repeats, which suits checks for presence. Tests that care about sequence or
// duplicates compare the list from AckOrder.
std::set<int64_t> AcksIn(const std::vector<testserver::LoggedFrame>& frames, const ID16& device) {
  const std::vector<int64_t> acks = AckOrder(frames, device);
  return {acks.begin(), acks.end()};
}

// Searches the frames logged so far for the id, wherever it stands among them. Callers that go on
// to check for missing acknowledgements assert on the result, since an absence proves nothing
// until a later one has arrived.
bool AwaitAck(const testserver::TestServer& server, const ID16& device, int64_t env_id) {
  return server.AwaitFrames([&](const std::vector<testserver::LoggedFrame>& frames) {
    return AcksIn(frames, device).contains(env_id);
  });
}

// Counts requests by exact path, including those the server answered with an error. The log also
// holds what the setup fetched, so tests clear it before the step they measure.
size_t DirectoryFetches(const testserver::TestServer& server, const ID16& user) {
  const std::string path = "/v1/keys/" + HexEncode(user);
  size_t n = 0;
  for (const testserver::LoggedRequest& r : server.Requests()) n += r.path == path ? 1 : 0;
  return n;
}

// Two layers: the outer result says whether the query ran, the inner one whether a row exists. A
// failed query is reported as a test failure, so it cannot pass quietly for a message that was not
// stored.
bool Stored(Device& d, const ID16& msg_id) {
  auto row = d.store->messages().Message(TestContext(), msg_id);
  EXPECT_TRUE(row.has_value());
  return row && row->has_value();
}

class ReceiveTest : public ::testing::Test {
 protected:
  // Waits until the server counts the socket as live as well, so that a test starts with both ends
  // in place.
  void ConnectBob() {
    ASSERT_TRUE(bob->client->connection().Connect(ctx));
    ASSERT_TRUE(env.server().AwaitLiveWebSockets(1, bob->device()));
  }

  // Bob's connection without the pump and its catch-up, so that only the test's own batches
  // are opened; undone, with any hook on the opener, when it goes.
  struct PumplessLink {
    std::shared_ptr<transport::WsConnection> conn;
    Client* client;
    PumplessLink(std::shared_ptr<transport::WsConnection> c, Client& cl)
        : conn(std::move(c)), client(&cl) {
      ConnectionSeam::SetConnection(*client, conn);
    }
    // A copy would detach and stop the same connection a second time. This declaration also rules
    // out moving, so the function below has to return the link as a temporary built directly in
    // the caller's variable.
    PumplessLink(const PumplessLink&) = delete;
    ~PumplessLink() {
      // The hooks capture a test's locals by reference, so none may stay on the client after the
      // test. The connection is then taken off the client before it is stopped, so the client is
      // not left holding a stopped one.
      ReceiverSeam::SetOpenedHook(*client, nullptr);
      ConnectionSeam::SetConnection(*client, nullptr);
      conn->Stop();
    }
  };
  PumplessLink ConnectWithoutPump() {
    return PumplessLink(testing::ConnectedAs(env.server().WsUrl(), bob->api->Token(), ctx),
                        *bob->client);
  }

  // Frames from alice that bob must refuse, each with whether it is acknowledged (refused for
  // good) and stored; the first is a sound text to show the table's two sides.
  struct RefusalCase {
    std::string name;
    Sealed sealed;
    bool acked;
    bool stored;
  };
  // Seals everything anew on each call, with new message ids. A test must therefore deliver and
  // check the same returned table and not call this twice.
  std::vector<RefusalCase> RefusalCases() {
    const Identity& a = *alice->id();
    const Identity& b = *bob->id();
    // Key and id are both replaced by ones bob does not hold, while the wrap still names his
    // device. He finds a wrap addressed to him but has no prekey that opens it.
    Recipient pruned = To(*bob);
    pruned.spk_pub = crypto::GenerateX25519().value().pub;
    pruned.spk_id = 77;
    // Bob's real prekey under a random device id, so the one thing wrong is that no wrap in the
    // envelope names his device.
    const Recipient elsewhere{RandomID(), b.SPK.pub, b.SPKID};
    // Two rows stay unacknowledged: the one signed with a device key and the bytes that are no
    // envelope. The other refusals are acknowledged without being stored. In the conversation case
    // the id is derived from bob and a random user, so alice, who signs it, is not a party to it.
    return {
        {"a sound text", Seal(a, {.conv = conv_ab}, {To(*bob)}), true, true},
        {"signed with a device key",
         Seal(a, {.conv = conv_ab, .sign_with_device_key = true}, {To(*bob)}), false, false},
        {"no wrap for this device", Seal(a, {.conv = conv_ab}, {elsewhere}), true, false},
        {"a prekey that is no longer kept", Seal(a, {.conv = conv_ab}, {pruned}), true, false},
        {"a body that is not JSON", Seal(a, {.conv = conv_ab, .plaintext = "[1,"}, {To(*bob)}),
         true, false},
        {"an unknown kind",
         Seal(a, {.conv = conv_ab, .body = payload::Payload{.t = "sticker"}}, {To(*bob)}), true,
         false},
        {"the conversation of two other users",
         Seal(a, {.conv = e2ee::ConversationID(bob->user(), RandomID())}, {To(*bob)}), true, false},
        {"not an envelope", {RandomID(), Bytes{1, 2, 3}}, false, false},
        {"sent by this device", Seal(b, {.conv = conv_ab}, {To(*bob)}), true, false},
    };
  }

  // Members are built from top to bottom and destroyed in reverse: the accounts need the
  // environment, and the conversation id needs both accounts, so this order has to stay.
  SessionEnv env;
  std::unique_ptr<Device> alice = env.NewAccount("alice");
  std::unique_ptr<Device> bob = env.NewAccount("bob");
  Context ctx = TestContext();
  ID16 conv_ab = e2ee::ConversationID(alice->user(), bob->user());
};

TEST_F(ReceiveTest, AcknowledgesOnlyWhatRedeliveryCannotMend) {
  ConnectBob();
  const std::vector<RefusalCase> cases = RefusalCases();
  // Case i travels as envelope id 100 + i, which is how its acknowledgement is found again below.
  // The closing 999 lies well outside that range.
  for (size_t i = 0; i < cases.size(); ++i) {
    bob->client->receiver().ReceiveEnvelope(ctx, 100 + static_cast<int64_t>(i),
                                            cases[i].sealed.envelope);
  }
  // Acknowledgements leave in order, so once this one arrived every earlier one has too.
  const Sealed last = Seal(*alice->id(), {.conv = conv_ab}, {To(*bob)});
  bob->client->receiver().ReceiveEnvelope(ctx, 999, last.envelope);
  ASSERT_TRUE(AwaitAck(env.server(), bob->device(), 999));

  const std::set<int64_t> acks = AcksIn(env.server().Frames(), bob->device());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(acks.contains(100 + static_cast<int64_t>(i)), cases[i].acked);
    EXPECT_EQ(Stored(*bob, cases[i].sealed.msg_id), cases[i].stored);
  }
}

TEST_F(ReceiveTest, OneBadFrameAmongGoodOnesInABatchFailsAloneAsItWouldAlone) {
  ConnectBob();
  // Each refused frame between two sound texts, all of them one batch.
  const std::vector<RefusalCase> cases = RefusalCases();
  std::vector<Sealed> good;
  std::vector<Receiver::Delivery> frames;
  // Runs one step past the cases so that a sound text also closes the batch. With nine cases the
  // ids go 200, 100, 201, 101 and so on up to 108, 209.
  for (size_t i = 0; i <= cases.size(); ++i) {
    good.push_back(
        Seal(*alice->id(), {.conv = conv_ab, .body = Text("g" + std::to_string(i))}, {To(*bob)}));
    frames.push_back({200 + static_cast<int64_t>(i), good.back().envelope});
    if (i < cases.size())
      frames.push_back({100 + static_cast<int64_t>(i), cases[i].sealed.envelope});
  }
  // Clears events from connecting, so that what is announced below comes from this batch.
  bob->DrainEvents();
  bob->client->receiver().ReceiveEnvelopes(ctx, frames);
  // The id of the closing sound text, 209 for nine cases. Nothing in the batch comes after it, so
  // once it is acknowledged the refusals can be judged.
  const int64_t last = 200 + static_cast<int64_t>(cases.size());
  ASSERT_TRUE(AwaitAck(env.server(), bob->device(), last));

  const std::set<int64_t> acks = AcksIn(env.server().Frames(), bob->device());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(acks.contains(100 + static_cast<int64_t>(i)), cases[i].acked);
    EXPECT_EQ(Stored(*bob, cases[i].sealed.msg_id), cases[i].stored);
  }
  // The sound ones, stored and announced in the order they came; the sound case among the
  // refusals comes second.
  std::vector<ID16> expected;
  for (size_t i = 0; i < good.size(); ++i) {
    EXPECT_TRUE(acks.contains(200 + static_cast<int64_t>(i))) << i;
    expected.push_back(good[i].msg_id);
    // The first case is itself a sound text and was delivered right after the first good one, so
    // its id belongs between good[0] and good[1].
    if (i == 0) expected.push_back(cases[0].sealed.msg_id);
  }
  EXPECT_EQ(Announced(*bob), expected);
}

TEST_F(ReceiveTest, TextsThatArriveTogetherAreAcknowledgedOnlyOnceTheirCommitIsDone) {
  // A connection without the pump and its catch-up, whose writes would wait for the writer too.
  auto conn = testing::ConnectedAs(env.server().WsUrl(), bob->api->Token(), ctx);
  // The receiver sends its acknowledgements over this connection, and the frame log then holds
  // what this batch caused.
  ConnectionSeam::SetConnection(*bob->client, conn);
  const Identity& a = *alice->id();
  // Opening the texts then needs no write of its own.
  ASSERT_TRUE(bob->client->directory().RefreshPeer(ctx, alice->user()));
  const std::vector<Sealed> texts = {Seal(a, {.conv = conv_ab, .body = Text("one")}, {To(*bob)}),
                                     Seal(a, {.conv = conv_ab, .body = Text("two")}, {To(*bob)}),
                                     Seal(a, {.conv = conv_ab, .body = Text("three")}, {To(*bob)})};
  // Acknowledged unapplied as soon as it is opened, after the texts before it.
  const Sealed own = Seal(*bob->id(), {.conv = conv_ab}, {To(*bob)});
  std::vector<Receiver::Delivery> frames;
  for (size_t i = 0; i < texts.size(); ++i) {
    frames.push_back({701 + static_cast<int64_t>(i), texts[i].envelope});
  }
  frames.push_back({799, own.envelope});

  // Held here, the writer keeps the batch from committing.
  auto lease = bob->store->AcquireWriter(ctx);
  ASSERT_TRUE(lease.has_value()) << lease.error().Text();
  // In an optional so that the lease can be given back early with reset. A second reset, from the
  // guard below, does nothing.
  std::optional<store::ConnLease> writer(std::move(*lease));
  // On its own thread because the call cannot finish while this test holds the writer.
  std::thread pump([&] { bob->client->receiver().ReceiveEnvelopes(ctx, frames); });
  struct Release {
    std::optional<store::ConnLease>& writer;
    std::thread& pump;
    std::shared_ptr<transport::WsConnection> conn;
    Client& client;
    // Runs on an early return from a failed assertion too. The writer has to go first, or the join
    // would wait for a batch that can never commit. The join is needed because destroying a thread
    // that is still joinable ends the program; after a normal run it has been joined already.
    ~Release() {
      writer.reset();
      if (pump.joinable()) pump.join();
      ConnectionSeam::SetConnection(client, nullptr);
      conn->Stop();
    }
  } release{writer, pump, conn, *bob->client};

  // Acknowledgements leave in order: had a text's gone out before its commit, it would have
  // arrived with this one.
  ASSERT_TRUE(AwaitAck(env.server(), bob->device(), 799));
  // One queued entry stands for the three texts together. Seeing it shows that the batch has
  // reached its commit and is waiting there, so the checks below look at a blocked write and not
  // at one that has yet to start.
  ASSERT_TRUE(testsupport::Eventually([&] { return bob->store->commit_group().queued() == 1; }));
  std::set<int64_t> acks = AcksIn(env.server().Frames(), bob->device());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_FALSE(acks.contains(701 + static_cast<int64_t>(i))) << i;
    EXPECT_FALSE(Stored(*bob, texts[i].msg_id)) << i;
  }

  writer.reset();
  pump.join();
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(AwaitAck(env.server(), bob->device(), 701 + static_cast<int64_t>(i))) << i;
    EXPECT_TRUE(Stored(*bob, texts[i].msg_id)) << i;
  }
  // Each announced once.
  std::vector<ID16> announced;
  for (const MessageReceived& e : bob->DrainEventsOf<MessageReceived>()) {
    announced.push_back(e.msg_id);
  }
  // The matcher wants exactly these three in any order, so a text announced twice fails it as
  // surely as a missing one.
  EXPECT_THAT(announced,
              ::testing::UnorderedElementsAre(texts[0].msg_id, texts[1].msg_id, texts[2].msg_id));
}

// A text of a batch whose write the engine answers by ending the whole transaction: none of the
// batch is kept, none of it acknowledged or announced, and the texts after it are not stored on
// their own behind the batch's failure. Delivered again, every one of them is stored, announced
// and acknowledged.
TEST_F(ReceiveTest, ABatchWhoseTransactionEndsKeepsNothingAndItsRedeliveryIsAnnounced) {
  auto link = ConnectWithoutPump();
  const Identity& a = *alice->id();
  ASSERT_TRUE(bob->client->directory().RefreshPeer(ctx, alice->user()));
  // RAISE(ROLLBACK) ends the whole transaction, where ABORT would undo just the one statement. The
  // text "before" is already inserted when "poison" fires the trigger, so it is lost as well. A
  // TEMP trigger exists only on the connection that made it, which is why it is created and
  // dropped through the store's own writer.
  ASSERT_TRUE(bob->store->Write(ctx, [](store::SqlConnection& c) {
    return c.ExecScript(
        "CREATE TEMP TRIGGER poison BEFORE INSERT ON message WHEN NEW.body = 'poison' "
        "BEGIN SELECT RAISE(ROLLBACK, 'poisoned by test'); END");
  }));
  const std::vector<Sealed> texts = {Seal(a, {.conv = conv_ab, .body = Text("before")}, {To(*bob)}),
                                     Seal(a, {.conv = conv_ab, .body = Text("poison")}, {To(*bob)}),
                                     Seal(a, {.conv = conv_ab, .body = Text("after")}, {To(*bob)})};
  std::vector<Receiver::Delivery> frames;
  for (size_t i = 0; i < texts.size(); ++i) {
    frames.push_back({301 + static_cast<int64_t>(i), texts[i].envelope});
  }
  bob->DrainEvents();
  bob->client->receiver().ReceiveEnvelopes(ctx, frames);
  // Acknowledged unapplied once opened: every acknowledgement of the batch would be before it.
  bob->client->receiver().ReceiveEnvelope(ctx, 399,
                                          Seal(*bob->id(), {.conv = conv_ab}, {To(*bob)}).envelope);
  ASSERT_TRUE(AwaitAck(env.server(), bob->device(), 399));
  std::set<int64_t> acks = AcksIn(env.server().Frames(), bob->device());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_FALSE(acks.contains(301 + static_cast<int64_t>(i))) << i;
    EXPECT_FALSE(Stored(*bob, texts[i].msg_id)) << i;
  }
  EXPECT_TRUE(Announced(*bob).empty());

  ASSERT_TRUE(bob->store->Write(
      ctx, [](store::SqlConnection& c) { return c.ExecScript("DROP TRIGGER temp.poison"); }));
  // The same frames with the same ids as before. If the failed attempt had left any of them marked
  // as seen, they would now be dropped as repeats and not announced.
  bob->client->receiver().ReceiveEnvelopes(ctx, frames);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(AwaitAck(env.server(), bob->device(), 301 + static_cast<int64_t>(i))) << i;
    EXPECT_TRUE(Stored(*bob, texts[i].msg_id)) << i;
  }
  EXPECT_EQ(Announced(*bob),
            (std::vector<ID16>{texts[0].msg_id, texts[1].msg_id, texts[2].msg_id}));
}

TEST_F(ReceiveTest, TextsThatOpenAConversationTogetherAreAllCountedUnread) {
  // The first of them makes the conversation inside the batch; the later ones must find it there,
  // not make it again over the count and title the first one left.
  ASSERT_TRUE(bob->client->directory().RefreshPeer(ctx, alice->user()));
  // The test means something only if no conversation row exists yet, so that the batch itself has
  // to create it.
  ASSERT_FALSE(bob->store->conversations().Conversation(ctx, conv_ab).value().has_value());
  const Identity& a = *alice->id();
  std::vector<Sealed> texts;
  std::vector<Receiver::Delivery> frames;
  for (int i = 0; i < 4; ++i) {
    texts.push_back(Seal(a, {.conv = conv_ab, .body = Text("t" + std::to_string(i))}, {To(*bob)}));
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    frames.push_back({801 + static_cast<int64_t>(i), texts[i].envelope});
  }
  // No connection is set up here, as this test looks at the store and not at acknowledgements.
  bob->client->receiver().ReceiveEnvelopes(ctx, frames);
  for (const Sealed& t : texts) EXPECT_TRUE(Stored(*bob, t.msg_id));
  auto conv = bob->store->conversations().Conversation(ctx, conv_ab);
  ASSERT_TRUE(conv.has_value() && conv->has_value());
  // One for each text. Had a later text made the conversation again, the count would have
  // restarted: a remake at the last one would leave 1.
  EXPECT_EQ((*conv)->unread_count, 4);
}

TEST_F(ReceiveTest, ABatchKeepsArrivalOrderWhenLaterFramesOpenFirst) {
  const PumplessLink link = ConnectWithoutPump();
  ASSERT_TRUE(bob->client->directory().RefreshPeer(ctx, alice->user()));

  // The first frame finishes opening only once every other one has.
  constexpr size_t kFrames = 6;
  // Guards the list because the hook is called from several threads when frames open side by side.
  std::mutex mu;
  std::vector<size_t> opened;
  std::atomic<size_t> others{0};
  std::atomic<bool> held_back{false};
  ReceiverSeam::SetOpenedHook(*bob->client, [&](size_t index) {
    if (index == 0) {
      // Frame 0 waits for the count of the others to reach 5. If frames were opened one after
      // another, the count would stay at 0, the wait would run out and held_back would be false,
      // which is reported below as its own failure.
      held_back = testsupport::Eventually([&] { return others.load() == kFrames - 1; });
    } else {
      ++others;
    }
    std::lock_guard lock(mu);
    opened.push_back(index);
  });
  std::vector<Sealed> texts;
  std::vector<Receiver::Delivery> frames;
  for (size_t i = 0; i < kFrames; ++i) {
    texts.push_back(
        Seal(*alice->id(), {.conv = conv_ab, .body = Text("o" + std::to_string(i))}, {To(*bob)}));
    frames.push_back({900 + static_cast<int64_t>(i), texts.back().envelope});
  }
  bob->DrainEvents();
  bob->client->receiver().ReceiveEnvelopes(ctx, frames);

  ASSERT_TRUE(held_back) << "the frames were not opened side by side";
  ASSERT_EQ(opened.size(), kFrames);
  EXPECT_EQ(opened.back(), 0u);
  const int64_t last = 900 + static_cast<int64_t>(kFrames) - 1;
  ASSERT_TRUE(AwaitAck(env.server(), bob->device(), last));
  std::vector<int64_t> want_acks;
  std::vector<ID16> want_ids;
  for (size_t i = 0; i < kFrames; ++i) {
    want_acks.push_back(900 + static_cast<int64_t>(i));
    want_ids.push_back(texts[i].msg_id);
    EXPECT_TRUE(Stored(*bob, texts[i].msg_id)) << i;
  }
  // Compares the full sequence, 900 to 905, so an acknowledgement that is early, missing or
  // repeated fails the test. The ids of the announced events are held to the same order.
  EXPECT_EQ(AckOrder(env.server().Frames(), bob->device()), want_acks);
  EXPECT_EQ(Announced(*bob), want_ids);
}

TEST_F(ReceiveTest, ABatchFetchesEachMissingDirectoryOnceAndFailsOnlyItsOwnSender) {
  ConnectBob();
  auto carol = env.NewAccount("carol");
  auto dave = env.NewAccount("dave");
  const ID16 conv_bc = e2ee::ConversationID(bob->user(), carol->user());
  const ID16 conv_bd = e2ee::ConversationID(bob->user(), dave->user());
  // Alice is cached without her newest device; carol and dave are not cached at all, and
  // dave's directory cannot be fetched.
  ASSERT_TRUE(bob->client->directory().RefreshPeer(ctx, alice->user()));
  auto alice2 = env.AddDevice(*alice, "alice2");
  const int fault =
      env.server().AddFault(testserver::Fault::Status("/v1/keys/" + HexEncode(dave->user()), 404));
  // Drops the requests made by the setup, among them the refresh of alice's entry, so that the
  // fetch counts at the end belong to the batch.
  env.server().ClearLogs();

  struct Frame {
    const Identity* from;
    ID16 conv;
    // Also tells whether an acknowledgement is expected: a frame whose sender could not be looked
    // up is left for redelivery.
    bool stored;
  };
  // Each sender appears twice with others in between, so a second fetch for the same sender would
  // show in the counts. Dave's frames are 603 and 606, which leaves 600, 601, 602, 604, 605 and
  // 607 to be acknowledged.
  const std::vector<Frame> plan = {
      {alice->id().get(), conv_ab, true},  {carol->id().get(), conv_bc, true},
      {alice2->id().get(), conv_ab, true}, {dave->id().get(), conv_bd, false},
      {carol->id().get(), conv_bc, true},  {alice2->id().get(), conv_ab, true},
      {dave->id().get(), conv_bd, false},  {alice->id().get(), conv_ab, true},
  };
  std::vector<Sealed> sealed;
  std::vector<Receiver::Delivery> frames;
  for (size_t i = 0; i < plan.size(); ++i) {
    sealed.push_back(
        Seal(*plan[i].from, {.conv = plan[i].conv, .body = Text(std::to_string(i))}, {To(*bob)}));
    frames.push_back({600 + static_cast<int64_t>(i), sealed.back().envelope});
  }
  bob->DrainEvents();
  bob->client->receiver().ReceiveEnvelopes(ctx, frames);
  env.server().RemoveFault(fault);

  ASSERT_TRUE(AwaitAck(env.server(), bob->device(), 600 + static_cast<int64_t>(plan.size()) - 1));
  std::vector<int64_t> want_acks;
  std::vector<ID16> want_ids;
  for (size_t i = 0; i < plan.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Stored(*bob, sealed[i].msg_id), plan[i].stored);
    // Skipping the frame keeps its id out of the expected lists, and as those are compared whole,
    // an acknowledgement or event for it would fail the test.
    if (!plan[i].stored) continue;
    want_acks.push_back(600 + static_cast<int64_t>(i));
    want_ids.push_back(sealed[i].msg_id);
  }
  EXPECT_EQ(AckOrder(env.server().Frames(), bob->device()), want_acks);
  EXPECT_EQ(Announced(*bob), want_ids);
  // One fetch for carol's miss, one fresh look for alice's new device, one try for dave.
  EXPECT_EQ(DirectoryFetches(env.server(), carol->user()), 1u);
  EXPECT_EQ(DirectoryFetches(env.server(), alice->user()), 1u);
  EXPECT_EQ(DirectoryFetches(env.server(), dave->user()), 1u);
}

TEST_F(ReceiveTest, FramesAfterAControlMessageOpenAgainOnceTheDirectoryMoved) {
  const PumplessLink link = ConnectWithoutPump();
  // Removed from the account after bob cached alice's entry, alice2 still holds the account key.
  auto alice2 = env.AddDevice(*alice, "alice2");
  ASSERT_TRUE(bob->client->directory().RefreshPeer(ctx, alice->user()));
  // Changes the account on the server; bob's cached entry goes on listing alice2 until it is
  // dropped.
  ASSERT_TRUE(transport::RevokeDevice(*alice->api, ctx, alice2->device()));

  const Sealed before = Seal(*alice2->id(), {.conv = conv_ab, .body = Text("before")}, {To(*bob)});
  const Sealed typing = Seal(*alice->id(), {.conv = conv_ab, .body = Typing(true)}, {To(*bob)});
  const Sealed after = Seal(*alice2->id(), {.conv = conv_ab, .body = Text("after")}, {To(*bob)});
  const std::vector<Receiver::Delivery> frames = {
      {401, before.envelope}, {402, typing.envelope}, {403, after.envelope}};
  // The entry goes while the batch opens, as when a control message or another thread drops
  // it: what comes after the typing notice must be judged by the fresh one.
  std::atomic<bool> dropped{false};
  ReceiverSeam::SetOpenedHook(*bob->client, [&](size_t) {
    // The exchange lets the entry be dropped once, however many frames call the hook and from
    // whichever thread.
    if (!dropped.exchange(true)) bob->client->directory().InvalidatePeerCache(alice->user());
  });
  bob->client->receiver().ReceiveEnvelopes(ctx, frames);

  ASSERT_TRUE(AwaitAck(env.server(), bob->device(), 403));
  // The last text is acknowledged although it is refused: a sender device that is gone from the
  // account will not be mended by sending the envelope again.
  EXPECT_EQ(AckOrder(env.server().Frames(), bob->device()), (std::vector<int64_t>{401, 402, 403}));
  EXPECT_TRUE(Stored(*bob, before.msg_id));
  EXPECT_FALSE(Stored(*bob, after.msg_id));
}

TEST_F(ReceiveTest, SenderDeviceMustStillBelongToTheAccount) {
  ConnectBob();
  auto alice2 = env.AddDevice(*alice, "alice2");
  ASSERT_TRUE(bob->client->directory().RefreshPeer(ctx, alice->user()));

  // Added after bob cached alice's directory: one fresh look finds it.
  auto alice3 = env.AddDevice(*alice, "alice3");
  env.server().ClearLogs();
  const Sealed from_new = Seal(*alice3->id(), {.conv = conv_ab}, {To(*bob)});
  bob->client->receiver().ReceiveEnvelope(ctx, 501, from_new.envelope);
  EXPECT_TRUE(Stored(*bob, from_new.msg_id));
  // The cached entry does not list alice3, which costs one fetch, and the fresh entry does.
  EXPECT_EQ(DirectoryFetches(env.server(), alice->user()), 1u);

  // Removed from the account, it still holds the account key that signs envelopes.
  ASSERT_TRUE(transport::RevokeDevice(*alice->api, ctx, alice2->device()));
  bob->client->directory().InvalidatePeerCache(alice->user());  // as the cache's five minutes would
  env.server().ClearLogs();
  const Sealed from_removed = Seal(*alice2->id(), {.conv = conv_ab}, {To(*bob)});
  bob->client->receiver().ReceiveEnvelope(ctx, 502, from_removed.envelope);
  EXPECT_FALSE(Stored(*bob, from_removed.msg_id));
  // Two, because the cache was emptied: one fetch fills it, and as the device is not in that
  // entry, one fresh look follows before the message is refused.
  EXPECT_EQ(DirectoryFetches(env.server(), alice->user()), 2u);
  EXPECT_TRUE(AwaitAck(env.server(), bob->device(), 502));

  // A device the account never had is no different.
  const Sealed from_unknown =
      Seal(*alice->id(), {.conv = conv_ab, .sender_device = RandomID()}, {To(*bob)});
  bob->client->receiver().ReceiveEnvelope(ctx, 503, from_unknown.envelope);
  EXPECT_FALSE(Stored(*bob, from_unknown.msg_id));
  EXPECT_TRUE(AwaitAck(env.server(), bob->device(), 503));
}

TEST_F(ReceiveTest, UnwrapTriesRetainedPrekeysNewestFirst) {
  // A copy, so that swapping the prekeys leaves bob's own identity as it is.
  Identity id = *bob->id();
  id.SPKs.clear();
  // Stored oldest first, so trying the newest first means walking the list from its end.
  for (uint32_t spk_id : {1u, 2u, 3u}) {
    id.SPKs.push_back(RetainedSPK{spk_id, crypto::GenerateX25519().value()});
  }
  const Identity& sender = *alice->id();
  const crypto::X25519KeyPair eph = crypto::GenerateX25519().value();
  const Bytes hdr = ToBytes("header bytes");
  const Bytes mk(32, 0x5a);
  auto wrap_for = [&](const Key32& spk_pub, uint32_t spk_id) {
    return e2ee::WrapMK(eph.priv, sender.IKDh.priv, spk_pub, hdr, spk_id, id.DeviceID, mk).value();
  };

  // Made for the middle prekey, so the attempt with number 3 has to fail without ending the
  // search.
  auto mk2 =
      UnwrapWithRetainedSPKs(id, eph.pub, sender.IKDh.pub, hdr, wrap_for(id.SPKs[1].Key.pub, 2));
  ASSERT_TRUE(mk2.has_value()) << mk2.error().Text();
  EXPECT_TRUE(Equal(*mk2, mk));

  // The key is one bob retains, but the wrap was made under id 9. It opens with none of the
  // candidates, which shows that the id is bound into the wrap along with the key.
  auto pruned =
      UnwrapWithRetainedSPKs(id, eph.pub, sender.IKDh.pub, hdr, wrap_for(id.SPKs[1].Key.pub, 9));
  ASSERT_FALSE(pruned.has_value());
  std::vector<std::string> lines;
  std::string_view rest = pruned.error().Text();
  // The error text has one line for each prekey tried. The loop cuts at line breaks and the
  // remainder is added after it, so three attempts give two breaks and three lines, in the order
  // of the attempts.
  for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
    lines.emplace_back(rest.substr(0, nl));
  }
  lines.emplace_back(rest);
  ASSERT_EQ(lines.size(), 3u) << pruned.error().Text();
  EXPECT_THAT(lines[0], ::testing::StartsWith("spkId 3: "));
  EXPECT_THAT(lines[1], ::testing::StartsWith("spkId 2: "));
  EXPECT_THAT(lines[2], ::testing::StartsWith("spkId 1: "));

  // Without retained prekeys the current one is the only candidate.
  Identity fresh = *bob->id();
  fresh.SPKs.clear();
  auto current = UnwrapWithRetainedSPKs(fresh, eph.pub, sender.IKDh.pub, hdr,
                                        wrap_for(fresh.SPK.pub, fresh.SPKID));
  ASSERT_TRUE(current.has_value()) << current.error().Text();
  EXPECT_TRUE(Equal(*current, mk));
}

TEST_F(ReceiveTest, OwnMessagesFromAnotherDeviceAreOutgoingAndNeverUnread) {
  struct Case {
    std::string name;
    ID16 sender_user;
    ID16 conv;
    bool outgoing;
    int64_t unread;
  };
  // The sending device is random in both cases, so the direction has to follow from the sender's
  // user id being the account's own.
  const std::vector<Case> cases = {
      {"from a peer", alice->user(), conv_ab, false, 1},
      {"from the account's other device", bob->user(),
       e2ee::ConversationID(bob->user(), RandomID()), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const wire::Header h = HeaderFrom(c.sender_user, RandomID(), c.conv);
    // Enters after opening and sender checks, so a plain header is enough. The 7 is the envelope
    // id and has to turn up in the stored row.
    ASSERT_TRUE(bob->client->receiver().ApplyIncoming(ctx, h, Text("hello"), 7));
    auto row = bob->store->messages().Message(ctx, h.MessageID).value();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->outgoing, c.outgoing);
    EXPECT_EQ(row->state, store::MessageState::kDelivered);
    EXPECT_EQ(row->env_id, 7);
    EXPECT_EQ(row->body, "hello");
    auto conv = bob->store->conversations().Conversation(ctx, c.conv).value();
    ASSERT_TRUE(conv.has_value());
    EXPECT_EQ(conv->unread_count, c.unread);
    auto received = bob->AwaitEventOf<MessageReceived>();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->msg_id, h.MessageID);
    EXPECT_EQ(received->outgoing, c.outgoing);
    EXPECT_EQ(received->sender_user_id, c.sender_user);
  }
}

TEST_F(ReceiveTest, EnsureGroupConversationNeverTakesOverADirectChat) {
  auto direct = bob->client->directory().EnsurePeerConversation(ctx, alice->user());
  ASSERT_TRUE(direct.has_value()) << direct.error().Text();

  auto refused = bob->client->receiver().EnsureGroupConversation(ctx, direct->conv_id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(Receiver::kErrNotGroupConversation));
  // Read back from the store, since the refusal must also leave the row's kind and peer untouched.
  auto kept = bob->store->conversations().Conversation(ctx, direct->conv_id).value();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->kind, store::ConversationKind::kDirect);
  EXPECT_EQ(kept->peer_user_id, alice->user());

  const ID16 group = RandomID();
  auto made = bob->client->receiver().EnsureGroupConversation(ctx, group);
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  EXPECT_EQ(made->kind, store::ConversationKind::kGroup);
  // Asking again for an existing group must succeed and give back the same conversation, not fail
  // or change its kind.
  auto again = bob->client->receiver().EnsureGroupConversation(ctx, group);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->conv_id, group);
  EXPECT_EQ(again->kind, store::ConversationKind::kGroup);
}

// Carol creates a group with bob in it, while alice stays outside and serves as the stranger. Bob
// also gets a stored direct chat with carol, the target for messages that must not end up there.
class ReceiveGroupTest : public ReceiveTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bob->client->directory().EnsurePeerConversation(ctx, carol->user()));
    CreatedGroup created = carol->client->groups().CreateGroup(ctx, "周末", {bob->user()});
    ASSERT_TRUE(created.status) << created.status.error().Text();
    group = created.conv_id;
    auto view = carol->client->groups().GroupView(ctx, group);
    ASSERT_TRUE(view.has_value()) << view.error().Text();
    ASSERT_TRUE(view->state.epoch.has_value());
    // Taken from carol's own view, so the headers built in the tests name the epoch the group is
    // really in.
    epoch = *view->state.epoch;
  }

  std::unique_ptr<Device> carol = env.NewAccount("carol");
  ID16 conv_bc = e2ee::ConversationID(bob->user(), carol->user());
  ID16 group{};
  uint32_t epoch = 0;
};

TEST_F(ReceiveGroupTest, GroupMessagesComeOnlyFromMembersAndNeverIntoDirectChats) {
  const ID16 unknown_group = RandomID();
  struct Case {
    std::string name;
    ID16 sender;
    ID16 conv;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"aimed at a direct chat", alice->user(), conv_bc, false},
      {"from a member", carol->user(), group, true},
      {"from someone outside the group", alice->user(), group, false},
      {"for a group the server does not know", alice->user(), unknown_group, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.server().ClearLogs();
    const wire::Header h = HeaderFrom(c.sender, RandomID(), c.conv, {EpochExt(epoch)});
    auto st = bob->client->receiver().ApplyIncoming(ctx, h, Text("群里好"), 11);
    // A message refused for good still returns success; an error is kept for what may work later,
    // as the next test shows. So the result alone does not tell whether the message was stored.
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    EXPECT_EQ(Stored(*bob, h.MessageID), c.stored);
  }

  auto direct = bob->store->conversations().Conversation(ctx, conv_bc).value();
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(direct->kind, store::ConversationKind::kDirect);
  EXPECT_EQ(direct->peer_user_id, carol->user());
  auto synced = bob->store->conversations().Conversation(ctx, group).value();
  ASSERT_TRUE(synced.has_value());
  EXPECT_EQ(synced->kind, store::ConversationKind::kGroup);
  EXPECT_EQ(synced->group_epoch, epoch);
  // A refused message must not leave an empty conversation behind for a group that could not be
  // found.
  EXPECT_FALSE(bob->store->conversations().Conversation(ctx, unknown_group).value().has_value());
}

TEST_F(ReceiveGroupTest, MembershipThatCannotBeCheckedYetWaitsForRedelivery) {
  const wire::Header h = HeaderFrom(carol->user(), RandomID(), group, {EpochExt(epoch)});
  // Makes the group requests fail for the moment. Unlike a group the server does not know, this
  // says nothing about membership, so the message can be neither stored nor refused.
  const int fault = env.server().AddFault(testserver::Fault::Status("/v1/groups/*", 503));
  auto st = bob->client->receiver().ApplyIncoming(ctx, h, Text("先到的"), 13);
  EXPECT_FALSE(st.has_value());
  EXPECT_FALSE(Stored(*bob, h.MessageID));

  env.server().RemoveFault(fault);
  // The same header and envelope id again, as redelivery would bring them. The first attempt must
  // have left nothing that makes this one look like a repeat.
  st = bob->client->receiver().ApplyIncoming(ctx, h, Text("先到的"), 13);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_TRUE(Stored(*bob, h.MessageID));
}

TEST_F(ReceiveGroupTest, NoGroupSyncRunsForADirectChat) {
  env.server().ClearLogs();
  // Five epochs ahead of the group, which would be a reason to sync if the conversation were a
  // group. The stored direct chat has to settle the matter before the epoch is considered.
  const wire::Header h = HeaderFrom(alice->user(), RandomID(), conv_bc, {EpochExt(epoch + 5)});
  ASSERT_TRUE(bob->client->receiver().ApplyIncoming(ctx, h, Text("x"), 12));
  for (const testserver::LoggedRequest& r : env.server().Requests()) {
    EXPECT_FALSE(r.path.starts_with("/v1/groups/")) << r.path;
  }
}

TEST_F(ReceiveGroupTest, TypingCountsOnlyInTheSendersOwnConversations) {
  // Brings the group and its members into bob's store first, so the group cases below have a
  // membership to be judged by.
  ASSERT_TRUE(bob->client->groups().SyncGroup(ctx, group));
  struct Case {
    std::string name;
    ID16 sender;
    ID16 conv;
    std::optional<bool> active;
    std::optional<bool> shown;  // the Active of the event, or no event
  };
  const std::vector<Case> cases = {
      {"direct chat with the sender", alice->user(), conv_ab, true, true},
      {"without active", alice->user(), conv_ab, std::nullopt, false},
      {"someone else's direct chat", alice->user(), conv_bc, true, std::nullopt},
      {"a group of the sender", carol->user(), group, true, true},
      {"a group without the sender", alice->user(), group, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so that the count below is for this notice alone.
    bob->DrainEvents();
    const wire::Header h = HeaderFrom(c.sender, RandomID(), c.conv);
    // Succeeds for notices that are dropped too; the difference shows just in whether an event
    // follows.
    ASSERT_TRUE(bob->client->receiver().ApplyControl(ctx, h, Typing(c.active)));
    const std::vector<TypingNotice> typing = bob->DrainEventsOf<TypingNotice>();
    if (!c.shown) {
      EXPECT_TRUE(typing.empty());
      continue;
    }
    ASSERT_EQ(typing.size(), 1u);
    EXPECT_EQ(typing[0].conv_id, c.conv);
    EXPECT_EQ(typing[0].user_id, c.sender);
    EXPECT_EQ(typing[0].device_id, h.SenderDeviceID);
    EXPECT_EQ(typing[0].active, *c.shown);
  }
}

}  // namespace
}  // namespace norvalet::session
