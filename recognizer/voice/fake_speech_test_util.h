// A speech library of the tests' own behind the function table: it records every call, hands
// out segments when the test says so, and can fail any step. One instance is active at a time.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "recognizer/voice/speech_library.h"

namespace tavix::voice::testing_util {

class FakeSpeech {
 public:
  FakeSpeech();
  ~FakeSpeech();
  FakeSpeech(const FakeSpeech&) = delete;
  FakeSpeech& operator=(const FakeSpeech&) = delete;

  // Every function of the table is the fake's.
  SpeechApi Api() const;
  // The detector functions of `real`, the recogniser's the fake's.
  SpeechApi WithFakeRecogniser(const SpeechApi& real) const;

  // What the fake does.
  bool null_recogniser = false;
  bool null_detector = false;
  // Segments that become ready after the chunk of that index (counted from 0), and at the flush.
  std::map<int, int> segments_after_chunk;
  int segments_at_flush = 0;
  // Transcripts of the segments in the order they are decoded; "segment <i>" beyond the list.
  std::vector<std::string> texts;
  // Segments (counted from 0 in the order they are taken) for which a step yields null.
  std::set<int> null_front, null_stream, null_result;

  // What happened.
  std::vector<std::string> calls;
  std::vector<int> chunk_sizes;
  std::vector<int> segment_sizes;  // sample counts the recogniser was given
  int live_objects = 0;            // made and not yet destroyed
  int segments_taken = 0;
  std::string detector_model;  // the detector's model path as configured

 private:
  int ready_ = 0;
  int chunks_ = 0;
  int decoded_ = 0;
  friend struct FakeSpeechCalls;
};

}  // namespace tavix::voice::testing_util
