#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>

#include "ui/update/modal_layer.h"
#include "ui/update/update_prompt_gate.h"
#include "ui/update/update_test_util.h"
#include "ui/update/update_texts.h"
#include "ui/update/whats_new_availability.h"
#include "ui/update/whats_new_dialog.h"

namespace norvalet::ui {
namespace {

using testing::settle;
using testing::waitUntil;

TEST(WhatsNewLines, SplitsTrimsDropsEmptyAndReplacesOneBullet) {
  const std::vector<std::pair<QString, QStringList>> cases = {
      {"a\r\n\r\n· b\n  -c  \r\n", {"- a", "- b", "- c"}},
      {"a\rb\r\n\r\nc", {"- a", "- b", "- c"}},
      {"·", {"- "}},
      {"--x", {"- -x"}},
      {"• 新功能", {"- 新功能"}},
      {"  \n\t\n", {}},
      {"", {}},
  };
  for (const auto& [notes, lines] : cases) {
    EXPECT_EQ(whatsNewLines(notes), lines) << notes.toStdString();
  }
}

TEST(WhatsNewGeometry, FollowsTheWindowAndTheNotes) {
  struct Case {
    QSizeF window;
    qreal notes;
    qreal baseline;
    qreal width, height, top, separator, viewport;
    bool overflow;
  };
  const std::vector<Case> cases = {
      // Short notes keep the minimum height; the first baseline lies at 165.
      {{800, 700}, 100, 18, 560, 440, 147, 339.5, 168.5, false},
      // A narrow window: 20 from each side.
      {{300, 700}, 50, 18, 260, 440, 147, 339.5, 168.5, false},
      // Long notes grow the card up to 0.8 of a 600 high window, and overflow.
      {{800, 600}, 1000, 18, 560, 480, 147, 379.5, 208.5, true},
      // And up to 640 in a tall one.
      {{800, 1200}, 1000, 18, 560, 640, 147, 539.5, 368.5, true},
      // Growing without overflow.
      {{800, 1200}, 300, 18, 560, 583.5, 147, 483, 312, false},
  };
  for (const Case& c : cases) {
    const WhatsNewGeometry g = whatsNewGeometry(c.window, c.notes, c.baseline);
    EXPECT_DOUBLE_EQ(g.width, c.width);
    EXPECT_DOUBLE_EQ(g.height, c.height);
    EXPECT_DOUBLE_EQ(g.notesTop, c.top);
    EXPECT_DOUBLE_EQ(g.separator, c.separator);
    EXPECT_DOUBLE_EQ(g.viewport, c.viewport);
    EXPECT_EQ(g.overflow, c.overflow) << c.notes;
  }
  const WhatsNewGeometry g = whatsNewGeometry({800, 600}, 1000, 18);
  EXPECT_TRUE(g.fadeAt(0));
  EXPECT_TRUE(g.fadeAt(1000 + 12 - g.viewport - 0.6));
  EXPECT_FALSE(g.fadeAt(1000 + 12 - g.viewport - 0.5));
  EXPECT_FALSE(whatsNewGeometry({800, 700}, 100, 18).fadeAt(0));
}

TEST(WhatsNewPage, OnlyHttpsWithAHostOpens) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"https://ostrand.com/norvalet/download", true},
      {"http://ostrand.com/", false},
      {"https:///path", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false}};
  for (const auto& [address, safe] : cases) {
    EXPECT_EQ(isSafePageAddress(QUrl(QString::fromUtf8(address))), safe) << address;
  }
}

class WhatsNewCardTest : public UpdateBench {
 protected:
  WhatsNewDeps deps(qreal notesHeight = 100) {
    WhatsNewDeps d;
    d.notesMetrics = [notesHeight](qreal) { return std::pair<qreal, qreal>(notesHeight, 18); };
    d.openUrl = [this](const QUrl& url) {
      opened << url;
      return openAnswer;
    };
    d.english = false;
    return d;
  }
  QList<QUrl> opened;
  bool openAnswer = true;
};

TEST_F(WhatsNewCardTest, ShowsTheReleaseAndClosesByEscapeButNotByTheBarrier) {
  QPointer<ModalLayer> layer =
      showWhatsNewDialog(&window, PendingWhatsNew{"2.1", 19, "· 更快\n更稳"}, deps());
  settle();
  auto* card = static_cast<WhatsNewDialog*>(layer->card());
  EXPECT_EQ(card->size(), QSize(560, 440));
  EXPECT_EQ(card->notes()->toPlainText(), "- 更快\n- 更稳");
  EXPECT_EQ(card->notes()->geometry().top(), 147);
  EXPECT_FALSE(card->fadeShown());
  EXPECT_TRUE(card->hasFocus());
  const QStringList names = testing::accessibleNames(layer);
  for (const char* name : {"关闭", "Norvalet 2.1", "你还可以在手机上使用 Norvalet",
                           "iPhone 与 Android 版本，多端同步聊天。", "立即体验"}) {
    EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name;
  }
  EXPECT_EQ(testing::accessibilityFaults(layer).join("; ").toStdString(), "");
  QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(3, 3));
  settle();
  ASSERT_FALSE(gone(layer));
  QTest::keyClick(card, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return gone(layer); }));
}

TEST_F(WhatsNewCardTest, TheNotesFollowAThemeChangeWhileOpen) {
  QPointer<ModalLayer> layer = showWhatsNewDialog(&window, PendingWhatsNew{"2.1", 19, "a"}, deps());
  settle();
  auto* card = static_cast<WhatsNewDialog*>(layer->card());
  EXPECT_LT(card->notes()->palette().color(QPalette::Text).lightness(), 128);
  window.setPalette(QPalette(QColor(0x22, 0x22, 0x22)));
  settle();
  EXPECT_GT(card->notes()->palette().color(QPalette::Text).lightness(), 128);
  // The footer's grey line too.
  for (QLabel* label : card->findChildren<QLabel*>()) {
    if (label->text() == "iPhone 与 Android 版本，多端同步聊天。") {
      EXPECT_GT(label->palette().color(QPalette::WindowText).lightness(), 128);
    }
  }
}

TEST_F(WhatsNewCardTest, LongNotesScrollWithAFadeUntilTheEnd) {
  window.resize(800, 600);
  settle();
  QPointer<ModalLayer> layer = showWhatsNewDialog(
      &window, PendingWhatsNew{"2.1", 19, QString("行\n").repeated(80)}, deps(2000));
  settle();
  auto* card = static_cast<WhatsNewDialog*>(layer->card());
  EXPECT_EQ(card->height(), 480);
  EXPECT_TRUE(card->cardGeometry().overflow);
  EXPECT_TRUE(card->fadeShown());
  QScrollBar* bar = card->notes()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  settle();
  // The real text is shorter than the injected height: the fade follows the injected end.
  bar->setValue(0);
  settle();
  EXPECT_TRUE(card->fadeShown());
}

TEST_F(WhatsNewCardTest, TryItOpensOnlyASafePageAndClosesWhenItOpened) {
  struct Case {
    const char* page;
    bool answer;
    int opens;
    bool closes;
  };
  const std::vector<Case> cases = {{"https://ostrand.com/norvalet/download", true, 1, true},
                                   {"https://ostrand.com/norvalet/download", false, 1, false},
                                   {"http://ostrand.com/download", true, 0, false}};
  for (const Case& c : cases) {
    opened.clear();
    openAnswer = c.answer;
    WhatsNewDeps d = deps();
    d.downloadsPage = QUrl(QString::fromUtf8(c.page));
    QPointer<ModalLayer> layer = showWhatsNewDialog(&window, PendingWhatsNew{"2.1", 19, "x"}, d);
    settle();
    QTest::mouseClick(static_cast<WhatsNewDialog*>(layer->card())->tryButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(opened.size(), c.opens) << c.page;
    EXPECT_EQ(gone(layer), c.closes) << c.page;
    if (layer) layer->closeLayer();
    settle();
  }
}

class WhatsNewGateTest : public UpdateBench {
 protected:
  WhatsNewGateTest() {
    availability = new WhatsNewAvailability(&window);
    WhatsNewAvailability::install(&window, availability);
  }
  std::unique_ptr<UpdatePromptGate> gate(bool ready, QString debug = {}) {
    UpdatePromptDeps deps;
    deps.dialog = {countingExit(), &clock};
    deps.whatsNew.notesMetrics = [](qreal) { return std::pair<qreal, qreal>(50, 18); };
    deps.debugSwitch = [debug] { return debug; };
    auto made = std::make_unique<UpdatePromptGate>(controller, new QWidget(), ready, deps, &window);
    made->resize(window.size());
    made->show();
    return made;
  }
  void store(std::optional<PendingWhatsNew> record) {
    bool done = false;
    [](AppPreferences& p, std::optional<PendingWhatsNew> r, bool* flag) -> QCoro::Task<> {
      co_await p.storePendingWhatsNew(r);
      *flag = true;
    }(preferences, record, &done);
    ASSERT_TRUE(waitUntil([&] { return done; }));
  }
  // The record as the preferences file on disk holds it.
  std::optional<PendingWhatsNew> onDisk() {
    AppPreferences fresh(preferences.file(), false);
    fresh.load();
    return fresh.values().pendingWhatsNew;
  }
  QList<WhatsNewDialog*> cards() {
    QList<WhatsNewDialog*> shown;
    // The card has no meta-object of its own: it is found by its name.
    for (QWidget* card : window.findChildren<QWidget*>(QStringLiteral("whats-new-card"))) {
      if (card->isVisible()) shown << static_cast<WhatsNewDialog*>(card);
    }
    return shown;
  }

  WhatsNewAvailability* availability;
};

TEST_F(WhatsNewGateTest, PendingRecordRules) {
  struct Case {
    qint64 build;
    bool shown;
    bool kept;
  };
  const std::vector<Case> cases = {{20, false, true}, {18, false, false}, {19, true, false}};
  for (const Case& c : cases) {
    store(PendingWhatsNew{"v", c.build, "n"});
    availability->setValue(true);
    auto shownGate = gate(true);
    ASSERT_TRUE(waitUntil([&] {
      return c.shown ? cards().size() == 1
                     : !shownGate->showingWhatsNew() &&
                           preferences.values().pendingWhatsNew.has_value() == c.kept &&
                           !preferences.savesPending();
    })) << c.build;
    settle();
    EXPECT_EQ(cards().size(), c.shown ? 1 : 0) << c.build;

    EXPECT_EQ(onDisk().has_value(), c.kept) << c.build;
    EXPECT_EQ(preferences.values().pendingWhatsNew.has_value(), c.kept) << c.build;
    for (WhatsNewDialog* card : cards()) QTest::keyClick(card, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return cards().isEmpty() && !shownGate->showingWhatsNew(); }));
    // Shown once: a later pass finds nothing.
    shownGate->setReady(false);
    shownGate->setReady(true);
    settle();
    EXPECT_TRUE(cards().isEmpty());
    availability->setValue(false);
  }
}

TEST_F(WhatsNewGateTest, WaitsUntilReadyAndAllowedAndIsRemovedWhenEitherStops) {
  store(PendingWhatsNew{"2.1", 19, "n"});
  auto shownGate = gate(false);
  settle();
  EXPECT_TRUE(cards().isEmpty());
  EXPECT_TRUE(preferences.values().pendingWhatsNew.has_value());
  shownGate->setReady(true);
  settle();
  EXPECT_TRUE(cards().isEmpty());
  EXPECT_TRUE(onDisk().has_value());
  availability->setValue(true);
  ASSERT_TRUE(waitUntil([&] { return cards().size() == 1; }));
  // Cleared before it shows.
  EXPECT_FALSE(onDisk().has_value());
  availability->setValue(false);
  ASSERT_TRUE(waitUntil([&] { return cards().isEmpty(); }));
  availability->setValue(true);
  settle();
  EXPECT_TRUE(cards().isEmpty());
}

TEST_F(WhatsNewGateTest, DebugSwitchShowsTheSampleOnceAndLeavesTheRecord) {
  store(PendingWhatsNew{"2.1", 19, "n"});
  availability->setValue(true);
  auto shownGate = gate(true, "long");
  ASSERT_TRUE(waitUntil([&] { return cards().size() == 1; }));
  EXPECT_EQ(cards()[0]->record(), whatsNewSample(true));
  EXPECT_EQ(whatsNewLines(whatsNewSample(true).notes).size(), 8);
  EXPECT_EQ(whatsNewLines(whatsNewSample(false).notes).size(), 3);
  EXPECT_TRUE(preferences.values().pendingWhatsNew.has_value());
  QTest::keyClick(cards()[0], Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return cards().isEmpty(); }));
  // The next pass shows the stored record.
  shownGate->setReady(false);
  shownGate->setReady(true);
  ASSERT_TRUE(waitUntil([&] { return cards().size() == 1; }));
  EXPECT_EQ(cards()[0]->record().version, "2.1");
}

}  // namespace
}  // namespace norvalet::ui
