/*
 * Derives the draft text, the send plan and slices from one text and its map of image offsets,
 * walked in ascending order. A binding whose offset lies outside the text is skipped by all but
 * the draft text, which ignores bindings.
 */
#include "ui/composer/composer_fragment.h"

#include <algorithm>
#include <utility>

namespace norvalet::ui {

ComposerFragment::ComposerFragment(QString text, QMap<int, QString> images)
    : m_text(std::move(text)), m_images(std::move(images)) {}

QList<QString> ComposerFragment::paths() const {
  QList<QString> out;
  for (auto it = m_images.cbegin(); it != m_images.cend(); ++it) {
    if (it.key() >= 0 && it.key() < m_text.size()) out.append(it.value());
  }
  return out;
}

QString ComposerFragment::draftText() const {
  QString out = m_text;
  out.replace(kObjectCharacter, QString::fromUtf16(kImageDraftMarker));
  return out;
}

QList<SendPlanEntry> ComposerFragment::messages() const {
  QList<SendPlanEntry> plan;
  int start = 0;
  const int length = static_cast<int>(m_text.size());
  for (auto it = m_images.cbegin(); it != m_images.cend(); ++it) {
    const int i = it.key();
    if (i < 0 || i >= length) continue;
    // Adjacent images leave no empty run between them. For "ab", an image and "c", the entries end
    // at 2, 3 and 4. An unbound U+FFFC stays inside its text run.
    if (start < i) plan.append({i, std::nullopt, m_text.mid(start, i - start)});
    plan.append({i + 1, it.value(), std::nullopt});
    start = i + 1;
  }
  if (start < length) plan.append({length, std::nullopt, m_text.mid(start)});
  return plan;
}

ComposerFragment ComposerFragment::slice(int start, std::optional<int> end) const {
  const int length = static_cast<int>(m_text.size());
  const int from = std::clamp(start, 0, length);
  // Bounded below by from, so a reversed range such as 3 to 1 gives an empty fragment.
  const int to = std::clamp(end.value_or(length), from, length);
  QMap<int, QString> images;
  for (auto it = m_images.cbegin(); it != m_images.cend(); ++it) {
    if (it.key() >= from && it.key() < to) images.insert(it.key() - from, it.value());
  }
  return ComposerFragment(m_text.mid(from, to - from), std::move(images));
}

}  // namespace norvalet::ui
