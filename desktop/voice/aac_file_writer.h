// 48 kHz mono 16-bit samples encoded as AAC at 96 kbit/s into an MPEG-4 file.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <span>

namespace norvalet::desktop {

inline constexpr int kVoiceSampleRate = 48000;
inline constexpr int kVoiceBitRate = 96000;

class AacFileWriter {
 public:
  AacFileWriter();
  ~AacFileWriter();
  AacFileWriter(const AacFileWriter&) = delete;
  AacFileWriter& operator=(const AacFileWriter&) = delete;

  // Creates path (a new file, 0600) and writes the container's header.
  bool open(const QString& path);
  bool write(std::span<const int16_t> samples);
  // Encodes what is left, drains the encoder and writes the trailer.
  bool finish();

 private:
  struct State;
  bool encodePending(bool last);
  bool drain();
  std::unique_ptr<State> m;
};

}  // namespace norvalet::desktop
