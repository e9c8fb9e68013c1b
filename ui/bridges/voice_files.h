// Where a voice message's audio comes from for its playback and its transcript: the file the
// device holds for each attachment, fetched first through the core when it holds none yet. The
// chat screen hands these to VoicePlayback::toggle and VoiceTranscript::transcribe.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <optional>

#include "ui/app/app_actions.h"
#include "ui/bridges/voice_playback.h"
#include "ui/bridges/voice_transcript.h"

namespace norvalet::ui {

// The attachment's local file: the one the core already has, else the one after a fetch; none
// when the core has none even then. Failures of the core's calls propagate.
QCoro::Task<std::optional<QString>> localAttachmentFile(const AppActions& actions, QString blobId);

// The file to play; a voice that cannot be had locally fails with "语音不可用，请重新下载。".
VoicePlayback::PathSource voiceFileOf(const AppActions& actions, QString blobId);

// The files to transcribe, one per attachment in order; an attachment that cannot be had locally
// fails the whole transcript with "附件不可用，请重新下载。", since a text of only some of the
// recording would read as the whole.
VoiceTranscript::FilesSource voiceFilesOf(const AppActions& actions, QStringList blobIds);

}  // namespace norvalet::ui
