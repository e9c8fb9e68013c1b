// The two voice requests of the program: --voice transcribes a file, --play-voice plays it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "recognizer/voice/audio_sink.h"
#include "recognizer/voice/speech_library.h"
#include "recognizer/voice/voice_status.h"

namespace tavix::app {

// The program's exit code for a voice step's outcome.
int ExitCodeFor(voice::VoiceStatus status);

// Where the speech library's table comes from: the program loads the library from its own
// folder; tests hand in a fake. nullopt when it cannot be had.
using SpeechLoader = std::function<std::optional<voice::SpeechApi>()>;

// Decodes `input`, then takes the speech table (only once the file decoded, so an unreadable
// file is told as such even where the library is missing) and transcribes with the models of the
// working directory into `out`.
int RunVoiceRequest(const std::string& input, const SpeechLoader& load, std::string& out);

// Decodes `input` and plays it in full on `sink`; nothing reaches the sink unless the file
// decoded.
int RunPlayVoiceRequest(const std::string& input, voice::AudioSink& sink);

}  // namespace tavix::app
