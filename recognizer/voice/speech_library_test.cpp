// The installed speech library itself: loading it, and real objects made from our records.
#include "recognizer/voice/speech_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "recognizer/voice/audio_decoder.h"
#include "recognizer/voice/fake_speech_test_util.h"
#include "recognizer/voice/speech_paths.h"
#include "recognizer/voice/transcriber.h"
#include "recognizer/voice/voice_test_util.h"
#include "testing/support/temp_dir.h"

namespace tavix::voice {
namespace {

using testing_util::FakeSpeech;

// On failure this records a non-fatal error and returns a table of null pointers, so callers
// assert that a pointer is set before they call through it.
SpeechApi Installed() {
  std::optional<SpeechApi> api = LoadSpeechLibrary(InstalledSpeechFolder());
  if (!api) ADD_FAILURE() << "cannot load the speech library from " << InstalledSpeechFolder();
  return api.value_or(SpeechApi{});
}

// Sets just the detector's model, which is enough where the recogniser is faked; a test that needs
// recogniser files adds their paths itself.
SpeechModelFiles InstalledDetector() {
  SpeechModelFiles files;
  files.silero = InstalledSileroModel();
  return files;
}

TEST(SpeechLibrary, LoadsOnlyFromAnAbsoluteFolderThatHoldsIt) {
  EXPECT_TRUE(LoadSpeechLibrary(InstalledSpeechFolder()).has_value());
  ::norvalet::testsupport::TempDir empty("tavix-voice");
  // This path is absolute and passes the first check, so the refusal comes from the load itself.
  // The next two are refused by that check before any load is tried.
  EXPECT_FALSE(LoadSpeechLibrary(empty.string()).has_value());
  EXPECT_FALSE(LoadSpeechLibrary("").has_value());
  EXPECT_FALSE(LoadSpeechLibrary(".deps/speech").has_value());
}

TEST(SpeechLibrary, RecogniserWithoutItsModelIsNullNotACrash) {
  const SpeechApi api = Installed();
  ASSERT_NE(api.create_recognizer, nullptr);
  ::norvalet::testsupport::TempDir dir("tavix-voice");
  SpeechModelFiles files = InstalledDetector();
  // The folder is new and empty, so both paths are well formed but name files that do not exist.
  files.sense_voice = (dir / "sensevoice.int8.onnx").string();
  files.tokens = (dir / "sensevoice-tokens.txt").string();
  const SherpaOnnxOfflineRecognizerConfig config = RecognizerConfig(files);
  EXPECT_EQ(api.create_recognizer(&config), nullptr);
  std::string out;
  // Transcribe creates the recogniser before the detector, so this status comes from the
  // recogniser even though the detector's model is installed.
  EXPECT_EQ(Transcribe(api, std::vector<float>(16000), out, files), VoiceStatus::kMissingComponent);
}

TEST(SpeechLibrary, DetectorWithoutItsModelIsNull) {
  const SpeechApi api = Installed();
  ASSERT_NE(api.create_detector, nullptr);
  FakeSpeech fake;
  SpeechModelFiles files;
  files.silero = "/nonexistent/silero-vad.onnx";
  std::string out;
  // The fake recogniser is created successfully, which lets the call get as far as the real
  // detector and fail there.
  EXPECT_EQ(Transcribe(fake.WithFakeRecogniser(api), std::vector<float>(16000), out, files),
            VoiceStatus::kMissingComponent);
  EXPECT_EQ(fake.live_objects, 0);
  // The recogniser made before the detector failed must still be released, and nothing may follow
  // that.
  EXPECT_EQ(fake.calls.back(), "destroy_recogniser");
}

TEST(SpeechLibrary, DetectorCutsTwoSpokenSentencesApart) {
  const SpeechApi api = Installed();
  ASSERT_NE(api.create_detector, nullptr);
  ::norvalet::testsupport::TempDir dir("tavix-voice");
  ASSERT_TRUE(testing_util::Speak("The weather is fine today.", dir / "a.wav"));
  ASSERT_TRUE(testing_util::Speak("Please send me the report tomorrow.", dir / "b.wav"));
  std::vector<float> first, second;
  ASSERT_EQ(DecodeAudio((dir / "a.wav").string(), first), VoiceStatus::kOk);
  ASSERT_EQ(DecodeAudio((dir / "b.wav").string(), second), VoiceStatus::kOk);
  // Half a second before, a pause of a second and a half between, half a second after.
  std::vector<float> samples(kSampleRate / 2);
  samples.insert(samples.end(), first.begin(), first.end());
  // resize appends zeros, which are silence. Multiplying before dividing keeps the half second,
  // since 3 / 2 alone is 1 in integers.
  samples.resize(samples.size() + kSampleRate * 3 / 2);
  samples.insert(samples.end(), second.begin(), second.end());
  samples.resize(samples.size() + kSampleRate / 2);

  FakeSpeech fake;
  std::string out;
  ASSERT_EQ(Transcribe(fake.WithFakeRecogniser(api), samples, out, InstalledDetector()),
            VoiceStatus::kOk);
  const size_t segments = fake.segment_sizes.size();
  // A lower bound, because the detector may also cut at a pause inside a sentence.
  EXPECT_GE(segments, 2u);
  // The fake gives each segment a non-empty text, so the newlines number one less than the
  // segments: two give "segment 0", a newline and "segment 1".
  EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) + 1, segments) << out;
  // Every segment holds speech of some length, and none more than both sentences.
  for (const int n : fake.segment_sizes) {
    // A tenth of a second, below the 0.15 s minimum speech length set in DetectorConfig.
    EXPECT_GT(n, kSampleRate / 10);
    EXPECT_LT(static_cast<size_t>(n), first.size() + second.size());
  }
  EXPECT_EQ(fake.live_objects, 0);
}

TEST(SpeechLibrary, SilenceHasNoSegment) {
  const SpeechApi api = Installed();
  ASSERT_NE(api.create_detector, nullptr);
  FakeSpeech fake;
  std::string out;
  // Finding no speech is a success with empty text, not a failure, and the flush at the end must
  // not produce a segment either.
  ASSERT_EQ(Transcribe(fake.WithFakeRecogniser(api), std::vector<float>(3 * kSampleRate), out,
                       InstalledDetector()),
            VoiceStatus::kOk);
  EXPECT_TRUE(fake.segment_sizes.empty());
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace tavix::voice
