/*
 * Checks which rows the message menu offers and what preview a quoted message gets, mostly through
 * tables of cases. A short description of a message becomes a MessageSummary, the code under test
 * answers with groups of actions, and these are flattened into one string, so that a whole menu
 * compares in one step. Ages count back from a fixed instant that also travels in the offers.
 */
#include "ui/chat/message_menu.h"

#include <gtest/gtest.h>

#include <chrono>

namespace norvalet::ui {
namespace {

using namespace std::chrono_literals;

const TimePoint kNow = timeFromMillis(1'767'600'000'000);

// The defaults describe an incoming, delivered text 10 s old, so a case names only what differs.
// Designated initializers must follow the order of declaration, so moving a field can break cases
// that set several.
struct Kind {
  const char* kind = "text";
  const char* body = "hello";
  bool outgoing = false;
  std::chrono::seconds age = 10s;
  MessageState state = MessageState::delivered;
  int attachments = 0;
  bool localCopy = false;
  bool recalled = false;
};

MessageSummary messageOf(const Kind& k) {
  MessageSummary m;
  m.msgId = QStringLiteral("m1");
  m.kind = QString::fromLatin1(k.kind);
  m.body = QString::fromUtf8(k.body);
  m.outgoing = k.outgoing;
  m.sentAt = kNow - k.age;
  m.state = k.state;
  m.recalled = k.recalled;
  for (int i = 0; i < k.attachments; ++i) {
    auto a = std::make_shared<MessageAttachment>();
    a->blobId = QStringLiteral("b%1").arg(i);
    // Only the last attachment is marked: with two of them, b0 keeps its default state and b1 gets
    // 2. The "voice, ready" case still expects 另存为….
    if (k.localCopy && i == k.attachments - 1) a->state = 2;  // ready in the core's store
    m.attachments.push_back(a);
  }
  return m;
}

MessageMenuOffers allOffered() { return MessageMenuOffers{true, true, true, true, kNow}; }

// The groups as the menu shows them: labels, groups separated by " | ".
std::string shown(const MessageSummary& message, const MessageMenuOffers& offers,
                  bool selecting = false) {
  // An empty group still adds an empty string, so its place stays visible: the call record starts
  // with " | " because its first group has no rows.
  QStringList groups;
  for (const auto& group : messageMenuGroups(message, offers, selecting)) {
    QStringList labels;
    for (MessageAction action : group) labels << messageActionLabel(action, message);
    groups << labels.join(' ');
  }
  return groups.join(QStringLiteral(" | ")).toStdString();
}

TEST(MessageMenuTest, TheRowsFollowKindDirectionAgeAndWhatTheStateOffers) {
  MessageMenuOffers noTarget = allOffered();
  noTarget.canQuote = false;
  const MessageMenuOffers none{false, false, false, false, kNow};
  // The cases of 120 s and 121 s pin both sides of the recall limit: 撤回 is there at 120 and gone
  // one second later. Failed and pending messages lack it even at the default 10 s.
  const struct {
    const char* name;
    Kind message;
    MessageMenuOffers offers;
    const char* expected;
  } cases[] = {
      {"own text 120 s old",
       {.outgoing = true, .age = 120s},
       allOffered(),
       "复制 连续朗读 | 转发… 收藏 提醒 多选 引用 | 撤回 删除"},
      {"own text 121 s old",
       {.outgoing = true, .age = 121s},
       allOffered(),
       "复制 连续朗读 | 转发… 收藏 提醒 多选 引用 | 删除"},
      {"own text just sent",
       {.outgoing = true, .age = 0s, .state = MessageState::sent},
       allOffered(),
       "复制 连续朗读 | 转发… 收藏 提醒 多选 引用 | 撤回 删除"},
      {"own failed text",
       {.outgoing = true, .state = MessageState::failed},
       allOffered(),
       "复制 连续朗读 | 转发… 收藏 提醒 多选 引用 | 删除"},
      {"own pending text",
       {.outgoing = true, .state = MessageState::pending},
       allOffered(),
       "复制 连续朗读 | 转发… 收藏 提醒 多选 引用 | 删除"},
      {"incoming text", {}, allOffered(), "复制 连续朗读 | 转发… 收藏 提醒 多选 引用 | 删除"},
      {"text of spaces",
       {.body = "   "},
       allOffered(),
       "连续朗读 | 转发… 收藏 提醒 多选 引用 | 删除"},
      {"voice, nothing local",
       {.kind = "voice", .body = "", .attachments = 1},
       allOffered(),
       "转文字 | 转发… 收藏 提醒 多选 引用 | 删除"},
      {"voice, ready",
       {.kind = "voice", .body = "", .attachments = 2, .localCopy = true},
       allOffered(),
       "另存为… 转文字 | 转发… 收藏 提醒 多选 引用 | 删除"},
      {"call record", {.kind = "callLog", .body = ""}, allOffered(), " | 收藏 多选 引用 | 删除"},
      {"image",
       {.kind = "image", .body = "", .attachments = 1},
       allOffered(),
       "复制 编辑 另存为… 用窗口打开 提取文字 | 转发… 收藏 提醒 多选 引用 | 删除"},
      {"image without attachments",
       {.kind = "image", .body = ""},
       allOffered(),
       " | 转发… 收藏 提醒 多选 引用 | 删除"},
      {"file",
       {.kind = "file", .body = "", .attachments = 1},
       allOffered(),
       "复制 另存为… 编辑 在文件夹中显示 | 转发… 收藏 提醒 多选 引用 | 删除"},
      {"no send target", {}, noTarget, "复制 连续朗读 | 转发… 收藏 提醒 多选 | 删除"},
      {"nothing offered, own recent text",
       {.outgoing = true},
       none,
       "复制 连续朗读 | 转发… 提醒 多选 | "},
  };
  for (const auto& c : cases) {
    // A mismatch doesn't stop the loop, and the name tells which case it was.
    EXPECT_EQ(shown(messageOf(c.message), c.offers), c.expected) << c.name;
  }
}

TEST(MessageMenuTest, ARecalledMessageOrSelectionModeGiveNoMenu) {
  EXPECT_TRUE(messageMenuGroups(messageOf({.recalled = true}), allOffered()).empty());
  // The same message has rows in the "incoming text" case, so the third argument alone empties the
  // menu.
  EXPECT_TRUE(messageMenuGroups(messageOf({}), allOffered(), true).empty());
}

TEST(MessageMenuTest, QuotePreviewTakesTheFirstRuleThatApplies) {
  // A callLog ignores its body, a caption beats the label of its kind, and a body of blanks counts
  // as empty.
  const struct {
    const char* kind;
    const char* body;
    const char* expected;
  } cases[] = {
      {"callLog", "ignored", "[语音通话]"},
      {"text", "  hi there \n", "hi there"},
      {"image", "caption", "caption"},
      {"image", " ", "[图片]"},
      {"file", "", "[文件]"},
      {"voice", "", "[语音]"},
      {"text", "", "[消息]"},
      {"sticker", "", "[消息]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messageQuotePreview(messageOf({.kind = c.kind, .body = c.body})),
              QString::fromUtf8(c.expected))
        << c.kind << " " << c.body;
  }
}

}  // namespace
}  // namespace norvalet::ui
