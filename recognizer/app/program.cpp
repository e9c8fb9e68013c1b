/*
 * Carries one command line through to an exit code: the arguments are checked, the input path
 * resolved, the working folder changed, and the request chosen by the switch is run. Its text is
 * collected in a string and written only on success, so a failed request puts nothing on the
 * descriptor.
 */
#include "recognizer/app/program.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tavix::app {

std::optional<Mode> ParseSwitch(std::string_view text) {
  if (text == "--image") return Mode::kImage;
  if (text == "--image-layout") return Mode::kImageLayout;
  if (text == "--voice") return Mode::kVoice;
  if (text == "--play-voice") return Mode::kPlayVoice;
  return std::nullopt;
}

std::string AbsoluteAgainst(std::string_view cwd, std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string out(cwd);
  if (out.empty() || out.back() != '/') out += '/';
  out += path;
  return out;
}

std::string ParentFolder(std::string_view path) {
  // Keeps the leading slash from being stripped: "/usr/bin/x" gives "/usr/bin", "/x" gives "/",
  // and "x" gives an empty string.
  const size_t root = (!path.empty() && path.front() == '/') ? 1 : 0;
  size_t end = path.size();
  while (end > root && path[end - 1] != '/') --end;
  while (end > root && path[end - 1] == '/') --end;
  return std::string(path.substr(0, end));
}

std::optional<std::string> OwnExecutablePath() {
  std::vector<char> buffer(32768);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path silently and adds no terminator, so a full buffer counts as failure
  // and the length comes from n.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<size_t>(n));
}

bool WriteAll(int fd, std::string_view data) {
  constexpr size_t kChunk = 65536;
  size_t done = 0;
  while (done < data.size()) {
    const size_t chunk = std::min(kChunk, data.size() - done);
    const ssize_t n = write(fd, data.data() + done, chunk);
    // A signal before any byte was written is no error; a short write just moves done forward and
    // the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

namespace {

std::optional<std::string> CurrentFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    // Only a too small buffer is worth another try. Doubling from 4096 ends after an attempt with
    // 2 MiB.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

const Request& RequestFor(Mode mode, const Requests& requests) {
  switch (mode) {
    case Mode::kImage:
      return requests.image;
    case Mode::kImageLayout:
      return requests.image_layout;
    case Mode::kVoice:
      return requests.voice;
    case Mode::kPlayVoice:
      break;
  }
  return requests.play_voice;
}

}  // namespace

int RunProgram(std::span<const std::string> args, const std::optional<std::string>& exe_path,
               const Requests& requests, int out_fd) {
  if (args.size() != 2) return kExitUsage;
  // The input is made absolute before the folder changes, so a relative path names a file in
  // the caller's folder.
  std::optional<std::string> cwd = CurrentFolder();
  if (!cwd) return kExitUnreadableInput;
  const std::string input = AbsoluteAgainst(*cwd, args[1]);
  const std::optional<Mode> mode = ParseSwitch(args[0]);
  if (!mode) return kExitUsage;
  if (!exe_path) return kExitMissingComponent;
  const std::string model_folder = ParentFolder(*exe_path) + "/data/recognition";
  // Playing voice runs without the model folder, so it stays in the caller's folder.
  if (*mode != Mode::kPlayVoice && chdir(model_folder.c_str()) != 0) return kExitMissingComponent;

  std::string out;
  int result = kExitFailed;
  try {
    const Request& request = RequestFor(*mode, requests);
    // Calling an empty std::function would throw and end as kExitFailed; the test reports an unset
    // request as a missing component instead.
    result = request ? request(input, out) : kExitMissingComponent;
  } catch (...) {
    return kExitFailed;
  }
  if (result != kExitOk) return result;
  return WriteAll(out_fd, out) ? kExitOk : kExitFailed;
}

}  // namespace tavix::app
