// Lines in and out of the RPC link. Input is read through a fixed buffer into one line at a
// time, and a line may never grow past the frame limit, so a client that sends an endless line
// costs at most the limit plus one buffer.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace norvalet::rpc {

inline constexpr size_t kMaxFrameBytes = 8 * 1024 * 1024;
inline constexpr size_t kReadBufferBytes = 64 * 1024;

inline const ErrorKind kErrFrameTooLarge{"rpc: 单帧超过 8388608 字节上限"};

// A source of bytes: Read answers how many bytes it placed in buf, 0 at end of input.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(std::span<char> buf) = 0;
  // True once the other end has closed, even with bytes left to read; false when it cannot tell.
  virtual bool HungUp() const { return false; }
};

// Reads a file descriptor (standard input, a pipe); the descriptor stays open.
class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<size_t> Read(std::span<char> buf) override;
  bool HungUp() const override;

 private:
  int fd_;
};

class StreamReader final : public Reader {
 public:
  explicit StreamReader(std::istream& in) : in_(in) {}
  Result<size_t> Read(std::span<char> buf) override;

 private:
  std::istream& in_;
};

// Splits input into lines. A line ends at a line feed, which is dropped together with a carriage
// return right before it; the last line may end at end of input without one.
class LineReader {
 public:
  explicit LineReader(Reader& in);

  // The next line (possibly empty), nullopt at end of input, kErrFrameTooLarge for a line of
  // more than kMaxFrameBytes, or the read error. A line cut short by a read error is answered
  // first and the error on the next call. The view holds until the next call: a line that lies
  // whole in the buffer is handed out where it lies, only longer ones are assembled.
  Result<std::optional<std::string_view>> ReadFrame();
  // True when the next ReadFrame has a whole line to hand out without reading: what came in
  // one read can then be dealt with as one batch.
  bool HasBufferedLine() const;

 private:
  Status Fill();
  Result<std::optional<std::string_view>> Assemble();

  Reader& in_;
  std::string buf_;
  // A line that spans reads; its room is kept for the next such line up to a few buffers.
  std::string line_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  std::optional<Error> pending_;
};

// Takes one or more whole lines in one call, from one caller at a time.
using Writer = std::function<Status(std::string_view lines)>;

// Writes each line fully to fd. The caller keeps SIGPIPE ignored in the process, so a reader
// that has gone away is a failed write rather than the end of the process.
Writer FdWriter(int fd);

}  // namespace norvalet::rpc
