#include "recognizer/voice/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <memory>

namespace tavix::voice {

VoiceStatus AppendPcm16(std::span<const uint8_t> bytes, std::vector<float>& samples) {
  if (bytes.size() % 2 != 0) return VoiceStatus::kTooLarge;
  const size_t count = bytes.size() / 2;
  if (count > kMaxSamples - samples.size()) return VoiceStatus::kTooLarge;
  for (size_t i = 0; i < count; ++i) {
    const auto value = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i]) |
                                            (static_cast<uint16_t>(bytes[2 * i + 1]) << 8));
    samples.push_back(static_cast<float>(value) / 32768.0f);
  }
  return VoiceStatus::kOk;
}

namespace {

// Input rates a resampler is made for. A header may claim any rate; one of a gigahertz makes the
// resampler take seconds and gigabytes before it fails, and a tiny one multiplies every input
// sample into thousands of output samples.
constexpr int kMinInputRate = 1000;
constexpr int kMaxInputRate = 768000;

// The largest block FFmpeg may allocate at once. A container's own length fields decide some of
// its allocations, so a file of a few hundred bytes could otherwise claim gigabytes; the buffers
// a voice file of 600 seconds really needs are far smaller.
constexpr size_t kMaxFfmpegBlock = 32u << 20;

struct InputCloser {
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecFreer {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct ResamplerFreer {
  void operator()(SwrContext* p) const { swr_free(&p); }
};

std::unique_ptr<AVFormatContext, InputCloser> OpenInput(const std::string& path) {
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kAllowedFormats, 0);
  // The "file:" prefix keeps any other protocol name out of how the path is read.
  const std::string url = "file:" + path;
  const int rc = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return nullptr;  // avformat_open_input frees the context on failure
  return std::unique_ptr<AVFormatContext, InputCloser>(raw);
}

// Turns decoded frames of any layout, rate and sample format into 16 kHz mono signed 16-bit
// buffers, each handed to AppendPcm16 as it is made. A frame whose format differs from the last
// one's starts a new resampler after the old one's remaining samples are taken.
class MonoConverter {
 public:
  explicit MonoConverter(std::vector<float>& samples) : samples_(samples) {}
  ~MonoConverter() { av_channel_layout_uninit(&layout_); }

  VoiceStatus Take(const AVFrame& frame) {
    if (frame.nb_samples <= 0) return VoiceStatus::kOk;
    if (!Matches(frame)) {
      const VoiceStatus flushed = Flush();
      if (flushed != VoiceStatus::kOk) return flushed;
      if (!Start(frame)) return VoiceStatus::kUnreadable;
    }
    return Convert(const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
  }

  // Takes what the resampler still holds.
  VoiceStatus Flush() {
    if (!resampler_) return VoiceStatus::kOk;
    for (;;) {
      const int64_t pending = swr_get_delay(resampler_.get(), kSampleRate);
      if (pending <= 0) break;
      const size_t before = samples_.size();
      const VoiceStatus status = Convert(nullptr, 0);
      if (status != VoiceStatus::kOk) return status;
      if (samples_.size() == before) break;
    }
    resampler_.reset();
    return VoiceStatus::kOk;
  }

 private:
  bool Matches(const AVFrame& frame) const {
    return resampler_ && frame.format == format_ && frame.sample_rate == rate_ &&
           av_channel_layout_compare(&frame.ch_layout, &layout_) == 0;
  }

  bool Start(const AVFrame& frame) {
    if (frame.sample_rate < kMinInputRate || frame.sample_rate > kMaxInputRate ||
        frame.ch_layout.nb_channels <= 0) {
      return false;
    }
    av_channel_layout_uninit(&layout_);
    if (av_channel_layout_copy(&layout_, &frame.ch_layout) < 0) return false;
    format_ = frame.format;
    rate_ = frame.sample_rate;
    // A stream that names only its channel count is taken in the usual order for that count.
    AVChannelLayout in_layout{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&in_layout, frame.ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&in_layout, &frame.ch_layout) < 0) {
      return false;
    }
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;  // FFmpeg 5.1 takes it as non-const
    SwrContext* raw = nullptr;
    const int rc = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_S16, kSampleRate, &in_layout,
                                       static_cast<AVSampleFormat>(frame.format), frame.sample_rate,
                                       0, nullptr);
    av_channel_layout_uninit(&in_layout);
    resampler_.reset(raw);
    return rc >= 0 && swr_init(raw) >= 0;
  }

  VoiceStatus Convert(const uint8_t** in, int in_count) {
    const int capacity = swr_get_out_samples(resampler_.get(), in_count);
    if (capacity < 0) return VoiceStatus::kUnreadable;
    if (capacity == 0) return VoiceStatus::kOk;
    buffer_.resize(static_cast<size_t>(capacity) * 2);
    uint8_t* out = buffer_.data();
    const int made = swr_convert(resampler_.get(), &out, capacity, in, in_count);
    if (made < 0) return VoiceStatus::kUnreadable;
    return AppendPcm16(std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(made) * 2),
                       samples_);
  }

  std::vector<float>& samples_;
  std::unique_ptr<SwrContext, ResamplerFreer> resampler_;
  AVChannelLayout layout_{};
  int format_ = -1;
  int rate_ = 0;
  std::vector<uint8_t> buffer_;
};

// Receives every frame the decoder has ready; kOk once it wants more input or has ended.
VoiceStatus Drain(AVCodecContext& codec, AVFrame& frame, MonoConverter& converter) {
  for (;;) {
    const int rc = avcodec_receive_frame(&codec, &frame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return VoiceStatus::kOk;
    if (rc < 0) return VoiceStatus::kUnreadable;
    const VoiceStatus status = converter.Take(frame);
    av_frame_unref(&frame);
    if (status != VoiceStatus::kOk) return status;
  }
}

VoiceStatus DecodeInto(const std::string& path, std::vector<float>& samples) {
  auto input = OpenInput(path);
  if (!input) return VoiceStatus::kUnreadable;
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return VoiceStatus::kUnreadable;

  int stream_index = -1;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* stream = input->streams[i];
    if (stream_index < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      stream_index = static_cast<int>(i);
    } else {
      stream->discard = AVDISCARD_ALL;
    }
  }
  if (stream_index < 0) return VoiceStatus::kUnreadable;
  const AVCodecParameters* parameters = input->streams[stream_index]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (decoder == nullptr) return VoiceStatus::kUnreadable;
  std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), parameters) < 0) {
    return VoiceStatus::kUnreadable;
  }
  // One request per process on the caller's thread; a voice message gains nothing from more.
  codec->thread_count = 1;
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return VoiceStatus::kUnreadable;

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!packet || !frame) return VoiceStatus::kUnreadable;
  MonoConverter converter(samples);
  for (;;) {
    const int rc = av_read_frame(input.get(), packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return VoiceStatus::kUnreadable;
    if (packet->stream_index != stream_index) {
      av_packet_unref(packet.get());
      continue;
    }
    const int sent = avcodec_send_packet(codec.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0) return VoiceStatus::kUnreadable;
    const VoiceStatus status = Drain(*codec, *frame, converter);
    if (status != VoiceStatus::kOk) return status;
  }
  if (avcodec_send_packet(codec.get(), nullptr) < 0) return VoiceStatus::kUnreadable;
  VoiceStatus status = Drain(*codec, *frame, converter);
  if (status == VoiceStatus::kOk) status = converter.Flush();
  if (status != VoiceStatus::kOk) return status;
  return samples.empty() ? VoiceStatus::kUnreadable : VoiceStatus::kOk;
}

}  // namespace

VoiceStatus DecodeAudio(const std::string& path, std::vector<float>& samples) {
  samples.clear();
  // FFmpeg's own messages would reach standard error, which carries nothing of ours.
  av_log_set_level(AV_LOG_QUIET);
  av_max_alloc(kMaxFfmpegBlock);
  const VoiceStatus status = DecodeInto(path, samples);
  if (status != VoiceStatus::kOk) samples = std::vector<float>();
  return status;
}

}  // namespace tavix::voice
