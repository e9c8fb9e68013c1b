/*
 * Exercises the update texts, the dialog and the prompt gate on a bench with a scripted core link,
 * a clock moved by hand and an exit that only records its code. A dialog test opens the real layer
 * over a window, holds, answers or fails calls on the link, and then compares the labels and
 * buttons shown. Answers and deletions pass through the event loop, so tests call settle or
 * waitUntil before they look. Holds and answers have to be set up before the click that triggers
 * the call.
 */
#include "ui/update/update_dialog.h"

#include <QPointer>
#include <QPushButton>

#include "ui/kit/side_sheet.h"
#include "ui/rpc/rpc_errors.h"
#include "ui/update/modal_layer.h"
#include "ui/update/update_prompt_gate.h"
#include "ui/update/update_test_util.h"
#include "ui/update/update_texts.h"

namespace norvalet::ui {
namespace {

using testing::settle;
using testing::waitUntil;

TEST(UpdateTexts, FormatsSizes) {
  // Units step by 1024, and all but plain bytes carry one decimal. The unit is chosen before
  // rounding, so 1048575, one byte short of a megabyte, reads 1024.0 KB. GB is the largest unit:
  // 2^40 bytes stay 1024.0 GB.
  const std::vector<std::pair<qint64, const char*>> cases = {
      {0, "0 B"},          {512, "512 B"},
      {1023, "1023 B"},    {1024, "1.0 KB"},
      {1536, "1.5 KB"},    {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"}, {qint64(1) << 40, "1024.0 GB"}};
  for (const auto& [size, text] : cases) {
    EXPECT_EQ(formatUpdateBytes(size), QString::fromUtf8(text)) << size;
  }
}

TEST(UpdateTexts, ProgressLineByStatus) {
  using S = UpdateDownloadStatus;
  const auto of = [](qint64 received, qint64 total) {
    return std::optional<RpcUpdateProgress>(RpcUpdateProgress{"downloading", received, total});
  };
  struct Case {
    S status;
    std::optional<RpcUpdateProgress> progress;
    bool applying;
    const char* text;
  };
  // Waiting and verifying show no percentage even when progress is known, and done depends on
  // whether the install runs. The other statuses fall to the download line, which leaves out the
  // percentage when progress is missing or the total is 0, so nothing is divided by zero.
  const std::vector<Case> cases = {
      {S::waiting, of(1, 2), false, "下载的人较多，正在排队，稍后自动开始"},
      {S::verifying, of(1, 2), false, "正在校验更新包…"},
      {S::done, std::nullopt, true, "正在应用更新…"},
      {S::done, std::nullopt, false, "正在校验更新包…"},
      {S::downloading, std::nullopt, false, "正在下载更新…"},
      {S::downloading, of(5, 0), false, "正在下载更新…"},
      {S::downloading, of(1, 8), false, "正在下载更新… 13%"},    // 12.5 rounds up
      {S::downloading, of(1, 200), false, "正在下载更新… 1%"},   // 0.5 rounds up
      {S::idle, of(199, 200), false, "正在下载更新… 100%"},      // 99.5
      {S::error, of(300, 200), false, "正在下载更新… 100%"},     // clamped
      {S::downloading, of(-5, 200), false, "正在下载更新… 0%"},  // clamped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(updateProgressText(c.status, c.progress, c.applying), QString::fromUtf8(c.text))
        << c.text;
  }
}

class UpdateDialogTest : public UpdateBench {
 protected:
  // Listening for the core's progress events.
  UpdateDialogTest() { controller.start(); }
  // The size of 1536 shows as 1.5 KB, and build 20 is what postponing stores.
  RpcUpdateInfo offer(bool mandatory = false) {
    RpcUpdateInfo info;
    info.available = true;
    info.mandatory = mandatory;
    info.version = "2.1";
    info.build = 20;
    info.size = 1536;
    info.notes = "更快了";
    return info;
  }
  // settle lets queued work run before the test looks. The cast holds because showUpdateDialog
  // hands its UpdateDialog to the layer as the card.
  UpdateDialog* open(RpcUpdateInfo info) {
    layer = showUpdateDialog(&window, controller, std::move(info), {countingExit(), &clock});
    settle();
    return static_cast<UpdateDialog*>(layer->card());
  }
  // Plays an event from the core. It reaches the dialog through the controller, which listens only
  // because the constructor started it.
  void progress(const char* state, qint64 received, qint64 total) {
    link.emitEvent("update.progress",
                   QJsonObject{{"state", state}, {"received", received}, {"total", total}});
  }

  // The layer deletes itself after closing, so a plain pointer would dangle; this one turns null.
  QPointer<ModalLayer> layer;
};

TEST_F(UpdateDialogTest, OfferShowsVersionNotesSizeAndBothButtons) {
  UpdateDialog* dialog = open(offer());
  // The whole list is compared, which also proves that the mandatory, progress and error lines are
  // hidden.
  EXPECT_EQ(shownLabels(dialog), QStringList({"发现新版本 2.1", "更快了", "大小：1.5 KB"}));
  EXPECT_NE(shownButton(dialog, "以后再说"), nullptr);
  EXPECT_NE(shownButton(dialog, "立即更新"), nullptr);
  EXPECT_TRUE(dialog->primaryButton()->hasFocus());
  EXPECT_EQ(testing::accessibilityFaults(layer).join("; ").toStdString(), "");
}

TEST_F(UpdateDialogTest, SecondaryTextsFollowAThemeChangeWhileOpen) {
  UpdateDialog* dialog = open(offer());
  const auto notesInk = [&] {
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->text() == "更快了") return label->palette().color(QPalette::WindowText);
    }
    return QColor();
  };
  // Lightness runs from 0 to 255, so 128 parts dark ink from light ink.
  EXPECT_LT(notesInk().lightness(), 128);
  // A palette made from a dark colour brings light text, and the dialog inherits it from the
  // window.
  window.setPalette(QPalette(QColor(0x22, 0x22, 0x22)));
  settle();
  EXPECT_GT(notesInk().lightness(), 128);
  // Still translucent, so the opacity was applied again and the plain text colour did not simply
  // take over.
  EXPECT_LT(notesInk().alphaF(), 1.0);
}

TEST_F(UpdateDialogTest, BareOfferShowsNoNotesNorSize) {
  RpcUpdateInfo info;
  info.available = true;
  // Present but empty notes are hidden just like absent ones. The version is missing too, which
  // leaves only the title's prefix with its trailing space.
  info.notes = "";
  UpdateDialog* dialog = open(info);
  EXPECT_EQ(shownLabels(dialog), QStringList({"发现新版本 "}));
}

TEST_F(UpdateDialogTest, MandatoryOfferCannotBeClosedButByItsButtons) {
  UpdateDialog* dialog = open(offer(true));
  EXPECT_TRUE(shownLabels(dialog).contains("必须更新到新版本才能继续使用"));
  EXPECT_EQ(shownButton(dialog, "以后再说"), nullptr);
  // The card keeps at least 24 from the layer's edges, so this point lies on the barrier.
  QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(3, 3));
  // The button does not use Escape, so the key climbs to the layer, which swallows it without
  // closing.
  QTest::keyClick(dialog->primaryButton(), Qt::Key_Escape);
  settle();
  ASSERT_FALSE(gone(layer));
  EXPECT_FALSE(layer->isClosed());
  // A download that fails offers "重试" and still no "取消".
  link.failWithRpcError("update.download", "network", "x");
  QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return shownButton(dialog, "重试") != nullptr; }));
  // A failure shows the cancel button only for an optional release.
  EXPECT_EQ(shownButton(dialog, "取消"), nullptr);
}

TEST_F(UpdateDialogTest, OptionalOfferClosesByBarrierAndByEscape) {
  for (bool byEscape : {false, true}) {
    UpdateDialog* dialog = open(offer());
    if (byEscape) {
      QTest::keyClick(dialog->primaryButton(), Qt::Key_Escape);
    } else {
      QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(3, 3));
    }
    ASSERT_TRUE(waitUntil([&] { return gone(layer); })) << byEscape;
  }
  // Closing in either way is not postponing: no build is stored, so the release is not marked as
  // dismissed.
  EXPECT_FALSE(preferences.values().dismissedBuild.has_value());
}

// The window's own caption band stays uncovered: its buttons take the click, the dialog stays.
TEST_F(UpdateDialogTest, TheWindowsCaptionBandStaysWithinReach) {
  reserveWindowCaption(&window, 32);
  auto* close = new QPushButton(QStringLiteral("关闭"), &window);
  // The button fills the right end of the 32 high band, where the layer must not reach.
  close->setGeometry(window.width() - 46, 0, 46, 32);
  close->show();
  int closes = 0;
  QObject::connect(close, &QPushButton::clicked, [&] { ++closes; });
  for (bool mandatory : {false, true}) {
    open(offer(mandatory));
    EXPECT_EQ(layer->geometry(), QRect(0, 32, window.width(), window.height() - 32));
    // childAt returns the topmost widget at the point, so a layer covering the band would be found
    // in place of the button.
    QWidget* hit = window.childAt(close->geometry().center());
    ASSERT_EQ(hit, close) << (hit ? hit->objectName().toStdString() : "nothing");
    QTest::mouseClick(close, Qt::LeftButton);
    settle();
    EXPECT_FALSE(gone(layer)) << mandatory;
    layer->closeLayer();
  }
  // One click for the optional and one for the mandatory dialog, both taken by the button.
  EXPECT_EQ(closes, 2);
}

TEST_F(UpdateDialogTest, PostponingStoresTheBuildOnlyWhenThereIsOne) {
  // The case without a build runs first, because both share the same preferences and a stored 20
  // would hide that nothing was written.
  for (bool withBuild : {false, true}) {
    RpcUpdateInfo info = offer();
    if (!withBuild) info.build.reset();
    UpdateDialog* dialog = open(info);
    QTest::mouseClick(shownButton(dialog, "以后再说"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return gone(layer); }));
    EXPECT_EQ(preferences.values().dismissedBuild,
              withBuild ? std::optional<qint64>(20) : std::nullopt);
  }
}

TEST_F(UpdateDialogTest, DownloadsWithProgressInstallsAndExitsOnceAfterSixHundredMs) {
  link.hold("update.download");
  link.respondWith("update.check", offer().toJson());
  // The install needs the result of a check; without one it fails before any call is made, as a
  // later test shows.
  controller.checkForUpdate(true);
  ASSERT_TRUE(waitUntil([&] { return controller.latestInfo().has_value(); }));
  UpdateDialog* dialog = open(offer());
  QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return link.heldCount() == 1; }));
  EXPECT_EQ(dialog->phase(), UpdateDialogPhase::working);
  EXPECT_TRUE(shownLabels(dialog).contains("正在下载更新…"));
  progress("downloading", 50, 200);
  ASSERT_TRUE(waitUntil([&] { return shownLabels(dialog).contains("正在下载更新… 25%"); }))
      << shownLabels(dialog).join("|").toStdString();
  EXPECT_EQ(testing::accessibilityFaults(layer).join("; ").toStdString(), "");
  // All bytes have arrived, yet the line names the verification and shows no 100%.
  progress("verifying", 200, 200);
  ASSERT_TRUE(waitUntil([&] { return shownLabels(dialog).contains("正在校验更新包…"); }));
  // Held before the download is answered, since the dialog goes straight on to the install and the
  // request would otherwise slip through.
  link.hold("update.apply");
  link.answerHeld(0, QJsonObject{{"path", "/tmp/p"}});
  ASSERT_TRUE(waitUntil([&] { return link.heldCount() == 1; }));
  EXPECT_EQ(link.heldCalls()[0].method, "update.apply");
  EXPECT_EQ(link.heldCalls()[0].params, QJsonObject({{"uiPid", 4242}}));
  EXPECT_TRUE(shownLabels(dialog).contains("正在应用更新…"));
  link.answerHeld(0, QJsonValue());
  ASSERT_TRUE(waitUntil([&] { return dialog->phase() == UpdateDialogPhase::restarting; }));
  EXPECT_TRUE(shownLabels(dialog).contains("即将重启以完成更新"));
  // The notes for the next start are already stored while the process still waits to end.
  EXPECT_EQ(preferences.values().pendingWhatsNew, (PendingWhatsNew{"2.1", 20, "更快了"}));
  // One millisecond short of the 600 ms delay: neither the exit nor the closing of the link may
  // have happened.
  clock.advance(Millis(599));
  settle();
  EXPECT_TRUE(exits.empty());
  EXPECT_FALSE(link.isClosed());
  clock.advance(Millis(1));
  ASSERT_TRUE(waitUntil([&] { return !exits.empty(); }));
  EXPECT_TRUE(link.isClosed());
  // More time brings no second exit; the recorded codes stay a single 0.
  clock.advance(Millis(5000));
  settle();
  EXPECT_EQ(exits, std::vector<int>({0}));
  EXPECT_EQ(link.callsTo("update.download").size(), 1u);
}

TEST_F(UpdateDialogTest, FailedDownloadOffersRetryAndFollowsLaterProgress) {
  link.failWithRpcError("update.download", "network", "down");
  UpdateDialog* dialog = open(offer());
  QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] {
    return shownLabels(dialog).contains("更新失败：网络连接失败，请检查网络后重试。");
  })) << shownLabels(dialog).join("|").toStdString();
  EXPECT_NE(shownButton(dialog, "取消"), nullptr);
  EXPECT_NE(shownButton(dialog, "重试"), nullptr);
  EXPECT_EQ(testing::accessibilityFaults(layer).join("; ").toStdString(), "");
  // Every progress event sets the status again: the progress line replaces the error line.
  progress("downloading", 10, 100);
  // 10 of 100 gives 10%. The status is no longer an error, so the dialog returns to progress
  // without a click on retry.
  ASSERT_TRUE(waitUntil([&] { return shownLabels(dialog).contains("正在下载更新… 10%"); }));
  EXPECT_EQ(shownButton(dialog, "重试"), nullptr);
}

TEST_F(UpdateDialogTest, InstallWithoutACheckFailsAndRetryAsksAgain) {
  // The download succeeds but no check came before it, so the controller refuses the install and
  // the link sees no apply call.
  link.respondWith("update.download", QJsonObject{{"path", "/tmp/p"}});
  UpdateDialog* dialog = open(offer());
  QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] {
    return shownLabels(dialog).contains("更新失败：Bad state: 请重新检查更新。");
  })) << shownLabels(dialog).join("|").toStdString();
  EXPECT_TRUE(link.callsTo("update.apply").empty());
  QTest::mouseClick(shownButton(dialog, "重试"), Qt::LeftButton);
  settle();
  // The retry is of the install, which fails the same way without downloading again.
  EXPECT_EQ(link.callsTo("update.download").size(), 1u);
  EXPECT_TRUE(exits.empty());
}

TEST_F(UpdateDialogTest, ClosedDuringTheInstallRequestEndsNothing) {
  link.respondWith("update.check", offer().toJson());
  controller.checkForUpdate(true);
  ASSERT_TRUE(waitUntil([&] { return controller.latestInfo().has_value(); }));
  link.respondWith("update.download", QJsonObject{{"path", "/tmp/p"}});
  link.hold("update.apply");
  UpdateDialog* dialog = open(offer());
  QTest::mouseClick(dialog->primaryButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return link.heldCount() == 1; }));
  // An optional dialog can be closed by Escape even while the install request is under way.
  QTest::keyClick(layer, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return gone(layer); }));
  // The answer now arrives and wakes applyAndExit, which finds the dialog closed and stops before
  // the restarting phase.
  link.releaseAllHeld();
  settle();
  // Far beyond the 600 ms delay, so an exit still scheduled would have shown itself.
  clock.advance(Millis(10'000));
  settle();
  EXPECT_TRUE(exits.empty());
  EXPECT_FALSE(link.isClosed());
}

TEST_F(UpdateDialogTest, OpenedDuringADownloadJoinsIt) {
  link.hold("update.download");
  // Started on the controller alone, before any dialog exists.
  controller.download();
  ASSERT_TRUE(waitUntil([&] { return link.heldCount() == 1; }));
  UpdateDialog* dialog = open(offer());
  EXPECT_EQ(dialog->phase(), UpdateDialogPhase::working);
  // Runs the start that the constructor scheduled with no delay. The dialog then asks for the
  // download too, but the controller sends no second request.
  clock.runDue();
  settle();
  EXPECT_EQ(link.callsTo("update.download").size(), 1u);
  link.failHeld(0, std::make_exception_ptr(RpcException(RpcError{"update_invalid", "bad"})));
  // The failure of the one shared request reaches the dialog that joined it.
  ASSERT_TRUE(waitUntil([&] { return shownButton(dialog, "重试") != nullptr; }));
}

TEST_F(UpdateDialogTest, TabStaysInsideTheDialog) {
  UpdateDialog* dialog = open(offer());
  QAbstractButton* later = shownButton(dialog, "以后再说");
  QAbstractButton* now = shownButton(dialog, "立即更新");
  std::set<QWidget*> visited;
  // Four steps over two buttons go round twice, so the wrap is covered, and focus that left the
  // card would add a third widget to the set.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.insert(QApplication::focusWidget());
  }
  EXPECT_EQ(visited, (std::set<QWidget*>{later, now}));
}

class UpdatePromptTest : public UpdateBench {};

TEST_F(UpdatePromptTest, EveryPromptRequestOpensADialogOfItsOwn) {
  auto* content = new QWidget();
  UpdatePromptGate gate(controller, content, true,
                        {{countingExit(), &clock}, {}, [] { return QString(); }});
  gate.setParent(&window);
  gate.resize(window.size());
  gate.show();
  EXPECT_TRUE(controller.started());
  link.respondWith("update.check",
                   QJsonObject{{"available", true}, {"version", "2.1"}, {"build", 20}});
  controller.checkForUpdate(true);
  // Asked again without waiting for the first answer; the two requests are not merged although
  // they name the same build.
  controller.checkForUpdate(true);
  // Dialogs are counted by the object name set in their constructor. Neither is closed, so both
  // must be present at once.
  ASSERT_TRUE(waitUntil(
      [&] { return window.findChildren<QWidget*>(QStringLiteral("update-dialog")).size() == 2; }));
}

}  // namespace
}  // namespace norvalet::ui
