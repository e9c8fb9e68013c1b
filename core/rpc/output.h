// Where response and event lines go. The RPC output is written without waiting for its reader
// wherever the descriptor allows it, so that a client that stops reading holds up the one thread
// that waits for room (frame_writer.h), never the thread that wrote the frame.
#pragma once

#include <memory>
#include <string_view>

#include "core/base/error.h"
#include "core/rpc/framing.h"

namespace norvalet::rpc {

class Output {
 public:
  virtual ~Output() = default;
  // Writes a prefix of text without waiting for the reader: its length, 0 when the output is
  // full. Text may end inside a frame; what comes next continues it.
  virtual Result<size_t> TryWrite(std::string_view text) = 0;
  // Waits until TryWrite can take a byte again, or until Interrupt. An output that never fills
  // returns at once.
  virtual void AwaitRoom() = 0;
  // Ends the current AwaitRoom and every later one.
  virtual void Interrupt() = 0;
};

// An output that writes all it is given, waiting as long as that takes: a test's collector, a
// file or a terminal, where no reader can hold a write for long. It is never full.
class BlockingOutput final : public Output {
 public:
  explicit BlockingOutput(Writer out) : out_(std::move(out)) {}
  Result<size_t> TryWrite(std::string_view text) override;
  void AwaitRoom() override {}
  void Interrupt() override {}

 private:
  Writer out_;
};

// The output for a descriptor. A pipe is reopened as a description of its own, set not to block,
// so that the user interface's end (and anyone else who shares the inherited description) keeps
// its own mode; fd itself stays open and unused. Anything else, and a pipe that cannot be
// reopened (no /proc), is written as a BlockingOutput.
std::unique_ptr<Output> OpenOutput(int fd);

}  // namespace norvalet::rpc
