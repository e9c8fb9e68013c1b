/*
 * Runs the send walk against recording actions and checks what was sent, in which order, and what
 * the outcome keeps. Each fake action adds one line to sent, and the two for direct chats can be
 * told to fail at a given call. Every test goes through Recorder::send, which waits for the walk
 * to end, so the outcome and the lines can be compared right away.
 */
#include "ui/composer/composer_send.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "ui/rpc/rpc_errors.h"
#include "ui/composer/composer_test_text.h"

namespace norvalet::ui {
namespace {

using composer_test::kObj;

// Records every send in order and fails the one numbered failAt (from 1).
struct Recorder {
  QStringList sent;
  int failAt = 0;
  AppActions actions;

  Recorder() {
    // The line is added before the failure is decided, so a failed call shows up in sent as well.
    // With failAt at 0 nothing fails, as the size is at least 1 by then. The lambda holds this, so
    // a Recorder has to stay where it was built.
    auto step = [this](QString line) -> bool {
      sent.append(line);
      return sent.size() == failAt;
    };
    actions.sendText = [step](const QString& peer, const QString& text,
                              std::optional<MessageQuote> quote) -> QCoro::Task<void> {
      // Thrown inside a coroutine, the exception is kept in the task and comes out at the co_await
      // in sendComposerPlan.
      if (step(peer + " text " + text + (quote ? " quote " + quote->msgId : QString())))
        throw RpcException(RpcError{"network", "网络不通", std::nullopt});
      co_return;
    };
    actions.sendImages = [step](const QString& peer, const QStringList& paths,
                                bool originals) -> QCoro::Task<void> {
      if (step(peer + " images " + paths.join(',') + (originals ? " originals" : "")))
        throw RpcException(RpcError{"internal", "图片太大", std::nullopt});
      co_return;
    };
    actions.sendGroupText = [step](const QString& conv, const QString& text,
                                   std::optional<MessageQuote>,
                                   const QStringList& mentions) -> QCoro::Task<void> {
      // The group actions drop the result of step, so failAt does not affect them.
      step(conv + " group text " + text + " @" + mentions.join(','));
      co_return;
    };
    actions.sendGroupImages = [step](const QString& conv, const QStringList& paths,
                                     bool) -> QCoro::Task<void> {
      step(conv + " group images " + paths.join(','));
      co_return;
    };
  }

  ComposerSendOutcome send(ComposerSendSnapshot snapshot) {
    return QCoro::waitFor(sendComposerPlan(actions, std::move(snapshot)));
  }
};

ComposerSendSnapshot direct(ComposerFragment fragment) {
  ComposerSendSnapshot s;
  s.targetId = "peer";
  s.fragment = std::move(fragment);
  return s;
}

TEST(ComposerSendTest, EntriesGoInTextOrderAndOnlyTheFirstTextCarriesTheQuote) {
  Recorder r;
  // " hi " is four units long, which puts the image at offset 4; the placeholder and "there" then
  // end the text at 10, the sentEnd expected below.
  ComposerSendSnapshot s = direct(ComposerFragment(" hi " + kObj + "there", {{4, "/a.png"}}));
  s.quote = MessageQuote{"m1", "u1", "earlier"};
  s.originals = true;
  const ComposerSendOutcome out = r.send(s);
  EXPECT_EQ(r.sent, (QStringList{"peer text hi quote m1", "peer images /a.png originals",
                                 "peer text there"}));
  EXPECT_EQ(out.sentEnd, 10);
  EXPECT_TRUE(out.textSent);
  EXPECT_FALSE(out.failure);
  EXPECT_TRUE(out.tail.isEmpty());
}

TEST(ComposerSendTest, BlankRunsSendNothingAndImagesGoOneEach) {
  Recorder r;
  // The space between the images is a plan entry of its own. It sends nothing, yet the walk passes
  // it and reaches the end, so the tail is empty.
  const ComposerSendOutcome out =
      r.send(direct(ComposerFragment(kObj + " " + kObj, {{0, "/a"}, {2, "/b"}})));
  EXPECT_EQ(r.sent, (QStringList{"peer images /a", "peer images /b"}));
  EXPECT_FALSE(out.textSent);
  EXPECT_TRUE(out.tail.isEmpty());
}

TEST(ComposerSendTest, AFailureStopsTheWalkAndKeepsTheUnsentTail) {
  struct Case {
    const char* what;
    int failAt;
    int sentEnd;
    ComposerFragment tail;
  };
  // Three entries, ending at 2, 3 and 5. When the second fails, sentEnd stays at 2 and the tail is
  // cut there, which moves the image to offset 0.
  const ComposerFragment f("ab" + kObj + "cd", {{2, "/a"}});
  const Case cases[] = {
      {"the second of three fails", 2, 2, ComposerFragment(kObj + "cd", {{0, "/a"}})},
      {"the first fails: nothing is sent", 1, 0, f},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.failAt = c.failAt;
    const ComposerSendOutcome out = r.send(direct(f));
    // The failed call is counted too, so equality means that nothing was tried after it.
    EXPECT_EQ(r.sent.size(), c.failAt) << c.what;
    EXPECT_EQ(out.sentEnd, c.sentEnd) << c.what;
    EXPECT_EQ(out.tail, c.tail) << c.what;
    ASSERT_TRUE(out.failure) << c.what;
  }
  // The banner is the prefix and the message of the RpcError; its code "internal" does not appear.
  Recorder r;
  r.failAt = 2;
  EXPECT_EQ(r.send(direct(f)).failure, QString("发送失败：图片太大"));
}

TEST(ComposerSendTest, MissingActionsFailWithTheirTexts) {
  Recorder r;
  // With the action unset, startEntry refuses before anything is called, so sent is still empty at
  // the end.
  r.actions.sendText = nullptr;
  EXPECT_EQ(r.send(direct(ComposerFragment("x", {}))).failure, QString("发送失败：文字发送不可用"));
  r.actions.sendImages = nullptr;
  EXPECT_EQ(r.send(direct(ComposerFragment(kObj, {{0, "/a"}}))).failure,
            QString("发送失败：图片发送不可用"));
  EXPECT_TRUE(r.sent.isEmpty());
}

TEST(ComposerSendTest, GroupMentionsGoWithTheRunThatStillHoldsThem) {
  Recorder r;
  ComposerSendSnapshot s;
  s.targetId = "conv";
  s.isGroup = true;
  // "@A hi " is six units long, so the image stands at 6 and splits the text into two runs. Each
  // run is sent with the ids found in it alone: ua with the first, ub with the second.
  s.fragment = ComposerFragment("@A hi " + kObj + "@B yo @C", {{6, "/a"}});
  s.mentionIds = {"ua", "ub", "uc"};
  s.mentionNames = {{"ua", "A"}, {"ub", "B"}, {"uc", "C"}};
  r.send(s);
  // C's "@C " was edited down to "@C" and is not sent.
  EXPECT_EQ(r.sent, (QStringList{"conv group text @A hi @ua", "conv group images /a",
                                 "conv group text @B yo @C @ub"}));
}

}  // namespace
}  // namespace norvalet::ui
