// Encoding a full-length voice message: 60 seconds of 48 kHz mono samples into AAC at 96 kbit/s
// in MPEG-4, through the recorder's writer and, beside it, through the ffmpeg program on the same
// samples. The real-time factor is the encoding time over the audio's length; a recording must
// stay far ahead of the microphone (goal: well under 0.1).
#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "desktop/voice/aac_file_writer.h"

namespace norvalet::desktop {
namespace {

constexpr double kSeconds = 60;

// A voice-like signal: two tones that come and go, with noise.
const std::vector<int16_t>& samples() {
  static const std::vector<int16_t> pcm = [] {
    std::vector<int16_t> out(static_cast<size_t>(kSeconds * kVoiceSampleRate));
    std::mt19937 noise(7);
    std::normal_distribution<double> hiss(0, 300);
    for (size_t i = 0; i < out.size(); ++i) {
      const double t = double(i) / kVoiceSampleRate;
      const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 1.3 * t);
      out[i] = int16_t(
          envelope * (6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 660 * t)) +
          hiss(noise));
    }
    return out;
  }();
  return pcm;
}

// Wall time per second of audio (the benchmark's own timer does not reach its counters).
void reportRealTimeFactor(benchmark::State& state, std::chrono::steady_clock::time_point started) {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  state.counters["real_time_factor"] = elapsed / (kSeconds * double(state.iterations()));
}

void BM_EncodeSixtySeconds(benchmark::State& state) {
  const auto& pcm = samples();
  QTemporaryDir dir;
  int run = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    AacFileWriter writer;
    // The recorder hands the writer 2,400 samples at a time.
    bool ok = writer.open(dir.filePath(QString("run-%1.m4a").arg(run++)));
    for (size_t at = 0; ok && at < pcm.size(); at += 2400) {
      ok = writer.write(std::span(pcm).subspan(at, std::min<size_t>(2400, pcm.size() - at)));
    }
    if (!ok || !writer.finish()) state.SkipWithError("encoding failed");
  }
  reportRealTimeFactor(state, started);
}
BENCHMARK(BM_EncodeSixtySeconds)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_FfmpegProgramSixtySeconds(benchmark::State& state) {
  const auto& pcm = samples();
  QTemporaryDir dir;
  QFile raw(dir.filePath("in.pcm"));
  if (!raw.open(QIODevice::WriteOnly)) return state.SkipWithError("no temporary file");
  raw.write(reinterpret_cast<const char*>(pcm.data()), qint64(pcm.size() * sizeof(int16_t)));
  raw.close();
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 {"-nostdin", "-loglevel", "error", "-y", "-f", "s16le", "-ar", "48000", "-ac", "1",
                  "-i", raw.fileName(), "-c:a", "aac", "-b:a", "96k", dir.filePath("out.m4a")});
    if (!ffmpeg.waitForFinished(120'000) || ffmpeg.exitCode() != 0) {
      return state.SkipWithError("ffmpeg failed");
    }
  }
  reportRealTimeFactor(state, started);
}
BENCHMARK(BM_FfmpegProgramSixtySeconds)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
}  // namespace norvalet::desktop

BENCHMARK_MAIN();
