// norvalet-core: the headless core service. The user interface starts it without arguments and
// talks to it over standard input and output; standard error carries its log.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/cmd/core_flags.h"
#include "core/endpoint/deployment.h"
#include "core/paths/paths.h"
#include "core/rpc/startup.h"
#include "core/update/helper.h"
#include "core/winver/winver.h"

namespace {

using norvalet::Error;
using norvalet::cmd::CoreFlags;
using norvalet::cmd::ParsedFlags;

// The update helper's own log: the given file, opened for appending and created owner-only, or
// nothing at all when there is none or it cannot be opened.
int RunUpdateHelper(const CoreFlags& flags) {
  int log_fd = -1;
  if (!flags.log.empty()) {
    log_fd = ::open(flags.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  norvalet::log::SetDebug(false);
  norvalet::log::SetSink([log_fd](std::string_view line) {
    if (log_fd < 0) return;
    std::string record(line);
    record += '\n';
    std::string_view rest = record;
    while (!rest.empty()) {
      const ssize_t n = ::write(log_fd, rest.data(), rest.size());
      if (n <= 0) return;
      rest.remove_prefix(static_cast<size_t>(n));
    }
  });
  norvalet::update::HelperOptions options;
  options.staging = flags.staging;
  options.target = flags.target;
  options.wait_pid = flags.wait_pid;
  options.build = flags.build;
  int code = 0;
  if (norvalet::Status st = norvalet::update::RunHelper(options); !st) {
    norvalet::log::Error("更新失败", {{"err", st.error()}});
    code = 1;
  }
  norvalet::log::SetSink({});
  if (log_fd >= 0) ::close(log_fd);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // A user interface that has gone away makes our writes fail; it must not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  const std::string program = argc > 0 ? argv[0] : "norvalet-core";
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParsedFlags parsed = norvalet::cmd::ParseCoreFlags(args);
  switch (parsed.outcome) {
    case ParsedFlags::Outcome::kHelp:
      std::cerr << norvalet::cmd::CoreUsage(program);
      return 0;
    case ParsedFlags::Outcome::kError:
      std::cerr << parsed.message << "\n" << norvalet::cmd::CoreUsage(program);
      return 2;
    case ParsedFlags::Outcome::kRun:
      break;
  }
  const CoreFlags& flags = parsed.flags;
  if (flags.apply_update) return RunUpdateHelper(flags);
  if (flags.version) {
    std::cout << norvalet::rpc::kCoreVersion << "\n" << std::flush;
    return 0;
  }

  norvalet::log::SetDebug(flags.debug);
  if (auto gate = norvalet::winver::Check(); !gate) {
    std::cerr << gate.error().Text() << "\n";
    return 2;
  }

  norvalet::rpc::RunOptions options;
  options.env = norvalet::paths::ProcessEnvironment();
  options.server_url = norvalet::endpoint::ConfiguredServerURL();
  if (norvalet::Status st = norvalet::rpc::Run(options); !st) {
    norvalet::log::Error("核心退出", {{"err", st.error()}});
    return 1;
  }
  return 0;
}
