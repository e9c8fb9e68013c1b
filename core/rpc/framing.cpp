#include "core/rpc/framing.h"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>

namespace norvalet::rpc {
namespace {

Error SysError(std::string_view what, int err) {
  return Error(fmt::format("rpc: {}: {}", what, std::strerror(err)));
}

}  // namespace

Result<size_t> FdReader::Read(std::span<char> buf) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(SysError("读取输入失败", errno));
  }
}

bool FdReader::HungUp() const {
  // A hang-up is reported whatever events are asked for, and at once.
  pollfd p{.fd = fd_, .events = 0, .revents = 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

Result<size_t> StreamReader::Read(std::span<char> buf) {
  if (buf.empty()) return 0;
  // A blocking read of one byte first, then whatever is already buffered: a line is answered
  // as soon as it arrives rather than when the buffer is full.
  if (!in_.read(buf.data(), 1)) {
    if (in_.bad()) return Fail(Error("rpc: 读取输入失败"));
    return 0;
  }
  const std::streamsize more =
      in_.readsome(buf.data() + 1, static_cast<std::streamsize>(buf.size() - 1));
  if (in_.bad()) return Fail(Error("rpc: 读取输入失败"));
  return 1 + static_cast<size_t>(std::max<std::streamsize>(more, 0));
}

LineReader::LineReader(Reader& in) : in_(in), buf_(kReadBufferBytes, '\0') {}

Status LineReader::Fill() {
  auto n = in_.Read(std::span<char>(buf_.data(), buf_.size()));
  if (!n) return Fail(n.error());
  pos_ = 0;
  end_ = *n;
  if (*n == 0) eof_ = true;
  return Ok();
}

Result<std::optional<std::string_view>> LineReader::ReadFrame() {
  if (pos_ < end_) {
    const char* begin = buf_.data() + pos_;
    if (const auto* stop = static_cast<const char*>(std::memchr(begin, '\n', end_ - pos_))) {
      std::string_view line(begin, static_cast<size_t>(stop - begin));
      pos_ += line.size() + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      // The buffer is far smaller than the limit; kept for a reader given a larger one.
      if (line.size() > kMaxFrameBytes) return Fail(kErrFrameTooLarge);
      return line;
    }
  }
  return Assemble();
}

bool LineReader::HasBufferedLine() const {
  return pos_ < end_ && std::memchr(buf_.data() + pos_, '\n', end_ - pos_) != nullptr;
}

Result<std::optional<std::string_view>> LineReader::Assemble() {
  if (line_.capacity() > 4 * kReadBufferBytes) {
    line_ = std::string();
  } else {
    line_.clear();
  }
  std::string& line = line_;
  bool started = false;
  for (;;) {
    if (pos_ == end_) {
      if (pending_) return Fail(*std::exchange(pending_, std::nullopt));
      if (eof_) {
        if (!started) return std::nullopt;
        if (line.size() > kMaxFrameBytes) return Fail(kErrFrameTooLarge);
        return std::string_view(line);
      }
      if (Status st = Fill(); !st) {
        if (!started) return Fail(st.error());
        if (line.size() > kMaxFrameBytes) return Fail(kErrFrameTooLarge);
        pending_ = st.error();
        return std::string_view(line);
      }
      continue;
    }
    const char* begin = buf_.data() + pos_;
    const char* stop = static_cast<const char*>(std::memchr(begin, '\n', end_ - pos_));
    const size_t part = stop ? static_cast<size_t>(stop - begin) : end_ - pos_;
    // A carriage return that ends a part may yet turn out to precede the line feed, so it
    // does not count against the limit until the line is complete.
    const bool cr_pending = !stop && part > 0 && begin[part - 1] == '\r';
    if (line.size() + part - (cr_pending ? 1 : 0) > kMaxFrameBytes + (stop ? 1 : 0)) {
      return Fail(kErrFrameTooLarge);
    }
    if (line.capacity() < line.size() + part) {
      line.reserve(std::min(std::max(line.size() + part, 2 * line.capacity()), kMaxFrameBytes + 1));
    }
    line.append(begin, part);
    started = true;
    pos_ += part;
    if (stop) {
      ++pos_;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > kMaxFrameBytes) return Fail(kErrFrameTooLarge);
      return std::string_view(line);
    }
  }
}

Writer FdWriter(int fd) {
  return [fd](std::string_view line) -> Status {
    while (!line.empty()) {
      const ssize_t n = ::write(fd, line.data(), line.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(SysError("写出失败", errno));
      }
      line.remove_prefix(static_cast<size_t>(n));
    }
    return Ok();
  };
}

}  // namespace norvalet::rpc
