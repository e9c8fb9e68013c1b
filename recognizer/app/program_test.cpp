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

#include "recognizer/app/image_request.h"

extern char** environ;

namespace tavix::app {
namespace {

namespace fs = std::filesystem;

// A 24-bit BMP header claiming w x h, with `pixels` after it.
std::string Bmp24(int32_t w, int32_t h, const std::string& pixels) {
  std::string b(54, '\0');
  b[0] = 'B', b[1] = 'M', b[10] = 54, b[14] = 40, b[26] = 1, b[28] = 24;
  for (int i = 0; i < 4; ++i) b[18 + i] = static_cast<char>((w >> (8 * i)) & 0xFF);
  for (int i = 0; i < 4; ++i) b[22 + i] = static_cast<char>((h >> (8 * i)) & 0xFF);
  return b + pixels;
}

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
  EXPECT_EQ(AbsoluteAgainst("/home/u", "../b/a.png"), "/home/u/../b/a.png");
}

TEST(Program, OwnExecutableIsThisTest) {
  std::optional<std::string> self = OwnExecutablePath();
  ASSERT_TRUE(self);
  EXPECT_EQ(fs::path(*self).filename(), "tavix_app_test");
}

// A private folder removed at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tavix-app-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct ChildRun {
  int code = -1;
  std::string out;
};

// Runs the program with its standard output on a pipe read to end of file before the wait.
// With `close_reader` the pipe's reading end is closed before the child starts.
ChildRun RunChild(const fs::path& program, const std::vector<std::string>& args,
                  const fs::path& cwd, bool close_reader = false) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  if (close_reader) close(fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> argv_text = {program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  ChildRun run;
  EXPECT_EQ(rc, 0) << "cannot start " << program;
  if (!close_reader) {
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      run.out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
  }
  int status = 0;
  if (rc == 0 && waitpid(pid, &status, 0) == pid) {
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return run;
}

// A copy of the stand-in program in a temporary folder, with or without its model folder.
class ProgramProcess : public ::testing::Test {
 protected:
  fs::path Install(bool with_models) {
    fs::path bin = folder_.path() / (with_models ? "with" : "without");
    fs::create_directories(bin);
    if (with_models) fs::create_directories(bin / "data" / "recognition");
    fs::copy_file(TAVIX_PROGRAM_TEST_CHILD, bin / "norvalet-recognition");
    return bin / "norvalet-recognition";
  }
  TempFolder folder_;
};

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
  EXPECT_EQ(RunChild(program, {"--play-voice", "code-0"}, folder_.path()).code, kExitOk);
}

TEST_F(ProgramProcess, OutputAndExitCodes) {
  const fs::path program = Install(true);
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
  EXPECT_EQ(RunChild(program, {"--image", "big-100000"}, folder_.path(), true).code, kExitFailed);
}

TEST(Program, WriteAllFailsOnAClosedPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  std::signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(WriteAll(fds[1], "x"));
  EXPECT_TRUE(WriteAll(fds[1], ""));  // nothing to write is not a failure
  close(fds[1]);
}

TEST(ImageRequest, DecodeOutcomesBecomeExitCodes) {
  TempFolder folder;
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(folder.path() / name, std::ios::binary) << bytes;
    return (folder.path() / name).string();
  };
  // BMP headers alone: the size verdict needs no pixels.
  auto bmp = [](int32_t w, int32_t h) { return Bmp24(w, h, ""); };

  std::string one = Bmp24(1, 1, std::string("\x10\x20\x30\0", 4));
  int calls = 0;
  ImageRecognizer fake = [&](const DecodedImage& image, bool layout, std::string& out) {
    ++calls;
    out = layout ? "layout" : "plain";
    EXPECT_EQ(image.width, 1u);
    EXPECT_EQ(image.rgb, (std::vector<uint8_t>{0x30, 0x20, 0x10}));
    const char* threads = getenv("DIRUV_BENCH_THREADS");
    EXPECT_STREQ(threads, "2");
    return 0;
  };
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
  EXPECT_EQ(calls, 1);
  std::string out;
  EXPECT_EQ(RunImageRequest(cases[0].path, false, fake, out), kExitOk);
  EXPECT_EQ(out, "plain");
}

}  // namespace
}  // namespace tavix::app

namespace tavix::app {
namespace {

// The real program on the installed models.
class RecognitionProgram : public ::testing::Test {
 protected:
  static fs::path Program() { return TAVIX_RECOGNITION_PROGRAM; }
  static std::string Page() {
    return std::string(NORVALET_SOURCE_DIR) + "/testing/ort-reference/text_320x480.png";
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
  EXPECT_EQ(plain.out, "Norvalettext2026\n识别文字测试\nThe quick brown fox\n0123456789ABCDEFG")
      << "read: " << plain.out;
  ChildRun layout = RunChild(Program(), {"--image-layout", Page()}, folder_.path());
  EXPECT_EQ(layout.code, kExitOk);
  EXPECT_EQ(
      layout.out.rfind("{\"width\":480,\"height\":320,\"lines\":[{\"text\":\"Norvalettext2026\","
                       "\"points\":[[",
                       0),
      0u)
      << layout.out;
  EXPECT_EQ(layout.out.substr(layout.out.size() - 5), "]]}]}");
}

TEST_F(RecognitionProgram, SmallBadAndHugeImages) {
  const std::string one = Write("one.bmp", Bmp24(1, 1, std::string("\x10\x20\x30\0", 4)));
  ChildRun tiny = RunChild(Program(), {"--image-layout", one}, folder_.path());
  EXPECT_EQ(tiny.code, kExitOk);
  EXPECT_EQ(tiny.out, "{\"width\":1,\"height\":1,\"lines\":[]}");
  ChildRun tiny_plain = RunChild(Program(), {"--image", one}, folder_.path());
  EXPECT_EQ(tiny_plain.code, kExitOk);
  EXPECT_EQ(tiny_plain.out, "");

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
  fs::copy_file(Program(), bin / "norvalet-recognition");
  const fs::path models = Program().parent_path() / "data" / "recognition";
  fs::create_symlink(models / "ocr-det.onnx", data / "ocr-det.onnx");
  fs::create_symlink(models / "ocr-rec.onnx", data / "ocr-rec.onnx");
  ChildRun run = RunChild(bin / "norvalet-recognition", {"--image", Page()}, folder_.path());
  EXPECT_EQ(run.code, kExitMissingComponent);
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace tavix::app
