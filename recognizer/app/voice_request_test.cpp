/*
 * Tests the voice requests within the test process, with real decoding of small WAV files but
 * replaceable far ends. A recording sink takes the place of the sound device, and a fake function
 * table that of the speech library. Their call counters prove the order of steps: a file that
 * fails to decode must leave both the sink and the loader untouched.
 */
#include "recognizer/app/voice_request.h"

#include <gtest/gtest.h>

#include <vector>

#include "recognizer/app/program.h"
#include "recognizer/voice/audio_decoder.h"
#include "recognizer/voice/fake_speech_test_util.h"
#include "recognizer/voice/voice_test_util.h"
#include "testing/support/temp_dir.h"

namespace tavix::app {
namespace {

using voice::VoiceStatus;
using namespace voice::testing_util;

// Records what it was given and answers as told.
class RecordingSink : public voice::AudioSink {
 public:
  // Copies the samples, because the span points into a buffer that the request owns and frees when
  // it returns.
  VoiceStatus Play(std::span<const int16_t> samples) override {
    ++calls;
    played.assign(samples.begin(), samples.end());
    return answer;
  }
  VoiceStatus answer = VoiceStatus::kOk;
  int calls = 0;
  std::vector<int16_t> played;
};

class VoiceRequest : public ::testing::Test {
 protected:
  // Mono at the decoder's own rate, so the samples can be compared one for one after decoding.
  std::string Wav(const char* name, std::vector<int16_t> samples) {
    const std::string path = (dir_ / name).string();
    WriteBytes(path, Wav16(voice::kSampleRate, 1, samples));
    return path;
  }
  ::norvalet::testsupport::TempDir dir_{"tavix-voice-request"};
};

// The numbers are written out instead of using the constants, so changing an exit code that
// callers rely on fails here.
TEST(VoiceExitCodes, EachOutcomeHasItsCode) {
  const std::pair<VoiceStatus, int> cases[] = {
      {VoiceStatus::kOk, 0},         {VoiceStatus::kMissingComponent, 3},
      {VoiceStatus::kUnreadable, 4}, {VoiceStatus::kTooLarge, 5},
      {VoiceStatus::kFailed, 6},     {VoiceStatus::kPlaybackFailed, 7},
  };
  for (const auto& [status, code] : cases) EXPECT_EQ(ExitCodeFor(status), code);
}

TEST_F(VoiceRequest, PlaybackHandsTheWholeBufferToTheSink) {
  std::vector<int16_t> samples(40000);
  // The ramp is cut to 16 bits and wraps: index 2 gives -29,986, and index 39,999 gives 249,993,
  // stored as -12,151. The two fixed samples add both ends of the range, where the trip through
  // float and back could be off by one.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7 - 30000);
  samples[0] = -32768;
  samples[1] = 32767;
  RecordingSink sink;
  EXPECT_EQ(RunPlayVoiceRequest(Wav("tone.wav", samples), sink), kExitOk);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(sink.played, samples);
  // With decoding unchanged, the sink's own status now decides the exit code.
  sink.answer = VoiceStatus::kPlaybackFailed;
  EXPECT_EQ(RunPlayVoiceRequest(Wav("tone.wav", samples), sink), kExitPlaybackFailed);
}

TEST_F(VoiceRequest, NothingDecodedReachesNoDevice) {
  RecordingSink sink;
  // A valid WAV without samples counts as unreadable, not as a successful playback of nothing.
  EXPECT_EQ(RunPlayVoiceRequest(Wav("empty.wav", {}), sink), kExitUnreadableInput);
  EXPECT_EQ(RunPlayVoiceRequest((dir_ / "missing.m4a").string(), sink), kExitUnreadableInput);
  EXPECT_EQ(sink.calls, 0);
}

TEST_F(VoiceRequest, PlaybackWithoutAnOutputDeviceIsSeven) {
  // Uses the real ALSA sink with a device name that does not exist, so opening fails even on a
  // machine with sound.
  voice::AlsaSink sink("norvalet-no-such-device");
  EXPECT_EQ(RunPlayVoiceRequest(Wav("tone.wav", std::vector<int16_t>(1600, 100)), sink),
            kExitPlaybackFailed);
}

TEST_F(VoiceRequest, TranscriptionDecodesBeforeTakingTheLibrary) {
  int loads = 0;
  const SpeechLoader missing = [&loads]() -> std::optional<voice::SpeechApi> {
    ++loads;
    return std::nullopt;
  };
  std::string out;
  EXPECT_EQ(RunVoiceRequest((dir_ / "missing.wav").string(), missing, out), kExitUnreadableInput);
  EXPECT_EQ(loads, 0);
  // These samples are all zero: silence still decodes, so the request goes on to the loader and
  // ends with 3.
  EXPECT_EQ(RunVoiceRequest(Wav("tone.wav", std::vector<int16_t>(1600)), missing, out),
            kExitMissingComponent);
  EXPECT_EQ(loads, 1);
}

TEST_F(VoiceRequest, TranscriptionRunsOverTheTable) {
  FakeSpeech fake;
  fake.segments_at_flush = 2;
  fake.texts = {"你好", "world"};
  const SpeechLoader load = [&fake]() -> std::optional<voice::SpeechApi> { return fake.Api(); };
  std::string out;
  EXPECT_EQ(RunVoiceRequest(Wav("tone.wav", std::vector<int16_t>(1300)), load, out), kExitOk);
  EXPECT_EQ(out, "你好\nworld");
  // 1,300 samples are fed as 512 + 512 + 276; the last piece goes in short, without padding.
  EXPECT_EQ(fake.chunk_sizes, (std::vector<int>{512, 512, 276}));

  FakeSpeech failing;
  failing.segments_at_flush = 1;
  failing.null_result = {0};
  const SpeechLoader load_failing = [&failing]() -> std::optional<voice::SpeechApi> {
    return failing.Api();
  };
  // Decoding and loading both succeed here, so the 6 comes from transcription.
  EXPECT_EQ(RunVoiceRequest(Wav("tone.wav", std::vector<int16_t>(1300)), load_failing, out),
            kExitFailed);
}

}  // namespace
}  // namespace tavix::app
