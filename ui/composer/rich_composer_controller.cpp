/*
 * Keeps a composer's text and the image files bound to offsets in it in step through edits.
 * setValue gets a whole new value, works out which span of the old text was replaced and remaps
 * the bindings around it. insert and restore know the span beforehand, set the bindings themselves
 * and store the value directly. In each case the bindings are settled before changed is sent, so a
 * listener reads a matching pair. Display sizes are held apart, by path, and prepareImages fills
 * them in.
 */
#include "ui/composer/rich_composer_controller.h"

#include <QImageReader>
#include <QSet>
#include <cmath>
#include <utility>

namespace norvalet::ui {
namespace {

// Bindings before `from` stay, those in [from, oldEnd) are dropped, later ones move by `shift`.
QMap<int, QString> remapImages(const QMap<int, QString>& images, int from, int oldEnd, int shift) {
  QMap<int, QString> out;
  for (auto it = images.cbegin(); it != images.cend(); ++it) {
    if (it.key() < from) {
      out.insert(it.key(), it.value());
    } else if (it.key() >= oldEnd) {
      // An image at oldEnd itself moves too. With "abc" and an image at 3, typing two characters
      // at 3 gives from = oldEnd = 3 and a shift of 2, so the image goes to 5.
      out.insert(it.key() + shift, it.value());
    }
  }
  return out;
}

}  // namespace

ComposerValue ComposerValue::collapsed(QString text, int caret) {
  return ComposerValue{std::move(text), caret, caret, -1, -1};
}

RichComposerController::RichComposerController(QObject* parent) : QObject(parent) {}

void RichComposerController::setValue(const ComposerValue& value) {
  const QString& o = m_value.text;
  const QString& n = value.text;
  if (o != n) {
    const int s = m_value.selectionStart;
    const int e = m_value.selectionEnd;
    const int oldLength = static_cast<int>(o.size());
    const int newLength = static_cast<int>(n.size());
    int p = 0;
    int oe = oldLength;
    int ne = newLength;
    // If the edit replaced the old selection, k is the length of what was put in: with 2 to 4
    // selected in four characters and a new length of 3, k = 2 + 3 - 4 = 1. The text on both sides
    // must match as well, or the span is found by comparison below.
    const int k = (e - s) + newLength - oldLength;
    const bool replacedSelection =
        m_value.selectionValid() && s <= e && e <= oldLength && k >= 0 && s + k <= newLength &&
        QStringView(n).left(s) == QStringView(o).left(s) &&
        QStringView(n).mid(s + k) == QStringView(o).mid(e);
    if (replacedSelection) {
      p = s;
      oe = e;
      ne = s + k;
    } else {
      const int shorter = std::min(oldLength, newLength);
      while (p < shorter && o[p] == n[p]) ++p;
      // A deletion inside a run of equal characters: the caret says which one went.
      if (newLength < oldLength && value.selectionValid() && value.selectionCollapsed() &&
          value.selectionStart < p) {
        // Two images are the same character, so deleting the first of two after "ab" looks as if
        // the second went. The new caret 2 pulls p back from 3 to 2, the span becomes 2 to 3, and
        // the image that stays keeps its own file.
        p = value.selectionStart;
      }
      // Stopping at p keeps the common tail from overlapping the common head.
      while (p < oe && p < ne && o[oe - 1] == n[ne - 1]) {
        --oe;
        --ne;
      }
    }
    m_images = remapImages(m_images, p, oe, ne - oe);
  }
  // Comes after the remap, since o refers to the text inside m_value.
  m_value = value;
  emit changed();
}

// For callers that have already set m_images; a remap here would shift those bindings a second
// time.
void RichComposerController::setValueDirect(const ComposerValue& value) {
  m_value = value;
  emit changed();
}

ComposerFragment RichComposerController::fragment() const {
  QMap<int, QString> bound;
  for (auto it = m_images.cbegin(); it != m_images.cend(); ++it) {
    // A binding is passed on only where the text has the object character at its offset.
    if (it.key() >= 0 && it.key() < m_value.text.size() && m_value.text[it.key()] == kObjectCharacter)
      bound.insert(it.key(), it.value());
  }
  return ComposerFragment(m_value.text, std::move(bound));
}

ComposerFragment RichComposerController::selectedFragment() const {
  if (!m_value.selectionValid()) return {};
  const int a = std::min(m_value.selectionStart, m_value.selectionEnd);
  const int b = std::max(m_value.selectionStart, m_value.selectionEnd);
  return fragment().slice(a, b);
}

void RichComposerController::restore(const ComposerFragment& fragment) {
  m_images = fragment.images();
  setValueDirect(ComposerValue::collapsed(fragment.text(), static_cast<int>(fragment.text().size())));
}

void RichComposerController::insert(const ComposerFragment& fragment) {
  const int length = static_cast<int>(m_value.text.size());
  int a = m_value.selectionStart;
  int b = m_value.selectionEnd;
  if (!m_value.selectionValid()) {
    a = b = length;
  }
  if (a > b) std::swap(a, b);
  a = std::min(a, length);
  b = std::min(b, length);
  const int n = static_cast<int>(fragment.text().size());
  QMap<int, QString> images = remapImages(m_images, a, b, a + n - b);
  for (auto it = fragment.images().cbegin(); it != fragment.images().cend(); ++it) {
    images.insert(it.key() + a, it.value());
  }
  m_images = std::move(images);
  const QString text = m_value.text.left(a) + fragment.text() + m_value.text.mid(b);
  setValueDirect(ComposerValue::collapsed(text, a + n));
}

void RichComposerController::insertImage(const QString& path) {
  insert(ComposerFragment(QString(kObjectCharacter), {{0, path}}));
}

QCoro::Task<> RichComposerController::prepareImages(ComposerFragment fragment) {
  QSet<QString> seen;
  for (const QString& path : fragment.paths()) {
    if (seen.contains(path) || m_imageSizes.contains(path)) continue;
    seen.insert(path);
    const std::optional<QSize> pixels = readImageSize(path);
    m_imageSizes.insert(path, pixels ? displayImageSize(QSizeF(*pixels)) : kUnknownImageDisplaySize);
  }
  co_return;
}

std::optional<QSize> RichComposerController::readImageSize(const QString& path) {
  // The header alone: nothing is decoded here, however large the file.
  QImageReader reader(path);
  if (!reader.canRead()) return std::nullopt;
  const QSize size = reader.size();
  if (!size.isValid()) return std::nullopt;
  return size;
}

QSizeF RichComposerController::displayImageSize(QSizeF pixelSize) {
  const double w = pixelSize.width();
  const double h = pixelSize.height();
  // Zero, negative, infinite and NaN sides leave here, so the division below has a finite divisor
  // above zero.
  if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0)) return kInvalidImageDisplaySize;
  // Small images are enlarged as well: 50 by 100 has a scale of 2 and becomes 100 by 200.
  const double scale = kImageDisplayLongSide / std::max(w, h);
  // The longer side is exactly the display length, free of rounding.
  if (w >= h) return QSizeF(kImageDisplayLongSide, h * scale);
  return QSizeF(w * scale, kImageDisplayLongSide);
}

QSizeF RichComposerController::imageSize(const QString& path) const {
  return m_imageSizes.value(path, kUnknownImageDisplaySize);
}

std::optional<int> RichComposerController::caretImageOffset() const {
  if (!m_value.selectionValid() || !m_value.selectionCollapsed()) return std::nullopt;
  const int caret = m_value.selectionStart;
  // The caret lies before the character at its own offset, so this is the image after it; caret -
  // 1 is the one before.
  if (m_images.contains(caret)) return caret;
  if (m_images.contains(caret - 1)) return caret - 1;
  return std::nullopt;
}

std::optional<double> RichComposerController::caretImageHeight() const {
  const std::optional<int> offset = caretImageOffset();
  if (!offset) return std::nullopt;
  return imageSize(m_images.value(*offset)).height();
}

}  // namespace norvalet::ui
