// The programs a quit road puts in the place of the window's own, chosen by the name it runs as:
//
//   norvalet-recognition  takes the request and never answers, as a recognition program that is
//                         busy does; it writes its process id to the file named by
//                         NORVALET_ROAD_STAND_IN_PIDS first, so the road can see it gone.
//   norvalet-core         runs the real core (NORVALET_ROAD_REAL_CORE) behind itself and passes
//                         every line both ways, but answers "update.check" itself with a release
//                         to offer, and takes "update.download" with one progress event and no
//                         answer, as a download that is under way does.
//
// The relay ends as the core would: at the end of its input it ends the real core's, and it
// exits once the real core has; a SIGTERM is passed on.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/support/lines.h"

namespace {

pid_t g_core = -1;

void passTerm(int) {
  if (g_core > 0) ::kill(g_core, SIGTERM);
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Hands each whole line read from fd to take (without its line feed); returns at the end.
template <typename Take>
void eachLine(int fd, Take take) {
  norvalet::testsupport::FdLines lines(fd);
  for (std::vector<std::string> got; !(got = lines.Read(1)).empty();) {
    for (const std::string& line : got) take(std::string_view(line));
  }
}

int busyRecognition() {
  if (const char* pids = std::getenv("NORVALET_ROAD_STAND_IN_PIDS")) {
    if (FILE* file = std::fopen(pids, "a")) {
      std::fprintf(file, "%d\n", static_cast<int>(::getpid()));
      std::fclose(file);
    }
  }
  for (;;) ::pause();
}

int relayCore(char** argv) {
  const char* real = std::getenv("NORVALET_ROAD_REAL_CORE");
  if (!real) return 2;
  int toCore[2];
  int fromCore[2];
  if (::pipe2(toCore, O_CLOEXEC) != 0 || ::pipe2(fromCore, O_CLOEXEC) != 0) return 2;
  g_core = ::fork();
  if (g_core < 0) return 2;
  if (g_core == 0) {
    ::dup2(toCore[0], 0);
    ::dup2(fromCore[1], 1);
    argv[0] = const_cast<char*>(real);
    ::execv(real, argv);
    ::_exit(127);
  }
  ::close(toCore[0]);
  ::close(fromCore[1]);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGTERM, passTerm);

  std::mutex out;
  const auto send = [&](std::string line) {
    line += '\n';
    std::lock_guard lock(out);
    writeAll(1, line);
  };
  std::thread answers([&] {
    eachLine(fromCore[0], [&](std::string_view line) { send(std::string(line)); });
    int status = 0;
    while (::waitpid(g_core, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  });
  eachLine(0, [&](std::string_view line) {
    const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    const std::string method =
        request.is_object() ? request.value("m", std::string()) : std::string();
    if (method == "update.check") {
      send(nlohmann::json{{"t", "res"},
                          {"id", request["id"]},
                          {"ok", true},
                          {"p",
                           {{"available", true},
                            {"mandatory", false},
                            {"version", "0.02.03"},
                            {"build", 20},
                            {"size", 48'500'000},
                            {"notes", "会话列表滚动更顺滑；\n修复了若干已知问题。"}}}}
               .dump());
    } else if (method == "update.download") {
      send(nlohmann::json{{"t", "evt"},
                          {"n", "update.progress"},
                          {"p", {{"state", "downloading"},
                                 {"received", 17'960'000},
                                 {"total", 48'500'000}}}}
               .dump());
    } else {
      std::string whole(line);
      whole += '\n';
      writeAll(toCore[1], whole);
    }
  });
  ::close(toCore[1]);
  answers.join();
  return 0;
}

}  // namespace

int main(int, char** argv) {
  const char* slash = std::strrchr(argv[0], '/');
  const std::string_view name = slash ? slash + 1 : argv[0];
  if (name == "norvalet-recognition") return busyRecognition();
  if (name == "norvalet-core") return relayCore(argv);
  std::fprintf(stderr, "road stand-in: run as norvalet-recognition or norvalet-core\n");
  return 2;
}
