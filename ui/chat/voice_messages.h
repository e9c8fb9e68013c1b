// What a conversation view keeps for its voice messages, and what a voice bubble asks of it: one
// playback for the whole view, keyed by the voice attachment's blob id, and one transcript per
// message id, made on the first request and kept while the view lives, so that a transcript
// once made is shown again when its row is built again. Audio files come from the core through
// the state's attachment actions (fetched first when the device holds none).
//
// A bubble toggles playback with togglePlayback, reads isPlaying and preparing after each
// playbackChanged, starts a transcript with transcribe and shows it with cardFor under itself.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>

#include "ui/app/app_actions.h"
#include "ui/app/models.h"
#include "ui/bridges/voice_playback.h"
#include "ui/bridges/voice_transcript.h"

class QWidget;

namespace norvalet::ui {

class VoiceTranscriptCard;

class VoiceMessages : public QObject {
  Q_OBJECT

 public:
  // The recognition engines; by default the program beside this one, with 660 s to play and
  // 180 s to transcribe.
  struct Engines {
    RecognitionFactory playback;
    RecognitionFactory transcript;
  };

  explicit VoiceMessages(const AppActions& actions, Engines engines = {},
                         QObject* parent = nullptr);
  // Stops the playback and the running transcripts; none of them notifies after that.
  ~VoiceMessages() override;

  // Plays the message's voice, or stops it when it is the one playing (another one playing
  // stops first); a failure goes to onError once, for the view's banner.
  void togglePlayback(const MessageSummary& message, VoicePlayback::ErrorSink onError);
  // Whether the message's voice is being prepared or played; preparing while it is fetched.
  bool isPlaying(const MessageSummary& message) const;
  bool preparing() const { return m_playback.preparing(); }
  void stopPlayback() { m_playback.stop(); }

  // The message's transcript, none before its first request.
  VoiceTranscript* transcriptOf(const QString& msgId) const;
  // Makes the message's transcript on the first request and runs it over the message's audio
  // files; a running one is left to finish.
  VoiceTranscript& transcribe(const MessageSummary& message);
  // The card that shows the message's transcript, whose "重试" runs it again; none before the
  // first request. The caller owns the card (a child of parent).
  VoiceTranscriptCard* cardFor(const MessageSummary& message, QWidget* parent);

 signals:
  void playbackChanged();

 private:
  void run(VoiceTranscript& transcript, const QStringList& blobIds);

  AppActions m_actions;
  RecognitionFactory m_transcriptEngines;
  VoicePlayback m_playback;
  std::map<QString, std::unique_ptr<VoiceTranscript>> m_transcripts;
};

// The key of a message's voice: its (first) attachment's blob id, or nothing without one.
QString voiceKeyOf(const MessageSummary& message);

}  // namespace norvalet::ui
