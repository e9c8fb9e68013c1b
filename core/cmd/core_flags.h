// The command line of norvalet-core. Flags take one or two dashes; a value follows as
// "-name=value" or as the next argument, except for switches, which take only "=value"
// ("-debug=false"). Parsing stops at "--" or at the first argument that is not a flag.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace norvalet::cmd {

struct CoreFlags {
  bool debug = false;
  bool version = false;
  bool apply_update = false;
  std::string staging;
  std::string target;
  int64_t wait_pid = 0;
  int64_t build = 0;
  std::string log;
};

struct ParsedFlags {
  enum class Outcome {
    kRun,
    kHelp,   // -h or -help: print the usage and exit 0
    kError,  // print message and the usage and exit 2
  };
  Outcome outcome = Outcome::kRun;
  CoreFlags flags;
  std::string message;
};

// args without the program name.
ParsedFlags ParseCoreFlags(std::span<const std::string> args);

// Every flag with its help text, one block per flag, in name order.
std::string CoreUsage(std::string_view program);

}  // namespace norvalet::cmd
