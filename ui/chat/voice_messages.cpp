/*
 * Turns a message's attachments into blob ids and hands them on: the first id is the playback key,
 * the whole list goes to a transcript. Transcripts sit in a map by message id, so cardFor gives
 * nothing until transcribe has run for that message. A card's retry comes back through run on the
 * same transcript object.
 */
#include "ui/chat/voice_messages.h"

#include "ui/bridges/voice_files.h"
#include "ui/chat/voice_transcript_card.h"

namespace norvalet::ui {
namespace {

QStringList blobIdsOf(const MessageSummary& message) {
  QStringList ids;
  for (const auto& attachment : message.attachments) {
    if (attachment && !attachment->blobId.isEmpty()) ids << attachment->blobId;
  }
  return ids;
}

}  // namespace

QString voiceKeyOf(const MessageSummary& message) {
  const QStringList ids = blobIdsOf(message);
  return ids.isEmpty() ? QString() : ids.front();
}

VoiceMessages::VoiceMessages(const AppActions& actions, Engines engines, QObject* parent)
    : QObject(parent),
      m_actions(actions),
      m_transcriptEngines(std::move(engines.transcript)),
      m_playback(std::move(engines.playback)) {
  connect(&m_playback, &VoicePlayback::changed, this, &VoiceMessages::playbackChanged);
}

VoiceMessages::~VoiceMessages() {
  // Disposing here comes while the members are still whole; they are destroyed after this body.
  m_playback.dispose();
  for (auto& [id, transcript] : m_transcripts) transcript->dispose();
}

void VoiceMessages::togglePlayback(const MessageSummary& message,
                                   VoicePlayback::ErrorSink onError) {
  const QString key = voiceKeyOf(message);
  if (key.isEmpty()) {
    if (onError) onError(voiceUnavailable());
    return;
  }
  m_playback.toggle(key, voiceFileOf(m_actions, key), std::move(onError));
}

bool VoiceMessages::isPlaying(const MessageSummary& message) const {
  const QString key = voiceKeyOf(message);
  // Without the empty check, a message with no voice would match an empty playing key.
  return !key.isEmpty() && m_playback.playingKey() == key;
}

VoiceTranscript* VoiceMessages::transcriptOf(const QString& msgId) const {
  const auto found = m_transcripts.find(msgId);
  return found == m_transcripts.end() ? nullptr : found->second.get();
}

VoiceTranscript& VoiceMessages::transcribe(const MessageSummary& message) {
  // A new id gets an empty pointer, filled on the next line. Later requests find the same object,
  // so references returned earlier stay valid.
  auto& slot = m_transcripts[message.msgId];
  if (!slot) slot = std::make_unique<VoiceTranscript>(m_transcriptEngines);
  run(*slot, blobIdsOf(message));
  return *slot;
}

void VoiceMessages::run(VoiceTranscript& transcript, const QStringList& blobIds) {
  transcript.transcribe(voiceFilesOf(m_actions, blobIds));
}

VoiceTranscriptCard* VoiceMessages::cardFor(const MessageSummary& message, QWidget* parent) {
  VoiceTranscript* transcript = transcriptOf(message.msgId);
  if (!transcript) return nullptr;
  const QStringList blobIds = blobIdsOf(message);
  // The parent owns the card, which may outlive this object or the transcript. Either pointer then
  // reads null and a retry does nothing.
  return new VoiceTranscriptCard(
      transcript,
      [self = QPointer<VoiceMessages>(this), transcript = QPointer<VoiceTranscript>(transcript),
       blobIds] {
        if (self && transcript) self->run(*transcript, blobIds);
      },
      parent);
}

}  // namespace norvalet::ui
