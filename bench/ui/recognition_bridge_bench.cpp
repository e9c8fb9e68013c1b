// OCR of the 1280 by 720 page fixture with its layout, through the recognition bridge (the
// program run by LocalRecognition on the event loop, its output read and checked) and, beside
// it, the same command run bare (spawned, its output read through a pipe, waited for). The
// difference is the bridge's own share (goal: within a few per cent of the bare run). Every run
// is a cold process that loads its models, as every request of the product is.
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <string>

#include "testing/support/tree_paths.h"
#include "ui/bridges/local_recognition.h"

extern char** environ;

namespace norvalet::ui {
namespace {

std::string page() { return testsupport::SourceDir() + "/recognizer/testdata/page_1280x720.png"; }

// The program's output, or nothing when it did not end with 0.
std::optional<std::string> runBare(const std::string& program, const std::string& image) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string mode = "--image-layout";
  std::string file = image;
  std::string name = program;
  char* argv[] = {name.data(), mode.data(), file.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[65536];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, size_t(n));
  }
  ::close(out[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return text;
}

void BM_LayoutBare(benchmark::State& state) {
  for (auto _ : state) {
    const auto text = runBare(NORVALET_RECOGNITION, page());
    if (!text || text->find("\"lines\"") == std::string::npos) {
      return state.SkipWithError("the program failed");
    }
  }
}

void BM_LayoutThroughTheBridge(benchmark::State& state) {
  const QString image = QString::fromStdString(page());
  for (auto _ : state) {
    LocalRecognition recognition({QString::fromUtf8(NORVALET_RECOGNITION)});
    try {
      const QString text =
          QCoro::waitFor(recognition.recognize(image, RecognitionKind::imageLayout));
      if (!text.contains(QLatin1String("\"lines\""))) return state.SkipWithError("no layout");
    } catch (const RecognitionFailure& failure) {
      return state.SkipWithError(failure.message().toStdString().c_str());
    }
  }
}

// Alternating, so that a change of the machine's load between them shows in both.
BENCHMARK(BM_LayoutBare)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8)
    ->Repetitions(3);
BENCHMARK(BM_LayoutThroughTheBridge)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8)
    ->Repetitions(3);

}  // namespace
}  // namespace norvalet::ui

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
