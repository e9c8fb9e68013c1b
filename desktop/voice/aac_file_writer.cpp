/*
 * Encodes 16-bit samples as AAC and writes them into an MP4 file through libavcodec and
 * libavformat. The order is open, then write as often as needed, then finish; write and finish
 * return false until open has written the header. Samples wait in pending until they fill an
 * encoder frame, encodePending sends the frames, and drain moves the finished packets into the
 * file.
 */
#include "desktop/voice/aac_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace norvalet::desktop {

struct AacFileWriter::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::vector<float> pending;  // samples not yet a full encoder frame
  // Counted in samples, which matches the codec's time base of 1/48000 s.
  int64_t nextPts = 0;
  bool headerWritten = false;

  // Also runs on a half-built state after a failed open: the FFmpeg free functions accept null
  // pointers. The file is closed before the format context that holds it is freed.
  ~State() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

AacFileWriter::AacFileWriter() : m(std::make_unique<State>()) {}
AacFileWriter::~AacFileWriter() = default;

bool AacFileWriter::open(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  // The file is made here, new and private; the muxer then writes into it.
  const int fd =
      ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // O_EXCL makes this fail when the path already exists, so an earlier file is not overwritten.
  if (fd < 0) return false;
  ::close(fd);

  // The encoder's statistics are not for the user's terminal.
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* aac = avcodec_find_encoder_by_name("aac");
  if (!aac || avformat_alloc_output_context2(&m->format, nullptr, "mp4", name.constData()) < 0) {
    return false;
  }
  m->codec = avcodec_alloc_context3(aac);
  if (!m->codec) return false;
  m->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  m->codec->sample_rate = kVoiceSampleRate;
  m->codec->bit_rate = kVoiceBitRate;
  m->codec->time_base = {1, kVoiceSampleRate};
  av_channel_layout_default(&m->codec->ch_layout, 1);
  // Has to be set before avcodec_open2: MP4 keeps the codec's setup data in the header, not in the
  // packets.
  if (m->format->oformat->flags & AVFMT_GLOBALHEADER) {
    m->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (avcodec_open2(m->codec, aac, nullptr) < 0) return false;
  m->stream = avformat_new_stream(m->format, nullptr);
  // Copied after the codec is opened, because that is when its setup data exists.
  if (!m->stream || avcodec_parameters_from_context(m->stream->codecpar, m->codec) < 0) {
    return false;
  }
  m->stream->time_base = m->codec->time_base;
  m->frame = av_frame_alloc();
  m->packet = av_packet_alloc();
  if (!m->frame || !m->packet) return false;
  if (avio_open(&m->format->pb, name.constData(), AVIO_FLAG_WRITE) < 0) return false;
  if (avformat_write_header(m->format, nullptr) < 0) return false;
  m->headerWritten = true;
  return true;
}

bool AacFileWriter::write(std::span<const int16_t> samples) {
  if (!m->headerWritten) return false;
  // Scales to -1.0 up to just under 1.0: -32768 becomes -1.0 and 16384 becomes 0.5.
  for (const int16_t v : samples) m->pending.push_back(v / 32768.0f);
  return encodePending(false);
}

// Sends full frames, and with last also the short remainder. With a frame size of 1024 and 2500
// samples pending, two frames go out and 452 samples stay for the next call, or go out as a third,
// shorter frame when last is set.
bool AacFileWriter::encodePending(bool last) {
  const size_t frameSize = m->codec->frame_size;
  size_t used = 0;
  while (m->pending.size() - used >= frameSize || (last && used < m->pending.size())) {
    const size_t n = std::min(frameSize, m->pending.size() - used);
    // The encoder may still hold a reference to the previous buffer, so the frame gets a new one
    // each time round.
    av_frame_unref(m->frame);
    m->frame->format = m->codec->sample_fmt;
    m->frame->sample_rate = kVoiceSampleRate;
    m->frame->nb_samples = static_cast<int>(n);
    if (av_channel_layout_copy(&m->frame->ch_layout, &m->codec->ch_layout) < 0 ||
        av_frame_get_buffer(m->frame, 0) < 0) {
      return false;
    }
    std::copy_n(m->pending.data() + used, n, reinterpret_cast<float*>(m->frame->data[0]));
    m->frame->pts = m->nextPts;
    m->nextPts += static_cast<int64_t>(n);
    used += n;
    if (avcodec_send_frame(m->codec, m->frame) < 0 || !drain()) return false;
  }
  // Removed once after the loop, so the remaining samples are shifted a single time.
  m->pending.erase(m->pending.begin(), m->pending.begin() + static_cast<ptrdiff_t>(used));
  return true;
}

bool AacFileWriter::drain() {
  for (;;) {
    const int rc = avcodec_receive_packet(m->codec, m->packet);
    // Both are normal ends: the encoder wants more input, or it has been flushed and is empty.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return false;
    // The muxer may have changed the stream's time base when it wrote the header, so the times are
    // converted and not taken as equal.
    av_packet_rescale_ts(m->packet, m->codec->time_base, m->stream->time_base);
    m->packet->stream_index = m->stream->index;
    if (av_interleaved_write_frame(m->format, m->packet) < 0) return false;
  }
}

bool AacFileWriter::finish() {
  if (!m->headerWritten) return false;
  // The null frame tells the encoder that the input is over, which makes it release the packets it
  // still holds.
  if (!encodePending(true) || avcodec_send_frame(m->codec, nullptr) < 0 || !drain()) return false;
  // The trailer needs the file open. avio_closep also clears the pointer, so the destructor does
  // not close it again.
  return av_write_trailer(m->format) == 0 && avio_closep(&m->format->pb) == 0;
}

}  // namespace norvalet::desktop
