/*
 * Runs the draft sync with a real controller and a store in a temporary directory, and the mention
 * picker with a controller alone. The fixture connects the controller's changed signal to save(),
 * so typing in a test goes all the way to the recorded text, while the other callbacks collect
 * notices and count changes. Reading the sizes can be held on a promise, which lets a test type or
 * restore while an image draft is still waiting.
 */
#include "ui/composer/composer_draft_sync.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "testing/ui/png_test_util.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"
#include "ui/async/shared_future.h"
#include "ui/composer/composer_mentions.h"
#include "ui/composer/rich_composer_controller.h"
#include "ui/composer/rich_composer_drafts.h"

namespace norvalet::ui {
namespace {

const QString kMarker = QString::fromUtf16(kImageDraftMarker);

class ComposerDraftSyncTest : public ::testing::Test {
 protected:
  ComposerDraftSyncTest() {
    ComposerDraftSync::Links links;
    links.controller = &m_controller;
    links.drafts = &m_drafts;
    links.saveText = [this](const QString& conv, const QString& text) {
      m_saved.push_back(conv + ":" + text);
    };
    links.report = [this](const QString& text) { m_reports.push_back(text); };
    links.changed = [this] { ++m_changes; };
    // The flag is looked at when the reading starts, so clearing it later does not release a
    // reading already held; completing m_sizes does. A coroutine lambda reaches `this` through its
    // closure, which therefore has to outlive the task; the sync keeps it in its links.
    links.prepare = [this](ComposerFragment fragment) -> QCoro::Task<> {
      ++m_prepares;
      if (m_holdSizes) co_await m_sizes.future();
      co_await m_controller.prepareImages(fragment);
    };
    m_sync = std::make_unique<ComposerDraftSync>("c1", std::move(links));
    // Connected without any condition: save() itself has to tell a restore from an edit.
    QObject::connect(&m_controller, &RichComposerController::changed, m_sync.get(),
                     &ComposerDraftSync::save);
  }

  QString image(const QString& name) {
    const QString path = m_dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(testing::pngOf({40, 20}, Qt::blue));
    return path;
  }
  // A stored draft of two images around "a" and "b", as an earlier session left it.
  QString storeTwoImageDraft() {
    const QString first = image("1.png");
    const QString second = image("2.png");
    // In the stored text the object characters stand at offsets 1 and 3, which are the keys that
    // bind the files. The text draft returned below has the marker in their places.
    m_drafts.save("c1", ComposerFragment(QStringLiteral("a") + kObjectCharacter +
                                             QStringLiteral("b") + kObjectCharacter,
                                         {{1, first}, {3, second}}));
    return QStringLiteral("a") + kMarker + QStringLiteral("b") + kMarker;
  }
  void type(const QString& text) {
    m_controller.setValue(ComposerValue::collapsed(text, int(text.size())));
  }

  QTemporaryDir m_dir;
  // The store and the controller are declared before m_sync, which points to both, so they are
  // destroyed after it.
  RichComposerDrafts m_drafts{m_dir.filePath("drafts")};
  RichComposerController m_controller;
  std::unique_ptr<ComposerDraftSync> m_sync;
  QStringList m_saved;
  QStringList m_reports;
  int m_changes = 0;
  int m_prepares = 0;
  bool m_holdSizes = false;
  SharedPromise<void> m_sizes;
};

TEST_F(ComposerDraftSyncTest, ARestoredDraftIsNotSavedBackAndCaretMovesWriteNothing) {
  m_sync->restore("hello");
  EXPECT_EQ(m_controller.value().text, "hello");
  EXPECT_TRUE(m_saved.isEmpty());
  m_controller.setValue(ComposerValue{"hello", 1, 3});  // a selection
  m_controller.setValue(ComposerValue::collapsed("hello", 2));
  EXPECT_TRUE(m_saved.isEmpty());
  EXPECT_EQ(m_changes, 0);
  type("hello!");
  EXPECT_EQ(m_saved, QStringList{"c1:hello!"});
  EXPECT_EQ(m_changes, 1);
  m_sync->restore("hello!");  // our own typing coming back through the state
  EXPECT_EQ(m_controller.value().text, "hello!");
  EXPECT_EQ(m_saved.size(), 1);
}

TEST_F(ComposerDraftSyncTest, ADraftChangedElsewhereReplacesTheContent) {
  m_sync->restore("from here");
  m_sync->restore("from the phone");
  EXPECT_EQ(m_controller.value().text, "from the phone");
  // A restore counts when its text differs from the last one, with or without images.
  EXPECT_EQ(m_sync->generation(), 2u);
  EXPECT_TRUE(m_saved.isEmpty());
}

TEST_F(ComposerDraftSyncTest, AnImageDraftComesBackWithItsImagesAtTheirSizes) {
  const QString draft = storeTwoImageDraft();
  m_sync->restore(draft);
  // The image draft is applied from a coroutine, so the event loop has to run before the content
  // is checked.
  testing::settle();
  EXPECT_EQ(m_controller.fragment().draftText(), draft);
  EXPECT_EQ(m_controller.images().size(), 2);
  // The file is 40 by 20 pixels; the size in the text is five times that, in the same proportion.
  EXPECT_EQ(m_controller.imageSize(m_controller.images().first()), QSizeF(200, 100));
  EXPECT_TRUE(m_saved.isEmpty());
}

TEST_F(ComposerDraftSyncTest, TypingBeforeTheSizesAreReadWinsOverTheImageDraft) {
  const QString draft = storeTwoImageDraft();
  m_holdSizes = true;
  m_sync->restore(draft);
  testing::settle();
  EXPECT_TRUE(m_controller.images().isEmpty());
  // This changes the value noted before the wait, which is what makes the held restore give up.
  type("typed first");
  m_sizes.complete();
  testing::settle();
  EXPECT_EQ(m_controller.value().text, "typed first");
  EXPECT_TRUE(m_controller.images().isEmpty());
}

TEST_F(ComposerDraftSyncTest, ANewerRestoreWinsOverAnImageDraftStillReadingSizes) {
  const QString draft = storeTwoImageDraft();
  m_holdSizes = true;
  m_sync->restore(draft);
  testing::settle();
  m_holdSizes = false;
  // Without images this is applied at once and moves the generation to 2. The held restore still
  // carries 1, so it drops out when the sizes arrive.
  m_sync->restore("newer");
  m_sizes.complete();
  testing::settle();
  EXPECT_EQ(m_controller.value().text, "newer");
}

TEST_F(ComposerDraftSyncTest, AnImageInTheComposerIsKeptInTheStoreAndAFailedWriteIsReported) {
  const QString path = image("p.png");
  m_controller.insertImage(path);
  EXPECT_EQ(m_saved, QStringList{"c1:" + kMarker});
  // The text draft has just the marker; the store supplies the path that belongs to it.
  EXPECT_EQ(m_drafts.restore("c1", kMarker).paths(), QStringList{path});
  // A store that cannot write: the text draft is recorded all the same.
  RichComposerDrafts broken(m_dir.filePath("drafts-broken"),
                            [](int, const QByteArray&) { return false; });
  RichComposerController controller;
  QStringList saved, reports;
  // The two empty links at the end are `changed`, which is then skipped, and `prepare`, which the
  // sync builds from its controller.
  ComposerDraftSync sync("c2", {&controller, &broken,
                                [&](const QString&, const QString& t) { saved << t; },
                                [&](const QString& t) { reports << t; }, {}, {}});
  QObject::connect(&controller, &RichComposerController::changed, &sync, &ComposerDraftSync::save);
  controller.insertImage(path);
  EXPECT_EQ(saved, QStringList{kMarker});
  ASSERT_EQ(reports.size(), 1);
  EXPECT_TRUE(reports[0].startsWith(QStringLiteral("图片草稿保存失败：")));
}

GroupMember groupMember(QString id, QString name) {
  GroupMember m;
  m.userId = std::move(id);
  m.displayName = std::move(name);
  return m;
}

TEST(ComposerMentionsTest, AtOpensAPickerThatNarrowsClosesOnSpaceAndPicksIntoTheText) {
  RichComposerController controller;
  ComposerMentions mentions(controller);
  const QVector<GroupMember> members = {groupMember("me", "Me"), groupMember("u1", "Li Wei"),
                                        groupMember("u2", "Lin"), groupMember("u3", "Bob")};
  // Sets the text with the caret at its end and then updates the picker, in that order, so that
  // the picker sees the new text.
  auto type = [&](const QString& text) {
    controller.setValue(ComposerValue::collapsed(text, int(text.size())));
    mentions.update(true, members, "me");
  };
  type("hi @");
  EXPECT_TRUE(mentions.open());
  // Three of the four members: the user's own id is left out.
  EXPECT_EQ(mentions.candidates().size(), 3);
  type("hi @LI");
  // "LI" matches "Li Wei" and "Lin", so case does not count.
  EXPECT_EQ(mentions.candidates().size(), 2);
  mentions.moveHighlight(1);
  mentions.moveHighlight(1);
  EXPECT_EQ(mentions.highlighted(), 0) << "the highlight wraps around";
  type("hi @LI ");
  EXPECT_FALSE(mentions.open());
  type("hi @LI");
  EXPECT_TRUE(mentions.open());
  // One step up from the first candidate wraps to the last, Lin.
  mentions.moveHighlight(-1);
  mentions.pickHighlighted();
  EXPECT_EQ(controller.value().text, "hi @Lin ");
  // "hi " is 3 units and "@Lin " is 5, so the caret ends at 8, behind the space the pick adds.
  EXPECT_EQ(controller.value().selectionStart, 8);
  EXPECT_FALSE(mentions.open());
  EXPECT_EQ(mentions.ids(), QList<QString>{"u2"});
  type("hi @Li ");  // one letter of the mention gone
  EXPECT_TRUE(mentions.ids().isEmpty());
  type("hi @Lin ");  // typed by hand: no mention
  EXPECT_TRUE(mentions.ids().isEmpty());
  type("hi @");
  mentions.update(false, members, "me");
  EXPECT_FALSE(mentions.open()) << "no picker outside a group";
}

// The caret stands behind "@b" and the image at offset 3. Replacing the 2 units of "@b" by the 7
// of "@Bobby " pushes the image to 3 + 5 = 8. One of the two spaces comes from the pick, the other
// was there before.
TEST(ComposerMentionsTest, APickMovesTheImagesAfterTheMention) {
  RichComposerController controller;
  ComposerMentions mentions(controller);
  controller.restore(ComposerFragment(QStringLiteral("@b ") + kObjectCharacter, {{3, "/x.png"}}));
  controller.setValue(ComposerValue{controller.value().text, 2, 2});
  mentions.update(true, {groupMember("u1", "Bobby")}, "");
  ASSERT_TRUE(mentions.open());
  mentions.pickHighlighted();
  EXPECT_EQ(controller.value().text, QStringLiteral("@Bobby  ") + kObjectCharacter);
  EXPECT_EQ(controller.images().keys(), QList<int>{8});
}

}  // namespace
}  // namespace norvalet::ui
