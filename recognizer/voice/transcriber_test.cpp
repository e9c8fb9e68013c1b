#include "recognizer/voice/transcriber.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognizer/voice/fake_speech_test_util.h"

namespace tavix::voice {
namespace {

using testing_util::FakeSpeech;

TEST(Transcriber, FeedsChunksOf512WithAShorterLast) {
  FakeSpeech fake;
  const std::vector<float> samples(2 * 512 + 276);
  std::string out;
  ASSERT_EQ(Transcribe(fake.Api(), samples, out), VoiceStatus::kOk);
  EXPECT_EQ(fake.chunk_sizes, (std::vector<int>{512, 512, 276}));
  EXPECT_EQ(fake.calls.back(), "destroy_recogniser");
  EXPECT_EQ(fake.live_objects, 0);
}

TEST(Transcriber, JoinsNonEmptyTranscriptsBySingleLineFeeds) {
  struct Case {
    std::vector<std::string> texts;
    std::string expected;
  } cases[] = {
      {{"one", "", "two", "three"}, "one\ntwo\nthree"},
      {{"", "first"}, "first"},
      {{"last", ""}, "last"},
      {{"", "", ""}, ""},
      {{"多 words\tkept as they are", "b"}, "多 words\tkept as they are\nb"},
  };
  for (const Case& c : cases) {
    FakeSpeech fake;
    fake.texts = c.texts;
    // Segments become ready after the first chunk and at the flush.
    fake.segments_after_chunk = {{0, static_cast<int>(c.texts.size()) - 1}};
    fake.segments_at_flush = 1;
    std::string out;
    ASSERT_EQ(Transcribe(fake.Api(), std::vector<float>(1000), out), VoiceStatus::kOk);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(fake.segments_taken, static_cast<int>(c.texts.size()));
    EXPECT_EQ(fake.live_objects, 0);
  }
}

TEST(Transcriber, EachSegmentGoesThroughItsObjectsInOrder) {
  FakeSpeech fake;
  fake.segments_after_chunk = {{0, 1}};
  std::string out;
  ASSERT_EQ(Transcribe(fake.Api(), std::vector<float>(512), out), VoiceStatus::kOk);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{
                            "create_recogniser", "create_detector", "detector_accept", "front",
                            "create_stream", "accept_waveform:16000", "decode", "get_result",
                            "destroy_result", "pop", "destroy_stream", "destroy_segment", "flush",
                            "destroy_detector", "destroy_recogniser"}));
  EXPECT_EQ(fake.segment_sizes, std::vector<int>{160});
  EXPECT_EQ(out, "segment 0");
}

TEST(Transcriber, ASegmentStreamOrResultMissingFailsAtOnceWithoutFlush) {
  enum Step { kFront, kStream, kResult };
  for (const Step step : {kFront, kStream, kResult}) {
    FakeSpeech fake;
    // The second segment, made ready after the second of four chunks, fails.
    fake.segments_after_chunk = {{0, 1}, {1, 1}, {2, 1}};
    (step == kFront    ? fake.null_front
     : step == kStream ? fake.null_stream
                       : fake.null_result)
        .insert(1);
    std::string out;
    EXPECT_EQ(Transcribe(fake.Api(), std::vector<float>(4 * 512), out), VoiceStatus::kFailed)
        << step;
    EXPECT_EQ(out, "segment 0") << step;
    EXPECT_EQ(fake.chunk_sizes.size(), 2u) << step;
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "flush"), 0) << step;
    EXPECT_EQ(fake.live_objects, 0) << step;
    EXPECT_EQ(fake.calls.back(), "destroy_recogniser") << step;
  }
}

TEST(Transcriber, MissingModelsAreAMissingComponent) {
  {
    FakeSpeech fake;
    fake.null_recogniser = true;
    std::string out;
    EXPECT_EQ(Transcribe(fake.Api(), std::vector<float>(512), out), VoiceStatus::kMissingComponent);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"create_recogniser"});
  }
  {
    FakeSpeech fake;
    fake.null_detector = true;
    std::string out;
    EXPECT_EQ(Transcribe(fake.Api(), std::vector<float>(512), out), VoiceStatus::kMissingComponent);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"create_recogniser", "create_detector",
                                                    "destroy_recogniser"}));
    EXPECT_EQ(fake.live_objects, 0);
    EXPECT_EQ(fake.detector_model, "silero-vad.onnx");
  }
}

TEST(Transcriber, RecordsCarryTheRequestsSettings) {
  const SpeechModelFiles files;
  const SherpaOnnxOfflineRecognizerConfig r = RecognizerConfig(files);
  EXPECT_EQ(r.feat_config.sample_rate, 16000);
  EXPECT_EQ(r.feat_config.feature_dim, 80);
  EXPECT_STREQ(r.model_config.sense_voice.model, "sensevoice.int8.onnx");
  EXPECT_STREQ(r.model_config.sense_voice.language, "auto");
  EXPECT_EQ(r.model_config.sense_voice.use_itn, 1);
  EXPECT_STREQ(r.model_config.tokens, "sensevoice-tokens.txt");
  EXPECT_EQ(r.model_config.num_threads, 2);
  EXPECT_STREQ(r.model_config.provider, "cpu");
  EXPECT_STREQ(r.decoding_method, "greedy_search");
  EXPECT_EQ(r.model_config.whisper.encoder, nullptr);
  EXPECT_EQ(r.hr.rule_fsts, nullptr);

  const SherpaOnnxVadModelConfig d = DetectorConfig(files);
  EXPECT_STREQ(d.silero_vad.model, "silero-vad.onnx");
  EXPECT_FLOAT_EQ(d.silero_vad.threshold, 0.5f);
  EXPECT_FLOAT_EQ(d.silero_vad.min_silence_duration, 0.4f);
  EXPECT_FLOAT_EQ(d.silero_vad.min_speech_duration, 0.15f);
  EXPECT_EQ(d.silero_vad.window_size, 512);
  EXPECT_FLOAT_EQ(d.silero_vad.max_speech_duration, 25.0f);
  EXPECT_EQ(d.sample_rate, 16000);
  EXPECT_EQ(d.num_threads, 1);
  EXPECT_STREQ(d.provider, "cpu");
  EXPECT_EQ(d.ten_vad.model, nullptr);
}

}  // namespace
}  // namespace tavix::voice
