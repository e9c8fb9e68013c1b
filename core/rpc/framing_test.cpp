/*
 * Drives LineReader, FdReader, StreamReader and FdWriter over in-memory readers, a string stream
 * and real pipes. ChunkReader cuts its input into pieces of a chosen size, so that line ends fall
 * inside a read, at its edge or across two reads, and EndlessReader counts what is taken from it.
 * AllLines drains a reader for the tests that compare only lines; the others call ReadFrame
 * themselves to see errors and the end of input.
 */
#include "core/rpc/framing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace norvalet::rpc {
namespace {

// Hands out the input in chunks of a fixed size, then an optional error instead of the end.
class ChunkReader final : public Reader {
 public:
  ChunkReader(std::string data, size_t chunk, bool fail_at_end = false)
      : data_(std::move(data)), chunk_(chunk), fail_at_end_(fail_at_end) {}
  Result<size_t> Read(std::span<char> buf) override {
    if (pos_ == data_.size()) {
      if (fail_at_end_) return Fail(Error("read failed"));
      return 0;
    }
    // Never zero while input is left, given a chunk of at least one byte: LineReader takes a zero
    // for the end of input.
    const size_t n = std::min({chunk_, buf.size(), data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t chunk_;
  bool fail_at_end_;
  size_t pos_ = 0;
};

// Never ends: every read fills the buffer with 'x'.
class EndlessReader final : public Reader {
 public:
  Result<size_t> Read(std::span<char> buf) override {
    std::fill(buf.begin(), buf.end(), 'x');
    consumed += buf.size();
    return buf.size();
  }
  size_t consumed = 0;
};

// Copies each line out, because the view from ReadFrame holds only until the next call. A read
// error fails the test and ends the loop with the lines gathered so far.
std::vector<std::string> AllLines(Reader& in) {
  LineReader lines(in);
  std::vector<std::string> out;
  for (;;) {
    auto line = lines.ReadFrame();
    EXPECT_TRUE(line.has_value());
    if (!line || !*line) return out;
    out.emplace_back(**line);
  }
}

TEST(LineReaderTest, SplitsLinesWhateverThePieces) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  // Only the carriage return right before a line feed is dropped, so "a\r\r\n" keeps one and
  // "lone\r" keeps its own. Empty input has no line, while a single line feed makes one empty
  // line.
  const Case cases[] = {
      {"", {}},
      {"a\nb\r\n\n\r\nc", {"a", "b", "", "", "c"}},
      {"last without line feed", {"last without line feed"}},
      {"a\r\r\n", {"a\r"}},
      {"lone\r", {"lone\r"}},
      {"x\ry\n", {"x\ry"}},
      {"\n", {""}},
  };
  for (const Case& c : cases) {
    // With chunks of two, "b\r" and "\n\n" come in separate reads, so the carriage return is
    // already in the assembled line when its line feed arrives. With the full buffer size the
    // input comes in one read, and the lines after the first are handed out straight from the
    // buffer.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, kReadBufferBytes}) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(c.in) << " chunk " << chunk);
      ChunkReader in(c.in, chunk);
      EXPECT_EQ(AllLines(in), c.want);
    }
  }
}

TEST(LineReaderTest, FrameLimit) {
  const std::string full(kMaxFrameBytes, 'x');
  struct Case {
    std::string name;
    std::string in;
    bool ok;
  };
  // The line ending is not counted, but a carriage return with no line feed after it is content:
  // the last case is 8388609 bytes long.
  const Case cases[] = {
      {"exactly the limit", full + "\n", true},
      {"exactly the limit before CR LF", full + "\r\n", true},
      {"exactly the limit at end of input", full, true},
      {"one byte over", full + "x\n", false},
      {"one byte over at end of input", full + "x", false},
      {"a carriage return that ends the input counts", full + "\r", false},
  };
  for (const Case& c : cases) {
    // The limit is exactly 128 full buffers, so with the first size whatever follows the 'x's
    // comes in a read of its own. With 4093 the limit falls inside a piece: 2049 pieces leave 2051
    // bytes, and the line ending comes along with them.
    for (size_t chunk : {kReadBufferBytes, size_t{4093}}) {
      SCOPED_TRACE(c.name + " chunk " + std::to_string(chunk));
      ChunkReader in(c.in, chunk);
      LineReader lines(in);
      auto line = lines.ReadFrame();
      if (c.ok) {
        ASSERT_TRUE(line.has_value());
        ASSERT_TRUE(line->has_value());
        EXPECT_EQ((*line)->size(), kMaxFrameBytes);
        EXPECT_EQ(lines.ReadFrame().value(), std::nullopt);
      } else {
        ASSERT_FALSE(line.has_value());
        EXPECT_TRUE(line.error().Is(kErrFrameTooLarge));
        EXPECT_EQ(line.error().Text(), "rpc: 单帧超过 8388608 字节上限");
      }
    }
  }
}

TEST(LineReaderTest, EndlessLineStopsWithinOneBufferOfTheLimit) {
  EndlessReader in;
  LineReader lines(in);
  auto line = lines.ReadFrame();
  ASSERT_FALSE(line.has_value());
  EXPECT_TRUE(line.error().Is(kErrFrameTooLarge));
  // After 128 reads the line is exactly at the limit and still allowed; the 129th is refused
  // before it is appended. That makes 8454144 bytes, just the bound checked here.
  EXPECT_LE(in.consumed, kMaxFrameBytes + kReadBufferBytes);
}

TEST(LineReaderTest, ReadErrorAfterTheLastLine) {
  // Arrives as "a\np", "art" and "ial", then the error. The cut line is returned first while
  // LineReader keeps the error for the third call.
  ChunkReader in("a\npartial", 3, /*fail_at_end=*/true);
  LineReader lines(in);
  EXPECT_EQ(lines.ReadFrame().value(), std::optional<std::string>("a"));
  EXPECT_EQ(lines.ReadFrame().value(), std::optional<std::string>("partial"));
  auto err = lines.ReadFrame();
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().Text(), "read failed");
}

TEST(LineReaderTest, StreamsAndPipes) {
  std::istringstream stream("one\r\ntwo\n");
  StreamReader from_stream(stream);
  EXPECT_EQ(AllLines(from_stream), (std::vector<std::string>{"one", "two"}));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The long line does not fit in a pipe of 64 KiB, so the write blocks until the other side
  // reads; on one thread the test would hang. The producer closes the write end itself, since
  // AllLines returns only once the pipe reports its end.
  std::thread producer([w = fds[1]] {
    Writer out = FdWriter(w);
    EXPECT_TRUE(out(std::string(100000, 'a') + "\n").has_value());
    EXPECT_TRUE(out("b\n").has_value());
    ::close(w);
  });
  FdReader from_pipe(fds[0]);
  const auto lines = AllLines(from_pipe);
  producer.join();
  ::close(fds[0]);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(100000, 'a'));
  EXPECT_EQ(lines[1], "b");
}

// A pipe's reader learns that the writer has gone while bytes are still left to read: a paused
// reader stops waiting for the output then.
TEST(FdReaderTest, HungUpOnceTheWriterHasGoneEvenWithBytesLeft) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FdReader reader(fds[0]);
  EXPECT_FALSE(reader.HungUp());
  ASSERT_EQ(::write(fds[1], "left\n", 5), 5);
  // Bytes waiting to be read are not a hang-up: HungUp asks poll for no events, so readable data
  // goes unreported.
  EXPECT_FALSE(reader.HungUp());
  ::close(fds[1]);
  EXPECT_TRUE(reader.HungUp());
  char buf[8];
  EXPECT_EQ(*reader.Read(std::span<char>(buf, sizeof buf)), 5u);
  ::close(fds[0]);
}

TEST(FdWriterTest, ClosedReaderIsAnError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // Like the core, ignore SIGPIPE so a vanished reader is only a failed write.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  // The status is kept and checked only after the signal disposition is put back and the
  // descriptor closed.
  const Status st = FdWriter(fds[1])("x\n");
  ::signal(SIGPIPE, old);
  ::close(fds[1]);
  EXPECT_FALSE(st.has_value());
}

}  // namespace
}  // namespace norvalet::rpc
