// The files staged above the composer until the message is sent: at most nine, each once, with
// at most one selected for the keyboard to delete.
//
// A file's identity is its canonical path compared exactly: Linux file systems tell "A.txt" and
// "a.txt" apart, and a relative path or a link to a staged file is that same file.
#pragma once

#include <QList>
#include <QSet>
#include <QString>

namespace norvalet::ui {

struct ComposerAttachmentItem {
  qint64 id = 0;
  QString path;
  QString name;
  qint64 size = 0;
  bool isImage = false;
};

// The extension after the last "." of the lower-cased path is a picture format we send inline.
bool isImagePath(const QString& path);
// The card's size text: "" below 1 byte, else "1023B", "1.0K", "10K", "5.0M", "2048G".
QString displaySize(qint64 bytes);
// The identity of a staged file (see above).
QString attachmentKey(const QString& path);

class ComposerAttachmentDraft {
 public:
  static constexpr int kLimit = 9;

  // Adds in order, skipping files already staged and stopping at the limit; how many were added.
  int add(const QStringList& paths);
  void remove(const QSet<qint64>& ids);
  void select(qint64 id);
  void removeAll();
  // What Backspace in an empty input removes: the selection, else the last card.
  QSet<qint64> deletionTargets() const;

  bool isEmpty() const { return m_items.isEmpty(); }
  QList<ComposerAttachmentItem> items() const { return m_items; }
  QSet<qint64> selection() const { return m_selection; }

 private:
  QList<ComposerAttachmentItem> m_items;
  QSet<qint64> m_selection;
};

}  // namespace norvalet::ui
