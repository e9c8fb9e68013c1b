// The chunk pipeline under SealFile and OpenFile: a stream of chunks goes through three steps,
// each on a thread of its own, over two chunk buffers ("slots") taken in turn, so memory stays at
// two chunks whatever the length of the stream.
//
//   fill       (the caller's thread) reads chunk i into slot i % 2, a piece at a time;
//   transform  (one kept thread) seals or opens chunk i in place once it is filled in full;
//   consumers  (a kept thread each: hashing, writing) take chunk i a piece at a time once it is
//              transformed, all of them side by side.
//
// Each step works on chunk i only after the step before it has finished chunk i (the fill: after
// every consumer has passed, in chunk i - 2, the bytes its next piece overwrites). So the fill
// refills a slot right behind the slowest consumer, a piece behind, and, when the other steps are
// faster, the next chunk is ready before that consumer asks for it: the slowest step alone sets
// the pace. The caller picks the pieces: smaller ones bring the next chunk in sooner, larger ones
// mean fewer system calls and fewer wake-ups (a fill piece of a whole chunk waits once a chunk).
//
// State, per run: `filled` and `ready` count the chunks the fill and the transform have finished;
// each consumer's `consumed` is its position in the stream, slot_size x chunk + offset, where
// finishing chunk i counts as (i + 1) x slot_size. Invariants: consumed <= ready x slot_size <=
// filled x slot_size; filled <= ready + 2; a slot's bytes belong to one step at a time, the one
// whose position they lie between. A step that waits sleeps on its own condition variable with
// the position it waits for; the step it waits on wakes it only once that position is reached.
//
// Failure: the answer is the failure of the lowest chunk that failed, whichever step had it.
// Every step still finishes the chunks before that one (so an earlier chunk's failure comes
// first, as it would one step at a time) and starts none at or after it once the failure is
// known. A consumer takes only chunks the transform finished: nothing the transform refused, and
// nothing after it, is ever handed on. Steps that ran ahead while a consumer failed (the two
// slots allow the transform and the other consumers a chunk or two) have their work dropped.
// Every step has returned before RunChunkPipeline returns. The transform and the consumers run on
// threads kept from one run to the next (step_threads.h), so a run starts no thread once a few
// exist; when one is needed and cannot be started the run fails before any step. A stream of one
// chunk runs the steps one after another on the caller's thread, in one slot.
//
// Slots of 1 MiB chunks or smaller outlive their run, two at most for the whole process, and the
// next run takes them instead of faulting fresh memory in: what a run may assume of a slot is its
// size, never its contents.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet::e2ee {

struct ChunkSteps {
  uint32_t chunks = 0;
  // Room for any chunk as filled and as transformed.
  size_t slot_size = 0;
  // Bytes the fill puts in chunk `index`: at most slot_size; a shorter fill ends the chunk early.
  std::function<size_t(uint32_t index)> capacity;
  // Reads into `piece`; answers the bytes read, fewer than asked only at the end of the input.
  std::function<Result<size_t>(std::span<uint8_t> piece)> fill;
  size_t fill_piece = 0;  // more than zero
  // Works on the first `len` bytes of `slot` in place (the chunk as filled); answers the length
  // of the chunk the consumers get.
  std::function<Result<size_t>(uint32_t index, std::span<uint8_t> slot, size_t len)> transform;
  struct Consumer {
    std::function<Status(ByteView piece)> work;
    size_t piece = 0;  // more than zero
  };
  std::vector<Consumer> consumers;
};

Status RunChunkPipeline(const ChunkSteps& steps);

}  // namespace norvalet::e2ee
