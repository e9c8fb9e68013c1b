// The recognition program's entry: one switch, one input path, one request, one exit code.
//
// Steps, in order: exactly two arguments or 2; the input made absolute against the caller's
// directory (a failing getcwd gives 4); an unknown switch gives 2; the program's own path (else
// 3); the model folder "<program folder>/data/recognition" entered, except for --play-voice
// (else 3); the request runs, an escaping exception gives 6; only a result of 0 writes the text
// to standard output, and a failed write gives 6.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavix::app {

enum class Mode { kImage, kImageLayout, kVoice, kPlayVoice };

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitMissingComponent = 3;
inline constexpr int kExitUnreadableInput = 4;
inline constexpr int kExitTooLarge = 5;
inline constexpr int kExitFailed = 6;
inline constexpr int kExitPlaybackFailed = 7;

// Whole-argument, case-sensitive match of the four switches.
std::optional<Mode> ParseSwitch(std::string_view text);

// `path` as is when absolute, else joined to `cwd`.
std::string AbsoluteAgainst(std::string_view cwd, std::string_view path);

// The path without its last component: the trailing run of non-slashes is cut, then the slashes
// before it; the root "/" stays.
std::string ParentFolder(std::string_view path);

// This process's executable from /proc/self/exe; nullopt on failure or truncation.
std::optional<std::string> OwnExecutablePath();

// Writes all of `data` in pieces of at most 65,536 bytes, retrying interrupted writes. False on
// the first failed or empty write; what was written stays written.
bool WriteAll(int fd, std::string_view data);

// A request fills `out` and returns an exit code; `input` is absolute.
using Request = std::function<int(const std::string& input, std::string& out)>;

struct Requests {
  Request image;
  Request image_layout;
  Request voice;
  Request play_voice;
};

// The program's steps over injected requests; `exe_path` is the program's own path when known.
// args holds the arguments after the program name.
int RunProgram(std::span<const std::string> args, const std::optional<std::string>& exe_path,
               const Requests& requests, int out_fd);

}  // namespace tavix::app
