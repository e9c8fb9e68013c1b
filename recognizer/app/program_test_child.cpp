// A recognition program whose requests are stand-ins, so the entry's steps (arguments, folders,
// exit codes, writing standard output) are tested as a real process without the models.
//
// The image request answers with what its input names: "big-N" writes N bytes, "code-N" exits
// with N, anything else writes the absolute input path and the working folder.
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "recognizer/app/program.h"

namespace {

int Answer(const std::string& input, std::string& out) {
  const std::string name = input.substr(input.find_last_of('/') + 1);
  if (name.rfind("big-", 0) == 0) {
    const size_t n = std::stoul(name.substr(4));
    out.resize(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + i % 26);
    return 0;
  }
  if (name.rfind("code-", 0) == 0) return std::stoi(name.substr(5));
  char cwd[4096];
  out = input + "\n" + (getcwd(cwd, sizeof cwd) ? cwd : "?");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  tavix::app::Requests requests{Answer, Answer, Answer, Answer};
  return tavix::app::RunProgram(args, tavix::app::OwnExecutablePath(), requests, STDOUT_FILENO);
}
