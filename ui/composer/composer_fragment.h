// The composer's content as an immutable value: text in which every inline image is one U+FFFC,
// with the offsets of those characters bound to image files. Offsets are QString (UTF-16) offsets.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace norvalet::ui {

inline constexpr QChar kObjectCharacter{0xFFFC};
inline constexpr char16_t kImageDraftMarker[] = u"[图片]";

// One step of the send plan: a text run or one image. Exactly one of path and text is set.
struct SendPlanEntry {
  int end = 0;
  std::optional<QString> path;
  std::optional<QString> text;

  friend bool operator==(const SendPlanEntry&, const SendPlanEntry&) = default;
};

class ComposerFragment {
 public:
  ComposerFragment() = default;
  ComposerFragment(QString text, QMap<int, QString> images);

  const QString& text() const { return m_text; }
  const QMap<int, QString>& images() const { return m_images; }
  bool isEmpty() const { return m_text.isEmpty(); }

  // The bound paths in offset order; a path bound twice appears twice.
  QList<QString> paths() const;
  // The text with every U+FFFC, bound or typed, shown as the image marker.
  QString draftText() const;
  QList<SendPlanEntry> messages() const;
  // text[start, end) with the images inside it, their offsets counted from start.
  ComposerFragment slice(int start, std::optional<int> end = std::nullopt) const;

  friend bool operator==(const ComposerFragment&, const ComposerFragment&) = default;

 private:
  QString m_text;
  QMap<int, QString> m_images;
};

}  // namespace norvalet::ui
