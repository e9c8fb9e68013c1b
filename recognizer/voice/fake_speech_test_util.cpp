/*
 * Plays the speech library behind the function table: static functions log their calls by name and
 * act on the settings and counters of the one FakeSpeech that `active` points to. Segments flow
 * through the counter ready_: accepting a chunk or flushing raises it, DetectorEmpty reports it,
 * DetectorFront makes a segment and DetectorPop lowers it. The recogniser side then builds a
 * stream per segment and hands out scripted text. live_objects goes up with each object made and
 * down with each destroyed, so a caller that cleans up fully ends at 0.
 */
#include "recognizer/voice/fake_speech_test_util.h"

#include <cstdlib>
#include <cstring>

namespace tavix::voice::testing_util {

namespace {
// Set by the FakeSpeech constructor and cleared by its destructor. The table's functions
// dereference it unchecked, so a table from Api() must not be called after its fake is gone.
FakeSpeech* active = nullptr;

// Each object the fake hands out is a heap block of its own, so a double or missed destroy shows
// under the sanitizers as well as in live_objects.
struct FakeRecogniser {
  int tag = 1;
};
struct FakeStream {
  int samples = 0;
};
struct FakeDetector {
  int tag = 3;
};
}  // namespace

// The functions are static because the table holds plain function pointers, which carry no object;
// F() finds the instance instead. FakeSpeech befriends this struct so that it can move the private
// counters.
struct FakeSpeechCalls {
  static FakeSpeech& F() { return *active; }

  static const SherpaOnnxOfflineRecognizer* CreateRecogniser(
      const SherpaOnnxOfflineRecognizerConfig*) {
    F().calls.push_back("create_recogniser");
    if (F().null_recogniser) return nullptr;
    ++F().live_objects;
    return reinterpret_cast<const SherpaOnnxOfflineRecognizer*>(new FakeRecogniser);
  }
  static void DestroyRecogniser(const SherpaOnnxOfflineRecognizer* p) {
    F().calls.push_back("destroy_recogniser");
    --F().live_objects;
    delete reinterpret_cast<const FakeRecogniser*>(p);
  }
  static const SherpaOnnxOfflineStream* CreateStream(const SherpaOnnxOfflineRecognizer*) {
    F().calls.push_back("create_stream");
    // DetectorFront has already counted the segment in hand, so its index is one less: during the
    // first segment segments_taken is 1 and index 0 is looked up.
    if (F().null_stream.count(F().segments_taken - 1) != 0) return nullptr;
    ++F().live_objects;
    return reinterpret_cast<const SherpaOnnxOfflineStream*>(new FakeStream);
  }
  static void DestroyStream(const SherpaOnnxOfflineStream* p) {
    F().calls.push_back("destroy_stream");
    --F().live_objects;
    delete reinterpret_cast<const FakeStream*>(p);
  }
  static void AcceptWaveform(const SherpaOnnxOfflineStream* p, int32_t rate, const float*,
                             int32_t n) {
    F().calls.push_back("accept_waveform:" + std::to_string(rate));
    const_cast<FakeStream*>(reinterpret_cast<const FakeStream*>(p))->samples = n;
    F().segment_sizes.push_back(n);
  }
  static void Decode(const SherpaOnnxOfflineRecognizer*, const SherpaOnnxOfflineStream*) {
    F().calls.push_back("decode");
  }
  static const SherpaOnnxOfflineRecognizerResult* GetResult(const SherpaOnnxOfflineStream*) {
    F().calls.push_back("get_result");
    // Counts requests for a result, not calls of Decode, and moves on even when null is returned.
    const int index = F().decoded_++;
    if (F().null_result.count(index) != 0) return nullptr;
    std::string text = index < static_cast<int>(F().texts.size())
                           ? F().texts[index]
                           : "segment " + std::to_string(index);
    auto* result = new SherpaOnnxOfflineRecognizerResult;
    // The text comes from strdup and the record from new, so DestroyResult has to release them
    // with free and delete respectively.
    result->text = strdup(text.c_str());
    ++F().live_objects;
    return result;
  }
  static void DestroyResult(const SherpaOnnxOfflineRecognizerResult* r) {
    F().calls.push_back("destroy_result");
    --F().live_objects;
    std::free(const_cast<char*>(r->text));
    delete r;
  }
  static const SherpaOnnxVoiceActivityDetector* CreateDetector(const SherpaOnnxVadModelConfig* c,
                                                               float) {
    F().calls.push_back("create_detector");
    // Copied into a string because the configured pointer belongs to the caller and may not
    // outlive the call; a null path is recorded as empty.
    F().detector_model = c->silero_vad.model != nullptr ? c->silero_vad.model : "";
    if (F().null_detector) return nullptr;
    ++F().live_objects;
    return reinterpret_cast<const SherpaOnnxVoiceActivityDetector*>(new FakeDetector);
  }
  static void DestroyDetector(const SherpaOnnxVoiceActivityDetector* p) {
    F().calls.push_back("destroy_detector");
    --F().live_objects;
    delete reinterpret_cast<const FakeDetector*>(p);
  }
  static void DetectorAccept(const SherpaOnnxVoiceActivityDetector*, const float*, int32_t n) {
    F().calls.push_back("detector_accept");
    F().chunk_sizes.push_back(n);
    // The counter is read before it is raised, so key 0 means the first chunk. With {{2, 1}}, the
    // third accepted chunk makes one segment ready.
    auto it = F().segments_after_chunk.find(F().chunks_++);
    if (it != F().segments_after_chunk.end()) F().ready_ += it->second;
  }
  // The one function here that leaves no entry in `calls`, so expected call lists need not account
  // for the polling.
  static int32_t DetectorEmpty(const SherpaOnnxVoiceActivityDetector*) {
    return F().ready_ == 0 ? 1 : 0;
  }
  static const SherpaOnnxSpeechSegment* DetectorFront(const SherpaOnnxVoiceActivityDetector*) {
    F().calls.push_back("front");
    // Unlike a plain peek, a second call without a pop yields a new segment with the next index.
    // The index is used up even when null is returned.
    const int index = F().segments_taken++;
    if (F().null_front.count(index) != 0) return nullptr;
    auto* segment = new SherpaOnnxSpeechSegment;
    segment->start = 0;
    // Sizes grow by segment, 160, 320, 480 and so on, so segment_sizes shows which segments
    // reached the recogniser and in what order. The samples themselves are zeroed.
    segment->n = 160 * (index + 1);
    segment->samples = new float[static_cast<size_t>(segment->n)]();
    ++F().live_objects;
    return segment;
  }
  static void DetectorPop(const SherpaOnnxVoiceActivityDetector*) {
    F().calls.push_back("pop");
    // Taking the front leaves ready_ as it was; a caller that never pops would find the detector
    // non-empty forever.
    --F().ready_;
  }
  static void DetectorFlush(const SherpaOnnxVoiceActivityDetector*) {
    F().calls.push_back("flush");
    F().ready_ += F().segments_at_flush;
  }
  static void DestroySegment(const SherpaOnnxSpeechSegment* s) {
    F().calls.push_back("destroy_segment");
    --F().live_objects;
    delete[] s->samples;
    delete s;
  }
};

FakeSpeech::FakeSpeech() { active = this; }
FakeSpeech::~FakeSpeech() { active = nullptr; }

SpeechApi FakeSpeech::Api() const {
  using C = FakeSpeechCalls;
  return SpeechApi{
      .create_recognizer = &C::CreateRecogniser,
      .destroy_recognizer = &C::DestroyRecogniser,
      .create_stream = &C::CreateStream,
      .destroy_stream = &C::DestroyStream,
      .accept_waveform = &C::AcceptWaveform,
      .decode_stream = &C::Decode,
      .get_result = &C::GetResult,
      .destroy_result = &C::DestroyResult,
      .create_detector = &C::CreateDetector,
      .destroy_detector = &C::DestroyDetector,
      .detector_accept = &C::DetectorAccept,
      .detector_empty = &C::DetectorEmpty,
      .detector_front = &C::DetectorFront,
      .detector_pop = &C::DetectorPop,
      .detector_flush = &C::DetectorFlush,
      .destroy_segment = &C::DestroySegment,
  };
}

// destroy_segment goes with the detector group because the real library allocates those segments,
// and the fake's delete must not touch them. live_objects then covers just the recogniser, streams
// and results. The fake's DetectorFront is not called either, so segments_taken stays 0 and
// null_stream cannot pick out a segment.
SpeechApi FakeSpeech::WithFakeRecogniser(const SpeechApi& real) const {
  SpeechApi api = Api();
  api.create_detector = real.create_detector;
  api.destroy_detector = real.destroy_detector;
  api.detector_accept = real.detector_accept;
  api.detector_empty = real.detector_empty;
  api.detector_front = real.detector_front;
  api.detector_pop = real.detector_pop;
  api.detector_flush = real.detector_flush;
  api.destroy_segment = real.destroy_segment;
  return api;
}

}  // namespace tavix::voice::testing_util
