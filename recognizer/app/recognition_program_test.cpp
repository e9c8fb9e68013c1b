/*
 * Runs the real recognition program as a child process and compares its exit code and standard
 * output. The image tests use the executable where it was built, with the models in the
 * data/recognition folder beside it. The tests for absent parts copy the executable into a
 * temporary folder and recreate only some of its surroundings, which works because the program
 * searches relative to itself. Voice input is synthesized, so those tests check the order of
 * failures and not any transcript.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recognizer/app/child_process_test_util.h"
#include "recognizer/app/program.h"
#include "recognizer/voice/voice_test_util.h"
#include "testing/support/tree_paths.h"

namespace tavix::app {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The real program on the installed models.
class RecognitionProgram : public ::testing::Test {
 protected:
  static fs::path Program() { return TAVIX_RECOGNITION_PROGRAM; }
  // The file name gives height before width: the layout output below reports 480 wide and 320
  // high.
  static std::string Page() {
    return ::norvalet::testsupport::SourceDir() + "/recognizer/testdata/text_320x480.png";
  }
  std::string Write(const char* name, const std::string& bytes) {
    std::ofstream(folder_.path() / name, std::ios::binary) << bytes;
    return (folder_.path() / name).string();
  }
  TempFolder folder_;
};

TEST_F(RecognitionProgram, ReadsThePage) {
  ChildRun plain = RunChild(Program(), {"--image", Page()}, folder_.path());
  EXPECT_EQ(plain.code, kExitOk);
  // Lines are joined by a newline, with none after the last.
  EXPECT_EQ(plain.out, "Norvalet text 2026\n识别文字测试\nThe quick brown fox\n0123456789 ABCDEFG")
      << "read: " << plain.out;
  ChildRun layout = RunChild(Program(), {"--image-layout", Page()}, folder_.path());
  EXPECT_EQ(layout.code, kExitOk);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The
  // coordinates after the prefix are not compared.
  EXPECT_EQ(
      layout.out.rfind("{\"width\":480,\"height\":320,\"lines\":[{\"text\":\"Norvalet text 2026\","
                       "\"points\":[[",
                       0),
      0u)
      << layout.out;
  // The five characters close, in order, the last point, the list of points, the line, the list of
  // lines and the whole object.
  EXPECT_EQ(layout.out.substr(layout.out.size() - 5), "]]}]}");
}

TEST_F(RecognitionProgram, SmallBadAndHugeImages) {
  const std::string one = Write("one.bmp", Bmp24(1, 1, std::string("\x10\x20\x30\0", 4)));
  ChildRun tiny = RunChild(Program(), {"--image-layout", one}, folder_.path());
  EXPECT_EQ(tiny.code, kExitOk);
  // An image without text is a success: layout still writes a complete object with no lines, and
  // plain mode writes nothing.
  EXPECT_EQ(tiny.out, "{\"width\":1,\"height\":1,\"lines\":[]}");
  ChildRun tiny_plain = RunChild(Program(), {"--image", one}, folder_.path());
  EXPECT_EQ(tiny_plain.code, kExitOk);
  EXPECT_EQ(tiny_plain.out, "");

  // The BMP rows carry headers only; with its pixels the 7000 by 7000 file would hold 147,000,000
  // more bytes.
  struct Case {
    std::string path;
    int code;
  } cases[] = {
      {Write("text.png", "not an image at all"), kExitUnreadableInput},
      {Write("wide.bmp", Bmp24(20001, 100, "")), kExitTooLarge},
      {Write("square.bmp", Bmp24(7000, 7000, "")), kExitTooLarge},
  };
  for (const Case& c : cases) {
    ChildRun run = RunChild(Program(), {"--image", c.path}, folder_.path());
    EXPECT_EQ(run.code, c.code) << c.path;
    EXPECT_EQ(run.out, "") << c.path;
  }
}

TEST_F(RecognitionProgram, MissingDictionaryGivesThree) {
  const fs::path bin = folder_.path() / "bin";
  const fs::path data = bin / "data" / "recognition";
  fs::create_directories(data);
  // The executable is copied and not linked, because /proc/self/exe resolves a link to the
  // original, whose folder has all the models. The models themselves can be links, as they are
  // only opened by name. With the folder present and just the dictionary absent, the 3 comes from
  // loading and not from entering the folder.
  fs::copy_file(Program(), bin / "norvalet-recognition");
  const fs::path models = Program().parent_path() / "data" / "recognition";
  fs::create_symlink(models / "ocr-det.onnx", data / "ocr-det.onnx");
  fs::create_symlink(models / "ocr-rec.onnx", data / "ocr-rec.onnx");
  ChildRun run = RunChild(bin / "norvalet-recognition", {"--image", Page()}, folder_.path());
  EXPECT_EQ(run.code, kExitMissingComponent);
  EXPECT_EQ(run.out, "");
}

// One second of mono sawtooth at 16 kHz: it repeats every 40 samples, so 400 Hz, and peaks at 39 *
// 500 = 19,500, within 16 bits. It only has to decode; it contains no speech.
std::string SpeechWav(const fs::path& path) {
  std::vector<int16_t> samples(16000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i % 40) * 500);
  voice::testing_util::WriteBytes(path, voice::testing_util::Wav16(16000, 1, samples));
  return path.string();
}

// No SenseVoice model is installed beside the program, so a readable file gives 3, and an
// unreadable one 4 before any model is looked for.
TEST_F(RecognitionProgram, VoiceWithoutTheSpeechModelsIsAMissingComponent) {
  const struct {
    std::string path;
    int code;
  } cases[] = {
      {SpeechWav(folder_.path() / "speech.wav"), kExitMissingComponent},
      {Write("text.m4a", "not audio"), kExitUnreadableInput},
      {(folder_.path() / "missing.m4a").string(), kExitUnreadableInput},
  };
  for (const auto& c : cases) {
    ChildRun run = RunChild(Program(), {"--voice", c.path}, folder_.path());
    EXPECT_EQ(run.code, c.code) << c.path;
    EXPECT_EQ(run.out, "") << c.path;
  }
}

TEST_F(RecognitionProgram, VoiceWithoutTheSpeechLibraryIsAMissingComponent) {
  const fs::path bin = folder_.path() / "bin";
  // The empty model folder lets the entry step succeed, so the 3 arises later, in the voice
  // request itself.
  fs::create_directories(bin / "data" / "recognition");
  fs::copy_file(Program(), bin / "norvalet-recognition");
  ChildRun run = RunChild(bin / "norvalet-recognition",
                          {"--voice", SpeechWav(folder_.path() / "speech.wav")}, folder_.path());
  EXPECT_EQ(run.code, kExitMissingComponent);
  EXPECT_EQ(run.out, "");
}

// Playback needs no model folder. ALSA is given a configuration without any device, so the
// request reaches the device and fails there with 7 whatever the machine has.
TEST_F(RecognitionProgram, PlayVoiceNeedsNoModelFolder) {
  const fs::path bin = folder_.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(Program(), bin / "norvalet-recognition");
  const std::string no_devices = Write("asound.conf", "");
  // Set in this process so that the child inherits it, and removed at the end so that children of
  // later tests do not.
  ASSERT_EQ(setenv("ALSA_CONFIG_PATH", no_devices.c_str(), 1), 0);
  const std::string speech = SpeechWav(folder_.path() / "speech.wav");
  ChildRun run = RunChild(bin / "norvalet-recognition", {"--play-voice", speech}, folder_.path());
  // A 7 instead of a 3 shows that the request ran although the copy has no data folder beside it.
  EXPECT_EQ(run.code, kExitPlaybackFailed);
  EXPECT_EQ(run.out, "");
  // An empty file stops at decoding with 4, although the device would fail as well.
  ChildRun bad =
      RunChild(bin / "norvalet-recognition", {"--play-voice", Write("x.m4a", "")}, folder_.path());
  EXPECT_EQ(bad.code, kExitUnreadableInput);
  EXPECT_EQ(bad.out, "");
  unsetenv("ALSA_CONFIG_PATH");
}

}  // namespace
}  // namespace tavix::app
