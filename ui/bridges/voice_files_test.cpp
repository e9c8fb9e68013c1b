/*
 * Tests the attachment lookup on its own and then through a real VoicePlayback and
 * VoiceTranscript, where its failures become messages for the user. FakeAttachments plays the
 * core: a fetch adds to held whatever fetchable lists for that id, so the second lookup can find
 * it. Its calls point back at the fake, which must outlive every resolver made from it.
 */
#include "ui/bridges/voice_files.h"

#include <gtest/gtest.h>

#include "testing/ui/qt_wait.h"
#include "ui/bridges/local_recognition_test_util.h"
#include "ui/bridges/voice_files_test_util.h"

namespace norvalet::ui {
namespace {

TEST(VoiceFiles, AHeldFileIsUsedAsItIsAndAMissingOneIsFetchedFirst) {
  testing::FakeAttachments core;
  core.held = {{"held", "/data/held.m4a"}};
  core.fetchable = {{"remote", "/data/remote.m4a"}};
  const AppActions actions = core.actions();
  EXPECT_EQ(QCoro::waitFor(localAttachmentFile(actions, "held")), "/data/held.m4a");
  // A file the device already holds must not cause a fetch.
  EXPECT_TRUE(core.fetched.empty());
  EXPECT_EQ(QCoro::waitFor(localAttachmentFile(actions, "remote")), "/data/remote.m4a");
  // The fetch of "gone" succeeds but brings nothing, so the result is empty instead of an error.
  EXPECT_EQ(QCoro::waitFor(localAttachmentFile(actions, "gone")), std::nullopt);
  // One fetch for each missing file, with no retry for the one that stayed missing.
  EXPECT_EQ(core.fetched, (std::vector<QString>{"remote", "gone"}));
  // The transcript's files keep the order of the attachments.
  EXPECT_EQ(QCoro::waitFor(voiceFilesOf(actions, {"remote", "held"})()),
            (QStringList{"/data/remote.m4a", "/data/held.m4a"}));
}

TEST(VoiceFiles, PlaybackAndTranscriptShowWhyThereIsNothingToPlay) {
  testing::FakeAttachments core;
  testing::FakeEngines engines;
  VoicePlayback playback(engines.factory(kPlaybackTimeout));
  VoiceTranscript transcript(engines.factory());
  std::vector<QString> errors;
  const auto onError = [&](const QString& message) { errors.push_back(message); };

  // The returned task is not awaited: the outcome arrives through onError, and for the transcript
  // through its own state.
  playback.toggle("gone", voiceFileOf(core.actions(), "gone"), onError);
  transcript.transcribe(voiceFilesOf(core.actions(), {"gone"}));
  // The two run independently, so the wait covers both.
  ASSERT_TRUE(testing::waitUntil([&] { return errors.size() == 1 && !transcript.running(); }));
  EXPECT_EQ(errors[0], QStringLiteral("语音不可用，请重新下载。"));
  EXPECT_EQ(transcript.error(), QStringLiteral("附件不可用，请重新下载。"));
  // One attachment missing among held ones fails the transcript as well: no text of a part.
  core.held = {{"held", "/data/held.m4a"}};
  // The first file is found and only the second is missing, yet the error is the same as with
  // none.
  transcript.transcribe(voiceFilesOf(core.actions(), {"held", "gone"}));
  ASSERT_TRUE(testing::waitUntil([&] { return !transcript.running(); }));
  EXPECT_EQ(transcript.error(), QStringLiteral("附件不可用，请重新下载。"));

  // Now the fetch throws a plain runtime_error. toggle has no user text for that and reports its
  // general read failure, unlike the missing file above, whose RecognitionFailure brings its own
  // message.
  core.fetchFails = true;
  playback.toggle("broken", voiceFileOf(core.actions(), "broken"), onError);
  ASSERT_TRUE(testing::waitUntil([&] { return errors.size() == 2; }));
  EXPECT_EQ(errors[1], QStringLiteral("语音读取失败，请重试。"));
  // toggle reports the error first and resets right after it without waiting in between, so the
  // key is already cleared here.
  EXPECT_FALSE(playback.playingKey());
  EXPECT_EQ(engines.made(), 2u);  // the two transcripts': a playback without a file runs nothing
}

}  // namespace
}  // namespace norvalet::ui
