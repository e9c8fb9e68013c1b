// Fixtures of the voice tests, made at test time: WAV files of our own writing, and files the
// ffmpeg and espeak-ng tools make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavix::voice::testing_util {

// A canonical PCM WAV file of 16-bit samples (interleaved when there are several channels).
std::string Wav16(int rate, int channels, std::span<const int16_t> samples);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

// Runs the tool with its output streams discarded; its exit code (-1 when it could not run).
int RunTool(const std::string& program, const std::vector<std::string>& args);
// ffmpeg -y -loglevel error <args>; true on success.
bool Ffmpeg(const std::vector<std::string>& args);
// espeak-ng speaking `text` into a WAV file; true on success.
bool Speak(const std::string& text, const std::filesystem::path& wav);

}  // namespace tavix::voice::testing_util
