// The image side of conversation drafts, on this computer only. The core keeps each draft's text
// (with "[图片]" at every image); this store keeps, per conversation whose draft holds images,
// that text and the paths of the images, and it owns every image file the composer makes
// (pasted, captured, edited): only `discard` deletes one, and only when no draft and no send in
// flight still names it.
//
// Files: <data folder>/composer-drafts/drafts.json (one JSON object, members in order, unknown
// members of an entry kept) and one folder "image-<random>" per image holding "图片.png".
// drafts.json is read once, on first use, and from then on rewritten from memory: through a
// temporary file renamed over it, so a crash or a full disk mid-write keeps the old drafts.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "ui/app/atomic_file.h"
#include "ui/composer/composer_fragment.h"

namespace norvalet::ui {

// A file-system failure of save or writeImage, with its text in Chinese.
class DraftsWriteError : public std::runtime_error {
 public:
  explicit DraftsWriteError(const QString& message)
      : std::runtime_error(message.toStdString()), m_message(message) {}
  const QString& message() const { return m_message; }

 private:
  QString m_message;
};

class RichComposerDrafts {
 public:
  // `write` writes drafts.json's and the images' bytes; tests fail it part-way.
  explicit RichComposerDrafts(QString folder, WriteAllFn write = writeAll);

  // The store of the process, in the data folder beside the preferences.
  static RichComposerDrafts& instance();

  const QString& folder() const { return m_folder; }

  // The composer's content for a conversation's draft text: its images when the stored entry
  // matches that text and every image is still there, else the text as it is.
  ComposerFragment restore(const QString& conversationId, const QString& text);
  // Throws DraftsWriteError; the change is kept in memory all the same.
  void save(const QString& conversationId, const ComposerFragment& fragment);
  void retain(const QStringList& paths);
  void release(const QStringList& paths);
  // Deletes the image's folder when nothing names it and it is one of the store's own.
  void discard(const QString& path);
  // The path of a new "图片.png" in a new image folder; throws DraftsWriteError.
  QCoro::Task<QString> writeImage(QByteArray bytes);

 private:
  void load();
  bool named(const QString& path) const;

  QString m_folder;
  WriteAllFn m_write;
  nlohmann::ordered_json m_drafts = nlohmann::ordered_json::object();
  QHash<QString, int> m_retained;
  bool m_loaded = false;
};

}  // namespace norvalet::ui
