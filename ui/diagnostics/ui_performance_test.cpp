#include "ui/diagnostics/ui_performance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace norvalet::ui {
namespace {

using namespace std::chrono;

// Spins the event loop until `done`, with a generous limit for a loaded machine.
template <typename F>
bool waitFor(F done) {
  QDeadlineTimer deadline(30000);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

struct FakeClock {
  system_clock::time_point now = system_clock::time_point(seconds(1767323045)) + milliseconds(678);
};

// Records lines in memory; can stall until released, or fail.
class RecordingWriter : public PerfLogWriter {
 public:
  bool append(const QString&, const QByteArray& line) override {
    if (stalled) gate.acquire();
    if (throws) throw std::runtime_error("disk on fire");
    std::lock_guard lock(mutex);
    lines.push_back(line.toStdString());
    return true;
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::atomic<bool> stalled = false;
  std::atomic<bool> throws = false;
  QSemaphore gate;
  std::mutex mutex;
  std::vector<std::string> lines;
};

class UIPerformanceTest : public ::testing::Test {
 protected:
  UIPerformanceTest() {
    auto writer = std::make_unique<RecordingWriter>();
    m_writer = writer.get();
    m_log = std::make_unique<UIPerformance>([this] { return m_clock.now; }, std::move(writer));
    m_log->start(QStringLiteral("/unused/ui-performance.jsonl"));
  }
  std::vector<std::string> drained() {
    EXPECT_TRUE(waitFor([&] { return m_log->pendingWrites() == 0; }));
    return m_writer->snapshot();
  }

  FakeClock m_clock;
  RecordingWriter* m_writer;
  std::unique_ptr<UIPerformance> m_log;
};

TEST_F(UIPerformanceTest, CountersWithoutFramesWriteZeroesInTheRecordOrder) {
  m_log->count(QStringLiteral("state_notifications"));
  m_log->count(QStringLiteral("state_notifications"));
  m_log->count(QStringLiteral("message_rows_built"));
  m_log->flush();
  m_log->flush();  // nothing left: no second record
  EXPECT_EQ(
      drained(),
      std::vector<std::string>{
          R"({"at":"2026-01-02T03:04:05.678Z","event":"frames","interaction":"page","page":"chats",)"
          R"("frame_count":0,"build_p95_ms":0.0,"raster_p95_ms":0.0,"total_p95_ms":0.0,)"
          R"("total_max_ms":0.0,"build_over_budget":0,"raster_over_budget":0,"hitches_over_50ms":0,)"
          R"("counters":{"message_rows_built":1,"state_notifications":2}})"
          "\n"});
}

TEST_F(UIPerformanceTest, FramesInsideTheWindowAreSampledAndMicrosecondsShow) {
  m_log->interaction(QStringLiteral("scroll"));
  EXPECT_TRUE(m_log->flushScheduled());
  m_log->reportFrames({{0, 1000, 3000, 3000, 20000}, {0, 0, 60000, 60000, 70000}});
  m_clock.now += milliseconds(751);  // past the window: ignored without work
  m_log->reportFrames({{0, 0, 900000, 900000, 900000}});
  m_clock.now += microseconds(5);
  m_log->flush();
  EXPECT_FALSE(m_log->flushScheduled());
  EXPECT_EQ(
      drained(),
      std::vector<std::string>{
          R"({"at":"2026-01-02T03:04:06.429005Z","event":"frames","interaction":"scroll",)"
          R"("page":"chats","frame_count":2,"build_p95_ms":60.0,"raster_p95_ms":17.0,)"
          R"("total_p95_ms":70.0,"total_max_ms":70.0,"build_over_budget":1,"raster_over_budget":1,)"
          R"("hitches_over_50ms":1,"counters":{}})"
          "\n"});
}

TEST_F(UIPerformanceTest, TwoPageSwitchesBeforeAFrameWriteOnlyTheSecond) {
  m_log->page(QStringLiteral("contacts"));
  m_clock.now += milliseconds(2);
  m_log->page(QStringLiteral("favorites"));
  m_clock.now += microseconds(1500);
  m_log->frameDrawn();
  m_log->frameDrawn();
  EXPECT_EQ(
      drained(),
      std::vector<std::string>{
          R"({"at":"2026-01-02T03:04:05.681500Z","event":"page_post_frame","page":"favorites",)"
          R"("elapsed_ms":1.5})"
          "\n"});
}

TEST_F(UIPerformanceTest, StalledWriterDropsRecordsBeyondEightAndRecovers) {
  m_writer->stalled = true;
  for (int i = 0; i < 10; ++i) {
    m_log->count(QStringLiteral("n"));
    m_log->flush();
  }
  EXPECT_EQ(m_log->pendingWrites(), UIPerformance::kMaxPendingWrites);
  m_writer->stalled = false;
  m_writer->gate.release(8);
  EXPECT_EQ(drained().size(), 8u);
  m_log->count(QStringLiteral("n"));
  m_log->flush();
  EXPECT_EQ(drained().size(), 9u);
}

TEST_F(UIPerformanceTest, AnyFailureOfTheWriteStepLosesOnlyItsRecord) {
  m_writer->throws = true;
  m_log->count(QStringLiteral("lost"));
  m_log->flush();
  EXPECT_TRUE(drained().empty());
  m_writer->throws = false;
  m_log->count(QStringLiteral("kept"));
  m_log->flush();
  ASSERT_EQ(drained().size(), 1u);
  EXPECT_NE(drained()[0].find("\"kept\":1"), std::string::npos);
}

TEST_F(UIPerformanceTest, StoppedLogIgnoresEverythingAndStopFlushes) {
  m_log->count(QStringLiteral("pending"));
  m_log->stop();
  EXPECT_EQ(drained().size(), 1u);
  m_log->count(QStringLiteral("later"));
  m_log->interaction(QStringLiteral("scroll"));
  m_log->page(QStringLiteral("contacts"));
  m_log->frameDrawn();
  m_log->flush();
  EXPECT_FALSE(m_log->flushScheduled());
  EXPECT_EQ(drained().size(), 1u);
}

TEST(UIPerformancePercentileTest, RankIsCeilingOfNinetyFivePercent) {
  auto upTo = [](int n) {
    std::vector<double> values;
    for (int i = n; i >= 1; --i) values.push_back(i);  // unsorted on purpose
    return values;
  };
  EXPECT_EQ(UIPerformance::percentile95({}), 0);
  EXPECT_EQ(UIPerformance::percentile95({7}), 7);
  EXPECT_EQ(UIPerformance::percentile95(upTo(20)), 19);
  EXPECT_EQ(UIPerformance::percentile95(upTo(21)), 20);
  EXPECT_EQ(UIPerformance::percentile95(upTo(100)), 95);
}

TEST(FilePerfLogWriterTest, CreatesTheFolderAndRotatesPastFiveMebibytes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("Diagnostics/ui-performance.jsonl"));
  FilePerfLogWriter writer;
  ASSERT_TRUE(writer.append(path, QByteArray(FilePerfLogWriter::kRotateBytes - 1, 'a')));
  ASSERT_TRUE(writer.append(path, "b"));  // exactly 5 MiB: not rotated
  EXPECT_EQ(QFileInfo(path).size(), FilePerfLogWriter::kRotateBytes);
  ASSERT_TRUE(writer.append(path, "c"));  // now one byte more
  ASSERT_TRUE(writer.append(path, "d"));  // rotated before this write
  EXPECT_EQ(QFileInfo(path + ".previous").size(), FilePerfLogWriter::kRotateBytes + 1);
  QFile current(path);
  ASSERT_TRUE(current.open(QIODevice::ReadOnly));
  EXPECT_EQ(current.readAll(), "d");
  current.close();

  // A second rotation replaces the older predecessor.
  ASSERT_TRUE(writer.append(path, QByteArray(FilePerfLogWriter::kRotateBytes, 'e')));
  ASSERT_TRUE(writer.append(path, "f"));
  EXPECT_EQ(QFileInfo(path + ".previous").size(), FilePerfLogWriter::kRotateBytes + 1);
  QFile previous(path + ".previous");
  ASSERT_TRUE(previous.open(QIODevice::ReadOnly));
  EXPECT_EQ(previous.read(1), "d");
}

TEST(FilePerfLogWriterTest, UnwritableFolderFailsQuietly) {
  QTemporaryDir dir;
  QFile blocker(dir.filePath(QStringLiteral("Diagnostics")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
  blocker.close();
  FilePerfLogWriter writer;
  EXPECT_FALSE(writer.append(dir.filePath(QStringLiteral("Diagnostics/log.jsonl")), "x"));
}

}  // namespace
}  // namespace norvalet::ui
