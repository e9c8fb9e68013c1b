// Any audio file the FFmpeg libraries can read, decoded to 16 kHz mono samples: the first step of
// both the voice request and playback.
//
// The path comes from the user interface, so only the file itself is read: FFmpeg opens it
// through the file protocol alone and accepts only demuxers of single-file audio containers, so
// no playlist, concatenation list or reference in a container reaches another file or the
// network.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "recognizer/voice/voice_status.h"

namespace tavix::voice {

inline constexpr int kSampleRate = 16000;
// 600 seconds.
inline constexpr size_t kMaxSamples = 9'600'000;

// The demuxers an input may be opened with.
inline constexpr const char kAllowedFormats[] =
    "mov,mp4,m4a,3gp,3g2,mj2,wav,mp3,ogg,flac,aac,matroska,webm";

// Decodes the first audio stream of `path` into `samples` (each signed 16-bit sample / 32,768):
// kOk with at least one sample, kTooLarge beyond kMaxSamples, kUnreadable on any failure, when
// nothing was decoded, or for audio at less than 1 kHz or more than 768 kHz. `samples` holds
// nothing useful unless the result is kOk.
VoiceStatus DecodeAudio(const std::string& path, std::vector<float>& samples);

// One decoded buffer of little-endian signed 16-bit samples, appended as floats. An odd byte
// count, or a buffer that would take `samples` beyond kMaxSamples, is kTooLarge and appends
// nothing of the buffer.
VoiceStatus AppendPcm16(std::span<const uint8_t> bytes, std::vector<float>& samples);

}  // namespace tavix::voice
