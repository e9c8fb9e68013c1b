// norvalet-recognition: one request per process, started by the user interface.
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "recognizer/app/image_request.h"
#include "recognizer/app/ocr_recognizer.h"
#include "recognizer/app/program.h"
#include "recognizer/app/voice_request.h"

int main(int argc, char** argv) {
  // A reader that goes away must give exit code 6, not a killed process.
  std::signal(SIGPIPE, SIG_IGN);
  using namespace tavix::app;
  Requests requests;
  requests.image = [](const std::string& input, std::string& out) {
    return RunImageRequest(input, false, RecognizeWithModels, out);
  };
  requests.image_layout = [](const std::string& input, std::string& out) {
    return RunImageRequest(input, true, RecognizeWithModels, out);
  };
  const std::optional<std::string> exe_path = OwnExecutablePath();
  requests.voice = [&exe_path](const std::string& input, std::string& out) {
    // The speech library is taken from the program's own folder only, at the first request that
    // needs it.
    const SpeechLoader load = [&exe_path]() -> std::optional<tavix::voice::SpeechApi> {
      if (!exe_path) return std::nullopt;
      return tavix::voice::LoadSpeechLibrary(ParentFolder(*exe_path));
    };
    return RunVoiceRequest(input, load, out);
  };
  requests.play_voice = [](const std::string& input, std::string&) {
    tavix::voice::AlsaSink sink;
    return RunPlayVoiceRequest(input, sink);
  };
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return RunProgram(args, exe_path, requests, STDOUT_FILENO);
}
