// Staging a 1 GiB attachment for a drag out of the window, as the file-drag host does it: a hard
// link when the stored file and the private temporary root share a file system, a copy when they
// do not. The source is written once and stays in the page cache, so the copy measures what a
// drag of a file read recently costs; the first drag of a cold file adds the disk's read.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "bench/ui/large_file_bench_util.h"
#include "desktop/file_drag_source.h"

namespace norvalet::desktop {
namespace {

constexpr qint64 kFileBytes = bench::kOneGiB;

bench::OneGiBFile& source() {
  static bench::OneGiBFile made(QStringLiteral("stored-blob"));
  return made;
}

dev_t deviceOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

void stageRepeatedly(benchmark::State& state, const QString& root, bool expectSameDevice) {
  const QString from = source().path;
  if (QFileInfo(from).size() != kFileBytes) return state.SkipWithError("no source file");
  if ((deviceOf(root) == deviceOf(from)) != expectSameDevice) {
    return state.SkipWithError("the folders are not on the file systems this case needs");
  }
  for (auto _ : state) {
    const std::optional<QString> staged =
        stageDragFile(from, QStringLiteral("季度报告.mp4"), root, QDateTime::currentDateTimeUtc());
    if (!staged) return state.SkipWithError("staging failed");
    state.PauseTiming();
    QDir(QFileInfo(*staged).path()).removeRecursively();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_StageAsHardLink(benchmark::State& state) {
  QTemporaryDir root(QFileInfo(source().path).path() + "/root-XXXXXX");
  stageRepeatedly(state, root.path(), true);
}

// /dev/shm is the memory file system that a private runtime folder usually is.
void BM_StageAsCopyAcrossFileSystems(benchmark::State& state) {
  QTemporaryDir root(QStringLiteral("/dev/shm/norvalet-drag-bench-XXXXXX"));
  stageRepeatedly(state, root.path(), false);
}

BENCHMARK(BM_StageAsHardLink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_StageAsCopyAcrossFileSystems)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
}  // namespace norvalet::desktop

BENCHMARK_MAIN();
