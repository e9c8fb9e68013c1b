/*
 * Checks the model builders, sameness functions and display helpers against exact results. Most
 * tests hold a table of inputs with the result expected for each, and where SCOPED_TRACE or a
 * streamed value is present a failure names its row. JSON rows go through parse() and then a
 * fromJson(), with fixedLabel() and names() standing in for the time labels and display names the
 * state would supply. No test shares data with another, so they can run in any order.
 */
#include "ui/app/models.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace norvalet::ui {
namespace {

using namespace std::chrono_literals;

// Text that is not valid JSON, or is no object, gives an empty object here, so a slip in a fixture
// shows up as a row of defaults and not as a parse error.
QJsonObject parse(const char* text) { return QJsonDocument::fromJson(text).object(); }

// The raw milliseconds behind a "t", so 1500 gives "t1500" whatever the locale or time zone.
QString fixedLabel(TimePoint time) {
  return QStringLiteral("t%1").arg(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

TEST(ConversationSummaryTest, BuilderTable) {
  struct Case {
    const char* row;
    bool isGroup;
    const char* timeLabel;
    qint64 unread;
    bool hasPeer;
  };
  // Only kind 1 is a group; 0, 2, null and an absent kind are not. A zero or null lastActivityAt
  // must give an empty label and not "t0", so the labeler's result may not be used for it. An
  // unread count of 3.9 is cut to 3, and an empty peerUserId counts as no peer.
  const Case cases[] = {
      {R"({"convId":"c","kind":1,"lastActivityAt":1500})", true, "t1500", 0, false},
      {R"({"convId":"c","kind":0,"lastActivityAt":0,"peerUserId":"p"})", false, "", 0, true},
      {R"({"convId":"c","kind":2,"peerUserId":"p"})", false, "", 0, true},
      {R"({"convId":"c","unreadCount":3.9,"peerUserId":""})", false, "", 3, false},
      {R"({"convId":"c","kind":null,"lastActivityAt":null})", false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    auto summary = ConversationSummary::fromJson(parse(c.row), fixedLabel);
    EXPECT_EQ(summary->isGroup, c.isGroup);
    EXPECT_EQ(summary->timeLabel, QString::fromUtf8(c.timeLabel));
    EXPECT_EQ(summary->unreadCount, c.unread);
    EXPECT_EQ(summary->peerUserId.has_value(), c.hasPeer);
    EXPECT_EQ(summary->draft, "");
  }
}

TEST(ConversationSummaryTest, WrongTypeFailsAndWithDraftCopiesEveryOtherField) {
  // Null falls back to the default as an absent key does, but a value of another type throws.
  EXPECT_THROW(ConversationSummary::fromJson(parse(R"({"title":5})"), fixedLabel),
               ModelFormatError);
  EXPECT_THROW(ConversationSummary::fromJson(parse(R"({"pinned":"yes"})"), fixedLabel),
               ModelFormatError);
  auto row = ConversationSummary::fromJson(
      parse(R"({"convId":"c","title":"T","pinned":true,"unreadCount":2,"draft":"old"})"),
      fixedLabel);
  auto copy = row->withDraft("new");
  EXPECT_EQ(copy->draft, "new");
  EXPECT_EQ(row->draft, "old");
  // Setting the draft back to "old" removes the one intended difference, so sameConversation() now
  // proves that withDraft() kept the other nine fields.
  EXPECT_TRUE(sameConversation(*copy->withDraft("old"), *row));
}

// The "name-" prefix proves that a sender name came from the lookup and was not copied from the
// id.
SenderNames names() {
  return {[](const QString& id) { return QStringLiteral("name-") + id; }, QStringLiteral("me")};
}

TEST(MessageSummaryTest, AbsentKeysTakeTheirDefaults) {
  auto message = MessageSummary::fromJson(parse(R"({"msgId":"m"})"), names());
  // A missing `verified` means true; only an explicit false in the row marks a message as
  // unverified.
  EXPECT_TRUE(message->verified);
  EXPECT_EQ(message->state, MessageState::pending);
  EXPECT_EQ(message->kind, "text");
  EXPECT_EQ(message->sentAt, TimePoint{});
  EXPECT_FALSE(message->outcome);
  EXPECT_FALSE(message->quote);
  EXPECT_TRUE(message->attachments.empty());
  // Without a sender id the name stays empty: the lookup would have produced "name-".
  EXPECT_EQ(message->senderName, "");
}

TEST(MessageSummaryTest, BuilderTable) {
  struct Case {
    const char* row;
    MessageState state;
    bool verified;
    const char* senderName;
  };
  // An unknown state such as 7 falls back to pending instead of throwing. The outgoing row has no
  // senderUserId and still gets "me", since an outgoing message takes the own user name.
  const Case cases[] = {
      {R"({"state":1,"verified":false,"senderUserId":"u"})", MessageState::sent, false, "name-u"},
      {R"({"state":2,"outgoing":true})", MessageState::delivered, true, "me"},
      {R"({"state":3})", MessageState::failed, true, ""},
      {R"({"state":7})", MessageState::pending, true, ""},
      {R"({"state":0,"verified":true})", MessageState::pending, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    auto message = MessageSummary::fromJson(parse(c.row), names());
    EXPECT_EQ(message->state, c.state);
    EXPECT_EQ(message->verified, c.verified);
    EXPECT_EQ(message->senderName, QString::fromUtf8(c.senderName));
  }
}

TEST(MessageSummaryTest, NestedObjects) {
  // The bare 5 among the attachments is skipped and not an error, so three remain and "c" and "d"
  // move up to indexes 1 and 2. "AQID" is base64 for the bytes 1, 2, 3, while "***" is not base64
  // and must give an empty waveform.
  auto message = MessageSummary::fromJson(parse(R"({
    "msgId":"m","kind":"groupNotice","sentAt":2000,
    "groupNotice":{"op":"add","actor":"a","targets":["x","y"],"epoch":3},
    "call":{"outcome":"missed","durationSec":12},
    "attachments":[{"blobId":"b","state":3,"localPath":"/p","waveform":"AQID"}, 5,
                   {"blobId":"c","state":4},{"blobId":"d","waveform":"***"}],
    "quote":{"msgId":"q","preview":"hi"}})"),
                                          names());
  ASSERT_TRUE(message->groupNotice);
  EXPECT_EQ(message->groupNotice->targets, QStringList({"x", "y"}));
  EXPECT_EQ(message->sentAt, timeFromMillis(2000));
  EXPECT_EQ(message->outcome, "missed");
  EXPECT_EQ(message->durationSec, 12);
  ASSERT_EQ(message->attachments.size(), 3u);
  // State 3 alone would be failed, but the local path wins in status(); the `failed` field still
  // keeps what the state said.
  EXPECT_EQ(message->attachments[0]->status(), AttachmentStatus::ready);
  EXPECT_TRUE(message->attachments[0]->failed);
  EXPECT_EQ(message->attachments[0]->waveform, QByteArray("\x01\x02\x03"));
  EXPECT_EQ(message->attachments[1]->status(), AttachmentStatus::expired);
  EXPECT_TRUE(message->attachments[2]->waveform.isEmpty());
  ASSERT_TRUE(message->quote);
  EXPECT_EQ(message->quote->preview, "hi");
  EXPECT_EQ(message->quote->senderUserId, "");

  // A notice is read only for the kind "groupNotice", so the one in this text message is ignored,
  // and a quote with an empty msgId counts as none.
  auto plain = MessageSummary::fromJson(
      parse(R"({"kind":"text","groupNotice":{"op":"add"},"quote":{"msgId":""}})"), names());
  EXPECT_FALSE(plain->groupNotice);
  EXPECT_FALSE(plain->quote);
}

TEST(MessageAttachmentTest, StatusTable) {
  struct Case {
    qint64 state;
    bool localPath;
    AttachmentStatus status;
  };
  // A local path makes even the states 3 and 4 ready, because the file is there to open. An
  // unknown state such as 9 reads as not downloaded.
  const Case cases[] = {
      {0, false, AttachmentStatus::notDownloaded}, {1, false, AttachmentStatus::downloading},
      {2, false, AttachmentStatus::ready},         {3, false, AttachmentStatus::failed},
      {4, false, AttachmentStatus::expired},       {3, true, AttachmentStatus::ready},
      {4, true, AttachmentStatus::ready},          {9, false, AttachmentStatus::notDownloaded},
  };
  for (const Case& c : cases) {
    QJsonObject object{{"state", c.state}};
    if (c.localPath) object.insert("localPath", "/x");
    EXPECT_EQ(MessageAttachment::fromJson(object)->status(), c.status)
        << c.state << " " << c.localPath;
  }
}

TEST(MessageSummaryTest, RecallableWindow) {
  MessageSummary message;
  message.outgoing = true;
  message.state = MessageState::sent;
  message.sentAt = timeFromMillis(1'000'000);
  EXPECT_TRUE(message.recallableAt(message.sentAt));
  EXPECT_TRUE(message.recallableAt(message.sentAt + 120s));
  // One microsecond past either end must fail; an age first cut to whole seconds would turn
  // 120.000001 s into 120 and wrongly pass.
  EXPECT_FALSE(message.recallableAt(message.sentAt + 120s + 1us));
  EXPECT_FALSE(message.recallableAt(message.sentAt - 1us));
  message.state = MessageState::delivered;
  EXPECT_TRUE(message.recallableAt(message.sentAt + 60s));
  for (MessageState state : {MessageState::pending, MessageState::failed}) {
    message.state = state;
    EXPECT_FALSE(message.recallableAt(message.sentAt + 1s));
  }
  // Each condition is put back before the next one is broken, so every false result below has
  // exactly one cause.
  message.state = MessageState::sent;
  message.recalled = true;
  EXPECT_FALSE(message.recallableAt(message.sentAt + 1s));
  message.recalled = false;
  message.outgoing = false;
  EXPECT_FALSE(message.recallableAt(message.sentAt + 1s));
}

TEST(MessageSummaryTest, SamenessNoticesEveryShownField) {
  auto base = MessageSummary::fromJson(
      parse(R"({"msgId":"m","body":"b","attachments":[{"blobId":"x","waveform":"AQ=="}]})"),
      names());
  EXPECT_TRUE(sameMessage(*base, *base));
  auto unverified = std::make_shared<MessageSummary>(*base);
  unverified->verified = false;
  EXPECT_FALSE(sameMessage(*base, *unverified));
  auto otherWave = std::make_shared<MessageSummary>(*base);
  // The copied message still points to the same attachment object as `base`, so the attachment is
  // copied too, changed, and put in as a new pointer. `base` keeps its waveform of one byte 1
  // against the 2 here.
  auto attachment = std::make_shared<MessageAttachment>(*base->attachments[0]);
  attachment->waveform = "\x02";
  otherWave->attachments = {attachment};
  EXPECT_FALSE(sameMessage(*base, *otherWave));
  auto quoted = std::make_shared<MessageSummary>(*base);
  quoted->quote = MessageQuote{"q", "", ""};
  EXPECT_FALSE(sameMessage(*base, *quoted));
}

TEST(GroupNoticeSummaryTest, EqualityAndHash) {
  auto a = GroupNoticeSummary::fromJson(parse(R"({"op":"add","targets":["x"],"epoch":1})"));
  auto b = GroupNoticeSummary::fromJson(parse(R"({"op":"add","targets":["x"],"epoch":1})"));
  EXPECT_EQ(a, b);
  // Equal notices must hash alike. After the change below only inequality is checked, since
  // different values may share a hash.
  EXPECT_EQ(qHash(a), qHash(b));
  b.targets.append("y");
  EXPECT_NE(a, b);
  EXPECT_TRUE(GroupNoticeSummary::fromJson(parse(R"({})")).targets.isEmpty());
  // A target that is no string throws, unlike a stray attachment entry, which is skipped.
  EXPECT_THROW(GroupNoticeSummary::fromJson(parse(R"({"targets":[1]})")), ModelFormatError);
}

TEST(MomentModelsTest, DurationLabelTable) {
  // Seconds are cut and not rounded, so 59,999 ms stays "0:59". Minutes have no leading zero, and
  // zero is a real duration while a negative one gives none.
  const std::pair<std::optional<qint64>, std::optional<QString>> cases[] = {
      {std::nullopt, std::nullopt}, {-1, std::nullopt}, {0, "0:00"},
      {59'999, "0:59"},             {65'000, "1:05"},   {600'000, "10:00"},
  };
  for (const auto& [ms, label] : cases) {
    MomentImage image;
    image.durationMs = ms;
    // An absent duration prints as -99, to tell it from the row that holds -1.
    EXPECT_EQ(image.durationLabel(), label) << ms.value_or(-99);
  }
}

TEST(MomentModelsTest, DisplayTitleTable) {
  // A title that is more than blanks is shown untouched, outer spaces included. A blank or absent
  // one gives way to the host of the URL, and a URL without a usable host is shown whole.
  const struct {
    const char* url;
    std::optional<QString> title;
    const char* expected;
  } cases[] = {
      {"https://example.org/a", QString("  Title "), "  Title "},
      {"https://example.org/a", QString("   "), "example.org"},
      {"https://example.org/a", std::nullopt, "example.org"},
      {"http://[::1", std::nullopt, "http://[::1"},
      {"no host here", std::nullopt, "no host here"},
  };
  for (const auto& c : cases) {
    MomentLink link{c.url, c.title, std::nullopt};
    EXPECT_EQ(link.displayTitle(), QString::fromUtf8(c.expected)) << c.url;
  }
}

TEST(MomentModelsTest, RepliesAndLikes) {
  MomentPost post;
  // c2 answers c1, whose name is empty, and gets the text for an unknown contact. c3 answers c9,
  // which is not in the list, and gets the text for a deleted or unloaded comment. c4 answers c2
  // and gets "Bob".
  post.comments = {{"c1", "u1", "", std::nullopt, "x", false},
                   {"c2", "u2", "Bob", QString("c1"), "y", false},
                   {"c3", "u3", "Eve", QString("c9"), "z", false},
                   {"c4", "u4", "Amy", QString("c2"), "w", false}};
  post.likes = {{"u2", "Bob"}};
  EXPECT_EQ(post.replyToName(post.comments[0]), std::nullopt);
  EXPECT_EQ(post.replyToName(post.comments[1]), "未知联系人");
  EXPECT_EQ(post.replyToName(post.comments[2]), "原评论已删除或未加载");
  EXPECT_EQ(post.replyToName(post.comments[3]), "Bob");
  EXPECT_TRUE(post.likedBy("u2"));
  EXPECT_FALSE(post.likedBy("u1"));
}

TEST(ModelEnumsTest, PrintAsTypeAndValue) {
  EXPECT_EQ(toString(MessageState::delivered), "MessageState.delivered");
  EXPECT_EQ(toString(AttachmentStatus::notDownloaded), "AttachmentStatus.notDownloaded");
  EXPECT_EQ(toString(SignOutFailureKind::lastDevice), "SignOutFailureKind.lastDevice");
  // The enumerator ends in an underscore because `public` is a C++ keyword; the printed name drops
  // it.
  EXPECT_EQ(toString(MomentAudienceMode::public_), "MomentAudienceMode.public");
  EXPECT_EQ(MessageSearchHit::bodyOrPlaceholder("", "voice"), "[语音]");
  // A kind without a placeholder of its own gets the general one.
  EXPECT_EQ(MessageSearchHit::bodyOrPlaceholder("", "sticker"), "[消息]");
  EXPECT_EQ(MessageSearchHit::bodyOrPlaceholder("b", "image"), "b");
}

}  // namespace
}  // namespace norvalet::ui
