#include "core/e2ee/chunk_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace norvalet::e2ee {
namespace {

// A stream of `chunks` chunks of `chunk` bytes (the last `last` bytes), filled from a counter,
// transformed by adding one trailing byte, the chunk's index; `fail_at` names, for each step, the
// chunk where it fails instead (its error is the step's name). Each step records what it saw, on
// its own thread, so nothing is shared until the run is over.
struct Stream {
  enum Step { kFill, kTransform, kConsumer0, kConsumer1, kSteps };
  static constexpr uint32_t kNever = ~0u;
  static constexpr const char* kNames[kSteps] = {"fill", "transform", "consumer 0", "consumer 1"};

  uint32_t chunks = 0;
  size_t chunk = 0;
  size_t last = 0;
  size_t fill_piece = 0;
  size_t pieces[2] = {0, 0};
  uint32_t fail_at[kSteps] = {kNever, kNever, kNever, kNever};

  Bytes input;
  size_t read = 0;
  std::vector<uint32_t> filled;
  std::vector<uint32_t> transformed;
  Bytes consumed[2];

  Status Go() {
    for (size_t i = 0; i < (chunks - 1) * chunk + last; ++i) input.push_back(uint8_t(i * 7 + 1));
    ChunkSteps s;
    s.chunks = chunks;
    s.slot_size = chunk + 1;
    s.capacity = [this](uint32_t i) { return i == chunks - 1 ? last : chunk; };
    uint32_t filling = 0;
    size_t in_chunk = 0;
    s.fill = [&, this](std::span<uint8_t> piece) -> Result<size_t> {
      if (in_chunk == 0) filled.push_back(filling);
      if (filling == fail_at[kFill]) return Fail(Error(kNames[kFill]));
      const size_t n = std::min(piece.size(), input.size() - read);
      std::copy_n(input.begin() + static_cast<ptrdiff_t>(read), n, piece.begin());
      read += n;
      in_chunk += n;
      if (in_chunk == (filling == chunks - 1 ? last : chunk)) {
        in_chunk = 0;
        ++filling;
      }
      return n;
    };
    s.fill_piece = fill_piece;
    s.transform = [this](uint32_t i, std::span<uint8_t> slot, size_t len) -> Result<size_t> {
      transformed.push_back(i);
      if (i == fail_at[kTransform]) return Fail(Error(kNames[kTransform]));
      slot[len] = static_cast<uint8_t>(i);
      return len + 1;
    };
    for (int c = 0; c < 2; ++c) {
      s.consumers.push_back({[this, c](ByteView piece) -> Status {
                               // Every chunk before the one that fails is chunk + 1 bytes.
                               const uint32_t at = fail_at[kConsumer0 + c];
                               if (at != kNever && consumed[c].size() >= at * (chunk + 1)) {
                                 return Fail(Error(kNames[kConsumer0 + c]));
                               }
                               Append(consumed[c], piece);
                               return Ok();
                             },
                             pieces[c]});
    }
    return RunChunkPipeline(s);
  }

  // What a consumer sees of the first `n` chunks when every step works.
  Bytes Expected(uint32_t n) const {
    Bytes out;
    for (uint32_t i = 0; i < n; ++i) {
      const size_t from = i * chunk;
      const size_t len = i == chunks - 1 ? last : chunk;
      out.insert(out.end(), input.begin() + static_cast<ptrdiff_t>(from),
                 input.begin() + static_cast<ptrdiff_t>(from + len));
      out.push_back(static_cast<uint8_t>(i));
    }
    return out;
  }
};

TEST(ChunkPipelineTest, EveryConsumerSeesEveryChunkInOrder) {
  struct Case {
    uint32_t chunks;
    size_t chunk, last, fill_piece, piece0, piece1;
  };
  const Case cases[] = {
      {1, 10, 10, 4, 3, 100},       // one chunk: the steps run in turn on the caller's thread
      {1, 10, 1, 4, 3, 100},        //
      {2, 10, 10, 10, 11, 11},      // whole chunks at a time
      {7, 1000, 1, 64, 100, 1001},  // a last chunk of one byte
      {9, 4096, 3000, 1000, 512, 4097},
      {64, 1 << 16, 1 << 16, 1 << 12, 1 << 10, 1 << 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chunks << " chunks of " << c.chunk << ", last " << c.last);
    Stream r{.chunks = c.chunks,
             .chunk = c.chunk,
             .last = c.last,
             .fill_piece = c.fill_piece,
             .pieces = {c.piece0, c.piece1}};
    ASSERT_TRUE(r.Go().has_value());
    const Bytes all = r.Expected(c.chunks);
    EXPECT_EQ(r.consumed[0], all);
    EXPECT_EQ(r.consumed[1], all);
    EXPECT_EQ(r.read, r.input.size());
  }
}

// A failing step ends the run with its error. Every chunk before it still reaches every
// consumer in full, and a consumer takes only chunks the transform finished. The steps before a
// failing consumer, and the consumer beside it, may have gone on a chunk or two while it failed
// (the two slots allow no more), but no further.
TEST(ChunkPipelineTest, AFailureEndsTheRunAtItsChunk) {
  for (const Stream::Step step :
       {Stream::kFill, Stream::kTransform, Stream::kConsumer0, Stream::kConsumer1}) {
    for (const uint32_t at : {0u, 1u, 2u, 5u}) {
      SCOPED_TRACE(testing::Message() << Stream::kNames[step] << " fails at chunk " << at);
      Stream r{.chunks = 6, .chunk = 3000, .last = 1234, .fill_piece = 1000, .pieces = {512, 3001}};
      r.fail_at[step] = at;
      const Status s = r.Go();
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Text(), Stream::kNames[step]);
      const bool consumer_failed = step == Stream::kConsumer0 || step == Stream::kConsumer1;
      for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(testing::Message() << "consumer " << c);
        const uint32_t most = consumer_failed && step != Stream::kConsumer0 + c ? 2 : 0;
        bool whole = false;
        for (uint32_t n = at; n <= std::min(at + most, r.chunks); ++n) {
          whole = whole || r.consumed[c] == r.Expected(n);
        }
        EXPECT_TRUE(whole) << r.consumed[c].size() << " bytes";
      }
      for (const uint32_t t : r.transformed) EXPECT_LE(t, consumer_failed ? at + 1 : at);
      EXPECT_LE(r.filled.size(), at + 2u);
    }
  }
}

// The answer is the failure of the earliest chunk, whichever step had it and whenever it came:
// here the transform refuses chunk 3, which it may reach before consumer 1 fails at chunk 2.
TEST(ChunkPipelineTest, TheEarliestChunksFailureIsTheAnswer) {
  for (int round = 0; round < 50; ++round) {
    Stream r{.chunks = 6, .chunk = 3000, .last = 3000, .fill_piece = 1000, .pieces = {512, 100}};
    r.fail_at[Stream::kTransform] = 3;
    r.fail_at[Stream::kConsumer1] = 2;
    const Status s = r.Go();
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), "consumer 1");
    EXPECT_EQ(r.consumed[1], r.Expected(2));
  }
}

}  // namespace
}  // namespace norvalet::e2ee
