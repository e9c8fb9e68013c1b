// norvalet-recognition: one request per process, started by the user interface.
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "recognizer/app/image_request.h"
#include "recognizer/app/ocr_recognizer.h"
#include "recognizer/app/program.h"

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
  // Speech requests come with the voice components; until then a component is missing.
  requests.voice = [](const std::string&, std::string&) { return kExitMissingComponent; };
  requests.play_voice = requests.voice;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return RunProgram(args, OwnExecutablePath(), requests, STDOUT_FILENO);
}
