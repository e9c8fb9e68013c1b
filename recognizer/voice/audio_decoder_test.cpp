/*
 * Checks the decoder from raw PCM bytes up to whole files: sample conversion, the length and rate
 * limits, memory use, refusal of inputs that point elsewhere, and the accepted containers. Each
 * fixture test writes its inputs into its own temporary folder, either as hand-built bytes or by
 * running FFmpeg. Results are judged by status, by sample count and, for tones, by the rate of
 * zero crossings, since lossy codecs do not return exact samples.
 */
#include "recognizer/voice/audio_decoder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "recognizer/voice/voice_test_util.h"
#include "testing/support/temp_dir.h"
#include "testing/support/tree_paths.h"

namespace tavix::voice {
namespace {

using namespace testing_util;

TEST(AppendPcm16, TakesWholeEvenBuffersWithinTheLimit) {
  std::vector<float> samples;
  // Little-endian pairs: 00 80 is 0x8000, or -32768, and gives -1.0; ff 7f is 32767; ff ff is -1.
  const uint8_t bytes[] = {0x00, 0x80, 0xff, 0x7f, 0x00, 0x00, 0xff, 0xff};
  ASSERT_EQ(AppendPcm16(bytes, samples), VoiceStatus::kOk);
  EXPECT_EQ(samples, (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.0f, -1.0f / 32768.0f}));

  // An odd buffer and one that would pass the limit are refused whole.
  EXPECT_EQ(AppendPcm16(std::span(bytes, 3), samples), VoiceStatus::kTooLarge);
  EXPECT_EQ(samples.size(), 4u);
  // Leaves room for one sample. Four bytes hold two, so neither is appended; two bytes then fill
  // the vector exactly to the limit.
  std::vector<float> nearly_full(kMaxSamples - 1);
  EXPECT_EQ(AppendPcm16(std::span(bytes, 4), nearly_full), VoiceStatus::kTooLarge);
  EXPECT_EQ(nearly_full.size(), kMaxSamples - 1);
  EXPECT_EQ(AppendPcm16(std::span(bytes, 2), nearly_full), VoiceStatus::kOk);
  EXPECT_EQ(nearly_full.size(), kMaxSamples);
}

class AudioDecoder : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  // Writes a ramp of small values and returns the path, so a call can sit inside DecodeAudio's
  // arguments. A count of 0 gives a file with no samples.
  std::string WriteWav(const char* name, int rate, int channels, size_t count) {
    std::vector<int16_t> samples(count);
    // Values run from -1000 to 999. The subtraction is done in size_t and wraps for remainders
    // below 1000; the cast to 16 bits brings back the negative value, such as -963 for i = 1.
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    WriteBytes(Path(name), Wav16(rate, channels, samples));
    return Path(name);
  }
  ::norvalet::testsupport::TempDir dir_{"tavix-voice"};
};

// Zero crossings per second of the middle second: twice the frequency of a clean tone.
double CrossingsPerSecond(const std::vector<float>& samples) {
  // Needs at least one second of samples, or this unsigned subtraction wraps. The middle is used
  // because encoder padding and fades sit at the ends.
  const size_t begin = samples.size() / 2 - kSampleRate / 2;
  int crossings = 0;
  for (size_t i = begin + 1; i < begin + kSampleRate; ++i) {
    // Zero counts as positive, so a sample that lands on zero does not add a crossing of its own.
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  return crossings;
}

TEST_F(AudioDecoder, SixHundredSecondsPassAndOneSampleMoreIsTooLarge) {
  std::vector<float> samples;
  EXPECT_EQ(DecodeAudio(WriteWav("full.wav", kSampleRate, 1, kMaxSamples), samples),
            VoiceStatus::kOk);
  EXPECT_EQ(samples.size(), kMaxSamples);
  // Input already at 16 kHz mono 16-bit must come through unscaled: sample 1 of the ramp is 37 -
  // 1000.
  EXPECT_FLOAT_EQ(samples[1], (37 - 1000) / 32768.0f);
  // The vector still holds the full decode from above, so the emptiness check below also shows
  // that a failure discards earlier contents.
  EXPECT_EQ(DecodeAudio(WriteWav("over.wav", kSampleRate, 1, kMaxSamples + 1), samples),
            VoiceStatus::kTooLarge);
  EXPECT_TRUE(samples.empty());
}

TEST_F(AudioDecoder, NothingToDecodeIsUnreadable) {
  WriteBytes(Path("text.m4a"), "this is not audio at all, only a line of text\n");
  WriteBytes(Path("empty.mp3"), "");
  // The explicit length of 16 keeps the bytes after the first NUL; without it the string would end
  // after the 8-byte PNG signature.
  WriteBytes(Path("image.wav"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  const std::string cases[] = {
      WriteWav("silent-zero.wav", kSampleRate, 1, 0),
      Path("text.m4a"),
      Path("empty.mp3"),
      Path("image.wav"),
      Path("missing.wav"),
      dir_.string(),
  };
  // A header without samples, foreign content, an empty file, a missing file and a folder all
  // report the same status.
  for (const std::string& path : cases) {
    std::vector<float> samples;
    EXPECT_EQ(DecodeAudio(path, samples), VoiceStatus::kUnreadable) << path;
  }
}

TEST_F(AudioDecoder, SampleRatesOutsideTheUsualRangeAreUnreadable) {
  // Both limits are inclusive: 1000 and 768000 pass, while 999 and 768001 fail.
  const std::pair<int, VoiceStatus> cases[] = {
      {8000, VoiceStatus::kOk},
      {384000, VoiceStatus::kOk},
      {1000, VoiceStatus::kOk},
      {768000, VoiceStatus::kOk},
      {999, VoiceStatus::kUnreadable},
      {768001, VoiceStatus::kUnreadable},
      {1885405184, VoiceStatus::kUnreadable},
  };
  for (const auto& [rate, expected] : cases) {
    std::vector<float> samples;
    // 4000 samples stay within bounds at either limit: 1000 Hz stretches them to about 64,000
    // output samples, and 768000 Hz leaves about 83.
    EXPECT_EQ(DecodeAudio(WriteWav("rate.wav", rate, 1, 4000), samples), expected) << rate;
  }
}

// A 474-byte WAV whose tag list claims 1.6 GB: FFmpeg sizes its tag buffers from that claim.
TEST_F(AudioDecoder, LengthFieldsOfTheFileDoNotDecideHowMuchMemoryIsTaken) {
  const std::string path = ::norvalet::testsupport::SourceDir() +
                           "/recognizer/voice/testdata/decoder_corpus/wav-huge-tag-list";
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  std::vector<float> samples;
  EXPECT_EQ(DecodeAudio(path, samples), VoiceStatus::kUnreadable);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // The peak is the process's: it grows by what this decode took beyond earlier peaks.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes";
}

TEST_F(AudioDecoder, StereoM4aAt44kHzBecomesSixteenKilohertzMono) {
  // A 440 Hz tone on the left, 440 Hz on the right, two seconds.
  ASSERT_TRUE(
      Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
              "-filter_complex", "[0:a]asplit[l][r];[l][r]join=inputs=2:channel_layout=stereo",
              "-c:a", "aac", "-b:a", "128k", Path("stereo.m4a")}));
  std::vector<float> samples;
  // Asserted rather than expected, because CrossingsPerSecond needs a full second of samples.
  ASSERT_EQ(DecodeAudio(Path("stereo.m4a"), samples), VoiceStatus::kOk);
  // Within one AAC frame (1,024 samples at 44.1 kHz) of two seconds at 16 kHz.
  EXPECT_NEAR(static_cast<double>(samples.size()), 2.0 * kSampleRate, 1024.0 * 16000 / 44100);
  // Both channels carry the same tone in phase, so mixing to mono cannot cancel it, and 440 Hz
  // crosses zero 880 times a second. A wrong resampling ratio would shift this figure.
  EXPECT_NEAR(CrossingsPerSecond(samples), 880.0, 4.0);
}

TEST_F(AudioDecoder, VoiceMessageAsTheUserInterfaceRecordsIt) {
  // AAC in MPEG-4, one channel at 48 kHz, 96 kbit/s.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=1.5",
                      "-ac", "1", "-c:a", "aac", "-b:a", "96k", Path("voice.m4a")}));
  std::vector<float> samples;
  ASSERT_EQ(DecodeAudio(Path("voice.m4a"), samples), VoiceStatus::kOk);
  // The tolerance is one 1,024-sample AAC frame at 48 kHz, about 341 samples around the expected
  // 24,000.
  EXPECT_NEAR(static_cast<double>(samples.size()), 1.5 * kSampleRate, 1024.0 * 16000 / 48000);
  EXPECT_NEAR(CrossingsPerSecond(samples), 600.0, 4.0);
}

TEST_F(AudioDecoder, InputsThatNameOtherResourcesAreRefused) {
  // Each names a real, readable file beside it or a network peer; none may be followed.
  // (FFmpeg's playlist reader itself takes only segments of media extensions, hence the .aac.)
  WriteWav("inner.wav", kSampleRate, 1, kSampleRate);
  ASSERT_TRUE(Ffmpeg({"-i", Path("inner.wav"), Path("inner.aac")}));
  std::vector<float> samples;
  // Shows that both targets decode when opened directly, so the refusals below cannot be blamed on
  // a broken target.
  ASSERT_EQ(DecodeAudio(Path("inner.wav"), samples), VoiceStatus::kOk);
  ASSERT_EQ(DecodeAudio(Path("inner.aac"), samples), VoiceStatus::kOk);
  // Two playlists, a concatenation script and a session description, all named .m4a. The file
  // entries are relative and would resolve to the inner files in the same folder.
  const std::pair<const char*, std::string> cases[] = {
      {"playlist.m4a",
       "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\ninner.aac\n"
       "#EXT-X-ENDLIST\n"},
      {"plain-list.m4a", "#EXTM3U\n#EXTINF:1,inner\ninner.wav\n"},
      {"concat.m4a", "ffconcat version 1.0\nfile 'inner.wav'\n"},
      {"session.m4a",
       "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=voice\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       "m=audio 5004 RTP/AVP 0\r\n"},
  };
  for (const auto& [name, text] : cases) {
    WriteBytes(Path(name), text);
    EXPECT_EQ(DecodeAudio(Path(name), samples), VoiceStatus::kUnreadable) << name;
  }
}

TEST_F(AudioDecoder, ReadsTheAllowedContainers) {
  ASSERT_TRUE(Ffmpeg(
      {"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=22050:duration=1", Path("tone.wav")}));
  // Covers lossy and lossless codecs, and both wrapped and bare streams; .mka is Matroska audio.
  const char* const outputs[] = {"tone.mp3", "tone.ogg", "tone.flac", "tone.mka", "tone.aac"};
  for (const char* name : outputs) {
    ASSERT_TRUE(Ffmpeg({"-i", Path("tone.wav"), Path(name)})) << name;
    std::vector<float> samples;
    EXPECT_EQ(DecodeAudio(Path(name), samples), VoiceStatus::kOk) << name;
    // Encoders may pad the start and end, so one second may differ by 1,200 samples, or 75 ms at
    // 16 kHz.
    EXPECT_NEAR(static_cast<double>(samples.size()), kSampleRate, 1200.0) << name;
  }
}

}  // namespace
}  // namespace tavix::voice
