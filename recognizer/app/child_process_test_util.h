// Test helpers for running a program as a child process: a private temporary folder, a run
// that reads the child's standard output to end of file before waiting, and a BMP header.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace tavix::app::testing_support {

namespace fs = std::filesystem;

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
inline ChildRun RunChild(const fs::path& program, const std::vector<std::string>& args,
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

// A 24-bit BMP header claiming w x h, with `pixels` after it.
inline std::string Bmp24(int32_t w, int32_t h, const std::string& pixels) {
  std::string b(54, '\0');
  b[0] = 'B', b[1] = 'M', b[10] = 54, b[14] = 40, b[26] = 1, b[28] = 24;
  for (int i = 0; i < 4; ++i) b[18 + i] = static_cast<char>((w >> (8 * i)) & 0xFF);
  for (int i = 0; i < 4; ++i) b[22 + i] = static_cast<char>((h >> (8 * i)) & 0xFF);
  return b + pixels;
}

}  // namespace tavix::app::testing_support
