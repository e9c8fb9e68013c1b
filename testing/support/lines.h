// The lines in text handed to a writer of frames: one or more whole lines per call; and the lines
// a test reads from a pipe when it chooses to.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace norvalet::testsupport {

// Each line without its line feed. Text after the last line feed, which a writer of whole
// frames never hands over, comes back as a last line of its own so that the caller's checks of
// each frame see it.
inline std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    lines.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Whole lines from a descriptor, for a test that reads a pipe (a child's output) only when it
// chooses: what follows the last line feed read so far waits for the next call.
class FdLines {
 public:
  explicit FdLines(int fd) : fd_(fd) {}
  // Lines without their line feeds until n have come, or the descriptor ends or fails.
  std::vector<std::string> Read(size_t n) {
    std::vector<std::string> lines;
    char buf[65536];
    while (lines.size() < n) {
      const ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      partial_.append(buf, static_cast<size_t>(got));
      size_t start = 0;
      for (size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(partial_.substr(start, nl - start));
      }
      partial_.erase(0, start);
    }
    return lines;
  }

 private:
  int fd_;
  std::string partial_;
};

}  // namespace norvalet::testsupport
