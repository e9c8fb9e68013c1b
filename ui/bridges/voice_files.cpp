/*
 * Finds the local file of an attachment, at once or through a resolver that does it later.
 * Everything goes through AttachmentCalls::file: ask for the path, fetch when there is none, ask
 * again. Making a resolver starts nothing; the core is called when the resolver is. A file that
 * cannot be had is an empty result from localAttachmentFile but a RecognitionFailure from the
 * resolvers.
 */
#include "ui/bridges/voice_files.h"

namespace norvalet::ui {
namespace {

// The two calls a resolver needs, copied: a resolver may outlive the screen that made it.
struct AttachmentCalls {
  // Either function may be unset; file tests each before calling it.
  std::function<QCoro::Task<void>(const QString&)> fetch;
  std::function<QCoro::Task<std::optional<QString>>(const QString&)> localPath;

  explicit AttachmentCalls(const AppActions& actions)
      : fetch(actions.fetchAttachment), localPath(actions.attachmentLocalPath) {}

  // Takes the id by value because the task uses it after suspending. The object itself is not
  // copied, so it must live until the task is done.
  QCoro::Task<std::optional<QString>> file(QString blobId) const {
    if (!localPath) co_return std::nullopt;
    std::optional<QString> path = co_await localPath(blobId);
    if (path && !path->isEmpty()) co_return path;
    if (!fetch) co_return std::nullopt;
    co_await fetch(blobId);
    // The fetch returns no path, so the core is asked a second time. An error from the fetch skips
    // this and reaches the caller.
    path = co_await localPath(blobId);
    // An empty path counts as no file, so callers need to test only the optional.
    if (path && path->isEmpty()) path.reset();
    co_return path;
  }
};

}  // namespace

QCoro::Task<std::optional<QString>> localAttachmentFile(const AppActions& actions, QString blobId) {
  // Copied before the first wait, so the caller's actions are not needed afterwards.
  const AttachmentCalls calls(actions);
  co_return co_await calls.file(std::move(blobId));
}

VoicePlayback::PathSource voiceFileOf(const AppActions& actions, QString blobId) {
  // The captures live in the function object, not in the running task: whoever calls it must keep
  // it until the task ends, as toggle does by taking it by value.
  return [calls = AttachmentCalls(actions), blobId]() -> QCoro::Task<QString> {
    const std::optional<QString> path = co_await calls.file(blobId);
    if (!path) throw RecognitionFailure(voiceUnavailable());
    co_return *path;
  };
}

VoiceTranscript::FilesSource voiceFilesOf(const AppActions& actions, QStringList blobIds) {
  return [calls = AttachmentCalls(actions), blobIds]() -> QCoro::Task<QStringList> {
    QStringList paths;
    // One attachment after another. The first that cannot be had ends the loop, and those behind
    // it are not fetched.
    for (const QString& blobId : blobIds) {
      const std::optional<QString> path = co_await calls.file(blobId);
      if (!path) throw RecognitionFailure(attachmentUnavailable());
      paths.append(*path);
    }
    co_return paths;
  };
}

}  // namespace norvalet::ui
