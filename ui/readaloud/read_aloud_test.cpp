/*
 * Drives the controller with an engine that speaks nothing and only records texts, stops and the
 * latest completion callback. A test starts a reading, lets the event loop settle, then calls that
 * callback to play the part of the engine finishing or failing. Copies of old callbacks imitate
 * reports that arrive too late.
 */
#include "ui/readaloud/read_aloud.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QSignalSpy>

#include "testing/ui/accessibility_walk.h"
#include "testing/ui/qt_wait.h"
#include "testing/ui/task_probe.h"
#include "ui/readaloud/read_aloud_bar.h"

namespace norvalet::ui {
namespace {

using testing::probe;
using testing::settle;

// Records what it is asked to speak and keeps each text's completion for the test to call.
class RecordingEngine final : public ReadAloudEngine {
 public:
  QCoro::Task<> speak(QString text, Done onDone) override {
    spoken.push_back(text);
    pending = std::move(onDone);
    co_return;
  }
  QCoro::Task<> stop() override {
    ++stops;
    co_return;
  }
  // Ends the text being spoken, as the engine does when it has finished it.
  void finishCurrent(std::optional<QString> failure = std::nullopt) {
    // Taken out and cleared before the call, because completing a text can make the controller
    // speak the next one, which stores a new callback here. Clearing afterwards could lose it.
    Done done = std::move(pending);
    pending = nullptr;
    ASSERT_TRUE(done);
    done(std::move(failure));
    settle();
  }

  QStringList spoken;
  Done pending;
  int stops = 0;
};

ReadAloudItem text(QString value) { return {std::move(value), std::nullopt}; }

class ReadAloudTest : public ::testing::Test {
 protected:
  // Must stay above the controller, whose destructor still tells the engine to stop.
  RecordingEngine m_engine;
  ReadAloudController m_controller{m_engine};
  QSignalSpy m_changes{&m_controller, &ReadAloudController::changed};
};

TEST_F(ReadAloudTest, ItemsAreReadInOrderTrimmedAndFilesByTheirName) {
  EXPECT_EQ(readAloudText({std::nullopt, QStringLiteral("report.pdf")}),
            QStringLiteral("文件：report.pdf"));
  auto reading = probe(m_controller.start(
      {text("  first "), {std::nullopt, QStringLiteral("report.pdf")}, text("third")}));
  settle();
  EXPECT_TRUE(m_controller.speaking());
  m_engine.finishCurrent();
  m_engine.finishCurrent();
  // Two of the three items are finished, so the reading is still waiting for the last one.
  EXPECT_FALSE(reading->done);
  m_engine.finishCurrent();
  EXPECT_TRUE(reading->done);
  EXPECT_EQ(m_engine.spoken,
            (QStringList{"first", QStringLiteral("文件：report.pdf"), "third"}));
  EXPECT_FALSE(m_controller.speaking());
  EXPECT_EQ(m_changes.count(), 2);  // on, then off once at the end
}

TEST_F(ReadAloudTest, BlankItemsReadNothingAndNeverSetSpeaking) {
  // Three ways to be blank: spaces, an item with neither text nor file name, and a lone line
  // break. Each trims to an empty text and is skipped before `speaking` is set.
  auto reading = probe(m_controller.start({text("  "), {}, text("\n")}));
  settle();
  EXPECT_TRUE(reading->done);
  EXPECT_TRUE(m_engine.spoken.isEmpty());
  EXPECT_EQ(m_changes.count(), 0);
}

TEST_F(ReadAloudTest, ABlankOrEmptyListEndsTheReadingInProgress) {
  for (const QVector<ReadAloudItem>& next : {QVector<ReadAloudItem>{}, {text(" ")}}) {
    auto first = probe(m_controller.start({text("one"), text("two")}));
    settle();
    ASSERT_TRUE(m_controller.speaking());
    auto second = probe(m_controller.start(next));
    settle();
    EXPECT_TRUE(first->done);
    EXPECT_TRUE(second->done);
    EXPECT_FALSE(m_controller.speaking());
    // Only "one" was ever spoken: the new list ends the reading although it has nothing to speak
    // itself.
    EXPECT_EQ(m_engine.spoken.size(), 1);
    m_engine.spoken.clear();
    // Drops the callback of the ended reading, so that the next round starts with an engine that
    // holds nothing.
    m_engine.pending = nullptr;
  }
}

TEST_F(ReadAloudTest, StopMidItemEndsAtOnceAndALateCompletionReadsNothingMore) {
  auto reading = probe(m_controller.start({text("one"), text("two")}));
  settle();
  // A copy of the callback, kept to be called after the stop.
  RecordingEngine::Done stale = m_engine.pending;
  probe(m_controller.stop());
  settle();
  EXPECT_FALSE(m_controller.speaking());
  EXPECT_EQ(m_engine.stops, 1);
  EXPECT_TRUE(reading->done);
  stale(std::nullopt);  // an engine that reports the stopped text anyway
  settle();
  EXPECT_EQ(m_engine.spoken, QStringList{"one"});
  EXPECT_FALSE(m_controller.speaking());
}

TEST_F(ReadAloudTest, ANewStartSupersedesAndReadsOnlyTheNewList) {
  auto first = probe(m_controller.start({text("old one"), text("old two")}));
  settle();
  RecordingEngine::Done stale = m_engine.pending;
  auto second = probe(m_controller.start({text("new")}));
  settle();
  EXPECT_TRUE(first->done);
  stale(std::nullopt);
  settle();
  // "old two" is missing: the late completion of "old one" neither moves the old list on nor ends
  // the new one.
  EXPECT_EQ(m_engine.spoken, (QStringList{"old one", "new"}));
  EXPECT_TRUE(m_controller.speaking());
  m_engine.finishCurrent();
  EXPECT_TRUE(second->done);
  EXPECT_FALSE(m_controller.speaking());
}

TEST_F(ReadAloudTest, StopWhileIdleChangesNothing) {
  probe(m_controller.stop());
  settle();
  // The engine is not even told to stop when nothing is being read.
  EXPECT_EQ(m_engine.stops, 0);
  EXPECT_EQ(m_changes.count(), 0);
}

TEST_F(ReadAloudTest, AnEngineThatCannotSpeakEndsTheReadingWithItsText) {
  QSignalSpy failures(&m_controller, &ReadAloudController::failed);
  auto reading = probe(m_controller.start({text("one"), text("two")}));
  settle();
  m_engine.finishCurrent(QStringLiteral("朗读失败：x"));
  EXPECT_TRUE(reading->done);
  EXPECT_FALSE(m_controller.speaking());
  ASSERT_EQ(failures.count(), 1);
  EXPECT_EQ(failures.at(0).at(0).toString(), QStringLiteral("朗读失败：x"));
  // The failure ends the whole list, so "two" is not tried.
  EXPECT_EQ(m_engine.spoken, QStringList{"one"});
}

TEST_F(ReadAloudTest, DisposeStopsTheEngineAndNotifiesNoMore) {
  auto reading = probe(m_controller.start({text("one")}));
  settle();
  const int before = m_changes.count();
  m_controller.dispose();
  settle();
  EXPECT_EQ(m_engine.stops, 1);
  // The count stays at the one change from the start, although `speaking` has turned false.
  EXPECT_EQ(m_changes.count(), before);
  EXPECT_TRUE(reading->done);
}

TEST_F(ReadAloudTest, TheBarShowsWhileReadingAndItsStopButtonEndsIt) {
  QWidget window;
  auto* bar = new ReadAloudBar(m_controller, &window);
  window.show();
  // The window is shown, so the bar is hidden by its own choice while the controller is idle.
  EXPECT_FALSE(bar->isVisible());
  probe(m_controller.start({text("one"), text("two")}));
  settle();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(testing::accessibilityFaults(bar).isEmpty())
      << testing::accessibilityFaults(bar).join("\n").toStdString();
  EXPECT_TRUE(testing::accessibleNames(bar).contains(QStringLiteral("停止")));
  // The click goes through the controller to the engine, and "two" is never spoken.
  bar->stopButton()->click();
  settle();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(m_engine.spoken, QStringList{"one"});
}

}  // namespace
}  // namespace norvalet::ui
