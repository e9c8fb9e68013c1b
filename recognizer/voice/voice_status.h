// What a voice step ends with; the program turns each into its exit code.
#pragma once

namespace tavix::voice {

enum class VoiceStatus {
  kOk,
  // The speech library, the recogniser or the voice-activity detector could not be made.
  kMissingComponent,
  // The file could not be opened or decoded, or held no sample.
  kUnreadable,
  // More than the longest audio taken, or a decoded buffer of odd byte length.
  kTooLarge,
  // A segment, stream or result could not be had while transcribing.
  kFailed,
  // The output device could not play.
  kPlaybackFailed,
};

}  // namespace tavix::voice
