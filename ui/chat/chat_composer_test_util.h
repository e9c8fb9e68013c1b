// The composer under test in a pane of its own, over a state with a group ("g1", three members
// beside the user) and a one-to-one chat ("c1" with "u1"), and a files dialog that answers what
// the test says.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "testing/ui/fake_scheduler.h"
#include "testing/ui/qt_wait.h"
#include "ui/chat/chat_composer.h"
#include "ui/composer/rich_composer_drafts.h"
#include "ui/icons/app_icon.h"
#include "ui/media/file_dialogs.h"

namespace norvalet::ui {

// The display name is also the text that a picked mention puts behind the "@".
inline Shared<GroupMember> groupMember(QString id, QString name) {
  auto m = std::make_shared<GroupMember>();
  m->userId = std::move(id);
  m->displayName = std::move(name);
  return m;
}

// Runs `stage` to its end from plain code by turning the event loop until `done` is set. The
// ASSERT returns only from this helper; the calling test goes on after a failure.
inline void probeStage(ChatComposer& c, QStringList paths) {
  bool done = false;
  // The lambda object is gone at the end of the statement while its coroutine may still be
  // suspended. It therefore captures nothing and takes what it needs as parameters, which live in
  // the coroutine's frame.
  [](ChatComposer& c, QStringList paths, bool& done) -> QCoro::Task<> {
    co_await c.stage(paths);
    done = true;
  }(c, std::move(paths), done);
  ASSERT_TRUE(testing::waitUntil([&] { return done; }));
}

class ChatComposerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AppIconGlyphs::load().has_value());
    auto identity = std::make_shared<Identity>();
    identity->userId = "me";
    state.setIdentity(identity);
    auto group = std::make_shared<ConversationSummary>();
    group->convId = "g1";
    group->title = QStringLiteral("项目组");
    group->isGroup = true;
    auto direct = std::make_shared<ConversationSummary>();
    direct->convId = "c1";
    direct->title = QStringLiteral("甲");
    direct->peerUserId = "u1";
    state.chat().setConversations(makeList<ConversationSummary>({group, direct}));
    // The user is listed as a member too, so that a test can see the picker leave "me" out.
    state.groups().setGroupMembers(
        "g1", makeList<GroupMember>({groupMember("me", "Me"), groupMember("u1", "Li Wei"),
                                     groupMember("u2", "Lina"), groupMember("u3", "Bob")}));
    // Notes each write as "conversation:text" and puts the text into the chat state, where a
    // composer opened later finds it. Without the second step a draft would not survive a switch.
    state.actions().saveDraft = [this](const QString& conv, const QString& text) {
      drafts.push_back(conv + ":" + text);
      state.chat().setConversationDraft(conv, text);
    };
  }

  // Shows a conversation in a new pane. Assigning `pane` deletes the old one with its composer, so
  // references from an earlier call dangle. The conversation is selected before the composer is
  // built.
  ChatComposer& open(const QString& convId, int width = 600) {
    state.chat().selectConversation(convId);
    if (convId == "c1") state.chat().setSelectedPeer(QStringLiteral("u1"));
    pane = std::make_unique<QWidget>();
    pane->resize(width, 500);
    composer = new ChatComposer(state, nullptr, convId, pane.get(), clock, &store);
    // The pane has no layout, so the place is set by hand: 368 + 132 fills its height of 500 and
    // leaves the room above for the picker.
    composer->setGeometry(0, 368, width, 132);
    pane->show();
    testing::settle();
    return *composer;
  }

  // The order matters: members die in reverse, so the pane and its composer go before the draft
  // list, the store, the state and the clock that the composer still uses.
  testing::FakeScheduler clock;
  AppState state{clock};
  QTemporaryDir dir;
  RichComposerDrafts store{dir.filePath("drafts")};
  QStringList drafts;
  std::unique_ptr<QWidget> pane;
  ChatComposer* composer = nullptr;
};

// Answers the files dialog with the test's paths.
class AnsweringDialogs final : public FileDialogs {
 public:
  QCoro::Task<QStringList> openFiles(QWidget*, QString) override {
    ++opened;
    co_return answer;
  }
  QCoro::Task<std::optional<QString>> chooseFolder(QWidget*, QString) override {
    // No value stands for a dialog that was cancelled.
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> saveFile(QWidget*, QString, QString,
                                               std::optional<SaveFileType>) override {
    co_return std::nullopt;
  }
  QStringList answer;
  int opened = 0;
};

class ComposerToolbarTest : public ChatComposerTest {
 protected:
  void SetUp() override {
    ChatComposerTest::SetUp();
    // Installed for the whole process as a pointer to a member of this fixture, so TearDown has to
    // take it out before the fixture dies.
    FileDialogs::install(&dialogs);
    state.actions().sendFile = [](const QString&, const QString&, const QString&,
                                  bool) -> QCoro::Task<void> { co_return; };
  }
  void TearDown() override { FileDialogs::install(nullptr); }
  // Writes a file into the test's folder. A picture is really encoded, in the format its suffix
  // names; otherwise the content is three letters whatever the name, so "broken.png" without the
  // flag is an image that cannot be read.
  QString file(const QString& name, bool picture = false) {
    const QString path = dir.filePath(name);
    if (picture) {
      QImage image(40, 30, QImage::Format_RGB32);
      image.fill(Qt::green);
      EXPECT_TRUE(image.save(path));
    } else {
      QFile out(path);
      EXPECT_TRUE(out.open(QIODevice::WriteOnly));
      out.write("pdf");
    }
    return path;
  }
  AnsweringDialogs dialogs;
};

}  // namespace norvalet::ui
