// The part of the sherpa-onnx C interface (libsherpa-onnx-c-api.so, version 1.13.8) that the voice
// request uses, declared from the library's public API documentation: the records it is given
// and the functions it calls. The library has no header of its own in the package we install.
//
// A record whose layout differs from the library's is read wrongly without any error, so these
// follow the pinned version member by member, including the members this program leaves zero;
// the tests create real objects from them.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- offline (non-streaming) recogniser -------------------------------------------------------

struct SherpaOnnxFeatureConfig {
  int32_t sample_rate;
  int32_t feature_dim;
};

struct SherpaOnnxOfflineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};

// The model families that name a single file share one shape.
struct SherpaOnnxOfflineSingleFileModelConfig {
  const char* model;
};

struct SherpaOnnxOfflineWhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
};

struct SherpaOnnxOfflineSenseVoiceModelConfig {
  const char* model;
  const char* language;
  int32_t use_itn;
};

struct SherpaOnnxOfflineMoonshineModelConfig {
  const char* preprocessor;
  const char* encoder;
  const char* uncached_decoder;
  const char* cached_decoder;
  const char* merged_decoder;
};

struct SherpaOnnxOfflineEncoderDecoderModelConfig {
  const char* encoder;
  const char* decoder;
};

struct SherpaOnnxOfflineCanaryModelConfig {
  const char* encoder;
  const char* decoder;
  const char* src_lang;
  const char* tgt_lang;
  int32_t use_pnc;
};

struct SherpaOnnxOfflineFunASRNanoModelConfig {
  const char* encoder_adaptor;
  const char* llm;
  const char* embedding;
  const char* tokenizer;
  const char* system_prompt;
  const char* user_prompt;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* language;
  int32_t itn;
  const char* hotwords;
};

struct SherpaOnnxOfflineQwen3ASRModelConfig {
  const char* conv_frontend;
  const char* encoder;
  const char* decoder;
  const char* tokenizer;
  int32_t max_total_len;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* hotwords;
};

struct SherpaOnnxOfflineCohereTranscribeModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  int32_t use_punct;
  int32_t use_itn;
};

struct SherpaOnnxOfflineModelConfig {
  SherpaOnnxOfflineTransducerModelConfig transducer;
  SherpaOnnxOfflineSingleFileModelConfig paraformer;
  SherpaOnnxOfflineSingleFileModelConfig nemo_ctc;
  SherpaOnnxOfflineWhisperModelConfig whisper;
  SherpaOnnxOfflineSingleFileModelConfig tdnn;
  const char* tokens;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
  SherpaOnnxOfflineMoonshineModelConfig moonshine;
  SherpaOnnxOfflineEncoderDecoderModelConfig fire_red_asr;
  SherpaOnnxOfflineSingleFileModelConfig dolphin;
  SherpaOnnxOfflineSingleFileModelConfig zipformer_ctc;
  SherpaOnnxOfflineCanaryModelConfig canary;
  SherpaOnnxOfflineSingleFileModelConfig wenet_ctc;
  SherpaOnnxOfflineSingleFileModelConfig omnilingual;
  SherpaOnnxOfflineSingleFileModelConfig medasr;
  SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
  SherpaOnnxOfflineSingleFileModelConfig fire_red_asr_ctc;
  SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
  SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

struct SherpaOnnxOfflineLMConfig {
  const char* model;
  float scale;
};

struct SherpaOnnxHomophoneReplacerConfig {
  const char* dict_dir;
  const char* lexicon;
  const char* rule_fsts;
};

struct SherpaOnnxOfflineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOfflineModelConfig model_config;
  SherpaOnnxOfflineLMConfig lm_config;
  const char* decoding_method;
  int32_t max_active_paths;
  const char* hotwords_file;
  float hotwords_score;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  SherpaOnnxHomophoneReplacerConfig hr;
};

// Only the leading text is read; the library owns the record and its later members.
struct SherpaOnnxOfflineRecognizerResult {
  const char* text;
};

struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;

// ---- voice-activity detector ------------------------------------------------------------------

struct SherpaOnnxVadDetectorModelConfig {
  const char* model;
  float threshold;
  float min_silence_duration;
  float min_speech_duration;
  int32_t window_size;
  float max_speech_duration;
};

struct SherpaOnnxVadModelConfig {
  SherpaOnnxVadDetectorModelConfig silero_vad;
  int32_t sample_rate;
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  SherpaOnnxVadDetectorModelConfig ten_vad;
};

struct SherpaOnnxSpeechSegment {
  int32_t start;
  float* samples;
  int32_t n;
};

struct SherpaOnnxVoiceActivityDetector;

}  // extern "C"

// The sixteen functions the voice request calls. The program never links the library: it loads
// it at run time and takes these by name (speech_library.h), so they are declared only to give
// the table its types.
extern "C" {

const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(
    const SherpaOnnxOfflineRecognizerConfig* config);
void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* recognizer);
const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(
    const SherpaOnnxOfflineRecognizer* recognizer);
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* stream);
void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* stream, int32_t sample_rate,
                                     const float* samples, int32_t n);
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer,
                                   const SherpaOnnxOfflineStream* stream);
const SherpaOnnxOfflineRecognizerResult* SherpaOnnxGetOfflineStreamResult(
    const SherpaOnnxOfflineStream* stream);
void SherpaOnnxDestroyOfflineRecognizerResult(const SherpaOnnxOfflineRecognizerResult* result);

const SherpaOnnxVoiceActivityDetector* SherpaOnnxCreateVoiceActivityDetector(
    const SherpaOnnxVadModelConfig* config, float buffer_size_in_seconds);
void SherpaOnnxDestroyVoiceActivityDetector(const SherpaOnnxVoiceActivityDetector* detector);
void SherpaOnnxVoiceActivityDetectorAcceptWaveform(const SherpaOnnxVoiceActivityDetector* detector,
                                                   const float* samples, int32_t n);
// 1 when no finished segment is waiting.
int32_t SherpaOnnxVoiceActivityDetectorEmpty(const SherpaOnnxVoiceActivityDetector* detector);
const SherpaOnnxSpeechSegment* SherpaOnnxVoiceActivityDetectorFront(
    const SherpaOnnxVoiceActivityDetector* detector);
void SherpaOnnxVoiceActivityDetectorPop(const SherpaOnnxVoiceActivityDetector* detector);
// Ends the speech in progress as a segment of its own.
void SherpaOnnxVoiceActivityDetectorFlush(const SherpaOnnxVoiceActivityDetector* detector);
void SherpaOnnxDestroySpeechSegment(const SherpaOnnxSpeechSegment* segment);

}  // extern "C"

// The offsets the 1.13.8 library reads these records at (taken from its code on x86-64): an edit
// that moves a member fails here instead of being read wrongly.
static_assert(sizeof(void*) == 8, "the layouts below are those of x86-64");
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config.tokens) == 104);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config.sense_voice.use_itn) == 176);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config.cohere_transcribe.use_itn) ==
              508);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, decoding_method) == 528);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hr.rule_fsts) == 600);
static_assert(sizeof(SherpaOnnxOfflineRecognizerConfig) == 608);
static_assert(offsetof(SherpaOnnxVadModelConfig, provider) == 40);
static_assert(offsetof(SherpaOnnxVadModelConfig, ten_vad.max_speech_duration) == 80);
static_assert(sizeof(SherpaOnnxVadModelConfig) == 88);
static_assert(offsetof(SherpaOnnxSpeechSegment, samples) == 8);
static_assert(offsetof(SherpaOnnxSpeechSegment, n) == 16);
