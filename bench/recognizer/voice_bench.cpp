// The voice request's stages on 600 seconds of audio, the longest it takes: FFmpeg decoding of an
// AAC .m4a (seconds of audio per second), the Silero detector alone at its one thread (real-time
// factor: seconds of work per second of audio), and the same detector run through Transcribe
// with a recogniser that does nothing, whose difference to the detector alone is what draining
// the segments costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "recognizer/voice/audio_decoder.h"
#include "recognizer/voice/fake_speech_test_util.h"
#include "recognizer/voice/speech_library.h"
#include "recognizer/voice/speech_paths.h"
#include "recognizer/voice/transcriber.h"
#include "recognizer/voice/voice_test_util.h"
#include "testing/support/temp_dir.h"

namespace tavix::voice {
namespace {

constexpr double kSeconds = 600.0;

const ::norvalet::testsupport::TempDir& Folder() {
  static const ::norvalet::testsupport::TempDir folder("tavix-voice-bench");
  return folder;
}

// 600 seconds of speech-like tone bursts in AAC, one channel at 48 kHz as the user interface
// records.
const std::string& LongM4a() {
  static const std::string path = [] {
    const std::string out = (Folder() / "long.m4a").string();
    if (!testing_util::Ffmpeg({"-f", "lavfi", "-i",
                               "sine=frequency=220:sample_rate=48000:duration=600", "-ac", "1",
                               "-c:a", "aac", "-b:a", "96k", out})) {
      std::fprintf(stderr, "ffmpeg could not make %s\n", out.c_str());
      std::exit(1);
    }
    return out;
  }();
  return path;
}

// 600 seconds of espeak-ng speech: one spoken paragraph repeated with a second of silence.
const std::vector<float>& LongSpeech() {
  static const std::vector<float> samples = [] {
    const auto wav = Folder() / "speech.wav";
    if (!testing_util::Speak("The meeting starts at nine. Please bring the quarterly report, "
                             "and remember that the new office opens next week.",
                             wav)) {
      std::fprintf(stderr, "espeak-ng could not speak\n");
      std::exit(1);
    }
    std::vector<float> one;
    if (DecodeAudio(wav.string(), one) != VoiceStatus::kOk) std::exit(1);
    std::vector<float> all;
    const size_t total = static_cast<size_t>(kSeconds) * kSampleRate;
    while (all.size() < total) {
      all.insert(all.end(), one.begin(), one.end());
      all.resize(all.size() + kSampleRate);
    }
    all.resize(total);
    return all;
  }();
  return samples;
}

const SpeechApi& Library() {
  static const SpeechApi api = [] {
    std::optional<SpeechApi> loaded = LoadSpeechLibrary(InstalledSpeechFolder());
    if (!loaded) std::exit(1);
    return *loaded;
  }();
  return api;
}

void ReportAudio(benchmark::State& state) {
  state.counters["audio_s_per_s"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["real_time_factor"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DecodeM4a600s(benchmark::State& state) {
  const std::string& path = LongM4a();
  std::vector<float> samples;
  for (auto _ : state) {
    if (DecodeAudio(path, samples) != VoiceStatus::kOk) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(samples.data());
  }
  ReportAudio(state);
}
BENCHMARK(BM_DecodeM4a600s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Detector600s(benchmark::State& state) {
  const SpeechApi& api = Library();
  const std::vector<float>& samples = LongSpeech();
  SpeechModelFiles files;
  files.silero = InstalledSileroModel();
  const SherpaOnnxVadModelConfig config = DetectorConfig(files);
  int64_t segments = 0;
  for (auto _ : state) {
    const SherpaOnnxVoiceActivityDetector* detector =
        api.create_detector(&config, kDetectorBufferSeconds);
    auto take = [&] {
      while (api.detector_empty(detector) == 0) {
        api.destroy_segment(api.detector_front(detector));
        api.detector_pop(detector);
        ++segments;
      }
    };
    for (size_t at = 0; at < samples.size(); at += kDetectorChunk) {
      api.detector_accept(
          detector, samples.data() + at,
          static_cast<int32_t>(std::min<size_t>(kDetectorChunk, samples.size() - at)));
      take();
    }
    api.detector_flush(detector);
    take();
    api.destroy_detector(detector);
  }
  ReportAudio(state);
  state.counters["segments"] = static_cast<double>(segments) / state.iterations();
}
BENCHMARK(BM_Detector600s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TranscribeWithIdleRecogniser600s(benchmark::State& state) {
  const std::vector<float>& samples = LongSpeech();
  SpeechModelFiles files;
  files.silero = InstalledSileroModel();
  size_t lines = 0;
  for (auto _ : state) {
    testing_util::FakeSpeech fake;
    std::string out;
    if (Transcribe(fake.WithFakeRecogniser(Library()), samples, out, files) != VoiceStatus::kOk) {
      state.SkipWithError("transcribe failed");
    }
    lines = fake.segment_sizes.size();
  }
  ReportAudio(state);
  state.counters["segments"] = static_cast<double>(lines);
}
BENCHMARK(BM_TranscribeWithIdleRecogniser600s)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavix::voice

BENCHMARK_MAIN();
