/*
 * Exercises the program's entry on two levels. Switch matching, path handling and writing are
 * called directly, while the argument, folder and exit-code steps run in a child process, because
 * they depend on the executable's own location and on the working folder. The child's requests
 * answer from the name of their input, so a row's file name picks both output and exit code. The
 * last test feeds the image request files of different quality and an injected recognizer, to see
 * which exit code each decode outcome becomes.
 */
#include "recognizer/app/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recognizer/app/child_process_test_util.h"
#include "recognizer/app/image_request.h"
#include "testing/support/tree_paths.h"

namespace tavix::app {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The near misses rule out looser matching: "--imag" would pass a prefix test, and "--image " one
// that trims.
TEST(Program, SwitchesMatchWholeAndCaseSensitive) {
  struct Case {
    const char* text;
    std::optional<Mode> want;
  } cases[] = {{"--image", Mode::kImage},   {"--image-layout", Mode::kImageLayout},
               {"--voice", Mode::kVoice},   {"--play-voice", Mode::kPlayVoice},
               {"--IMAGE", std::nullopt},   {"-image", std::nullopt},
               {"--image=x", std::nullopt}, {"--image ", std::nullopt},
               {"", std::nullopt},          {"--imag", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(ParseSwitch(c.text), c.want) << c.text;
}

TEST(Program, PathTables) {
  // For "/opt//app//prog" the cut takes "prog" and then both slashes before it, leaving
  // "/opt//app" with its inner double slash intact. "//prog" would be left with nothing, so it
  // becomes the root, while a bare "prog" has no folder and gives an empty string.
  struct Parent {
    const char* path;
    const char* want;
  } parents[] = {{"/opt/app/norvalet-recognition", "/opt/app"},
                 {"/opt//app//prog", "/opt//app"},
                 {"/prog", "/"},
                 {"//prog", "/"},
                 {"/", "/"},
                 {"relative/prog", "relative"},
                 {"prog", ""}};
  for (const Parent& c : parents) EXPECT_EQ(ParentFolder(c.path), c.want) << c.path;
  EXPECT_EQ(AbsoluteAgainst("/home/u", "a.png"), "/home/u/a.png");
  EXPECT_EQ(AbsoluteAgainst("/", "a.png"), "/a.png");
  EXPECT_EQ(AbsoluteAgainst("/home/u", "/tmp/a.png"), "/tmp/a.png");
  // The join is purely textual: ".." stays in the path, and no file has to exist.
  EXPECT_EQ(AbsoluteAgainst("/home/u", "../b/a.png"), "/home/u/../b/a.png");
}

TEST(Program, OwnExecutableIsThisTest) {
  std::optional<std::string> self = OwnExecutablePath();
  ASSERT_TRUE(self);
  // Tied to the name of the test executable; renaming that build target means changing this
  // string.
  EXPECT_EQ(fs::path(*self).filename(), "tavix_app_test");
}

// A copy of the stand-in program in a temporary folder, with or without its model folder.
class ProgramProcess : public ::testing::Test {
 protected:
  // The program looks for its models beside its own executable, so each variant gets a real copy
  // in a folder of its own. Calling this twice with the same flag in one test throws, since
  // copy_file refuses an existing target.
  fs::path Install(bool with_models) {
    fs::path bin = folder_.path() / (with_models ? "with" : "without");
    fs::create_directories(bin);
    if (with_models) fs::create_directories(bin / "data" / "recognition");
    fs::copy_file(TAVIX_PROGRAM_TEST_CHILD, bin / "norvalet-recognition");
    return bin / "norvalet-recognition";
  }
  TempFolder folder_;
};

// The model folder is installed, so it cannot be the cause of a failure here. The last row shows
// that the switch is judged before the input file is looked at: 2, not 4.
TEST_F(ProgramProcess, ArgumentTableGivesTwoAndNoOutput) {
  const fs::path program = Install(true);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--image"},
      {"--image", "a.png", "extra"},
      {"--IMAGE", "a.png"},
      {"-image", "a.png"},
      {"--image=x", "a.png"},
      {"--unknown", "/does/not/exist.png"},
  };
  for (const auto& args : cases) {
    ChildRun run = RunChild(program, args, folder_.path());
    EXPECT_EQ(run.code, kExitUsage) << ::testing::PrintToString(args);
    EXPECT_EQ(run.out, "") << ::testing::PrintToString(args);
  }
}

TEST_F(ProgramProcess, RelativeInputResolvesAgainstTheCallerAndTheModelFolderIsEntered) {
  const fs::path program = Install(true);
  const fs::path caller = folder_.path() / "caller";
  fs::create_directories(caller);
  ChildRun run = RunChild(program, {"--image", "pic.png"}, caller);
  EXPECT_EQ(run.code, kExitOk);
  // getcwd reports a path free of symbolic links, so the expected folders are made canonical
  // before comparing. The child answers after it has entered the model folder, yet "pic.png" must
  // still come back under the caller's folder.
  const fs::path models = fs::canonical(program.parent_path() / "data" / "recognition");
  EXPECT_EQ(run.out, (fs::canonical(caller) / "pic.png").string() + "\n" + models.string());
}

TEST_F(ProgramProcess, MissingModelFolderGivesThreeExceptForPlayback) {
  const fs::path program = Install(false);
  for (const char* mode : {"--image", "--image-layout", "--voice"}) {
    ChildRun run = RunChild(program, {mode, "pic.png"}, folder_.path());
    EXPECT_EQ(run.code, kExitMissingComponent) << mode;
    EXPECT_EQ(run.out, "") << mode;
  }
  // "code-0" makes the request itself return 0, so this run got past the folder step that stopped
  // the other three.
  EXPECT_EQ(RunChild(program, {"--play-voice", "code-0"}, folder_.path()).code, kExitOk);
}

TEST_F(ProgramProcess, OutputAndExitCodes) {
  const fs::path program = Install(true);
  // 300,000 bytes need at least five pieces of 65,536. As 65,536 is not a multiple of 26, a lost
  // or repeated piece would shift the letters and show up in the byte check.
  ChildRun big = RunChild(program, {"--image", "big-300000"}, folder_.path());
  EXPECT_EQ(big.code, kExitOk);
  ASSERT_EQ(big.out.size(), 300000u);
  for (size_t i = 0; i < big.out.size(); ++i) {
    ASSERT_EQ(big.out[i], static_cast<char>('a' + i % 26)) << i;
  }
  ChildRun empty = RunChild(program, {"--image", "big-0"}, folder_.path());
  EXPECT_EQ(empty.code, kExitOk);
  EXPECT_EQ(empty.out, "");
  for (int code : {3, 4, 5, 6, 7}) {
    ChildRun run = RunChild(program, {"--image", "code-" + std::to_string(code)}, folder_.path());
    EXPECT_EQ(run.code, code);
    EXPECT_EQ(run.out, "");
  }
  // For this name the request returns 0, so the 6 has to come from writing the output.
  EXPECT_EQ(RunChild(program, {"--image", "big-100000"}, folder_.path(), true).code, kExitFailed);
}

TEST(Program, WriteAllFailsOnAClosedPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  // With the default action the signal would end the test process; ignored, the write returns an
  // error instead. The setting lasts for the rest of the process.
  std::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(WriteAll(fds[1], "x"));
  EXPECT_TRUE(WriteAll(fds[1], ""));  // nothing to write is not a failure
  close(fds[1]);
}

TEST(ImageRequest, DecodeOutcomesBecomeExitCodes) {
  TempFolder folder;
  // The temporary stream is destroyed at the end of its statement, so the file is flushed and
  // closed before its path is handed out.
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(folder.path() / name, std::ios::binary) << bytes;
    return (folder.path() / name).string();
  };
  // BMP headers alone: the size verdict needs no pixels.
  auto bmp = [](int32_t w, int32_t h) { return Bmp24(w, h, ""); };

  // BMP stores blue, green, red, so 10 20 30 must reach the recognizer as 30 20 10. The fourth
  // byte pads the row to a multiple of four, and the explicit length keeps that zero byte in the
  // string.
  std::string one = Bmp24(1, 1, std::string("\x10\x20\x30\0", 4));
  int calls = 0;
  ImageRecognizer fake = [&](const DecodedImage& image, bool layout, std::string& out) {
    ++calls;
    out = layout ? "layout" : "plain";
    EXPECT_EQ(image.width, 1u);
    EXPECT_EQ(image.rgb, (std::vector<uint8_t>{0x30, 0x20, 0x10}));
    // Checked inside the recognizer because the value has to be in place by the time recognition
    // starts.
    const char* threads = getenv("DIRUV_BENCH_THREADS");
    EXPECT_STREQ(threads, "2");
    return 0;
  };
  // The two oversized rows differ in kind: 20001 by 100 is about 2 million pixels with one long
  // side, 7000 by 7000 is 49 million with shorter sides.
  struct Case {
    std::string path;
    int want;
  } cases[] = {
      {write("one.bmp", one), kExitOk},
      {write("wide.bmp", bmp(20001, 100)), kExitTooLarge},
      {write("square.bmp", bmp(7000, 7000)), kExitTooLarge},
      {write("text.png", "not an image"), kExitUnreadableInput},
      {(folder.path() / "absent.png").string(), kExitUnreadableInput},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(RunImageRequest(c.path, true, fake, out), c.want) << c.path;
  }
  // Only the decodable row may reach the recognizer; the refused ones end before it.
  EXPECT_EQ(calls, 1);
  std::string out;
  EXPECT_EQ(RunImageRequest(cases[0].path, false, fake, out), kExitOk);
  EXPECT_EQ(out, "plain");
}

}  // namespace
}  // namespace tavix::app
