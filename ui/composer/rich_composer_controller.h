// The composer's editing state: the text value (text, selection, composing range) and beside it
// the map from each inline image's U+FFFC offset to the image file. Every change of the value goes
// through setValue, which moves or drops the image bindings for the edit, so that no binding ever
// points outside the text or at a character the edit replaced.
#pragma once

#include <QMap>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

#include "ui/composer/composer_fragment.h"

namespace norvalet::ui {

// A text field's value. An offset below 0 marks an absent selection or composing range.
struct ComposerValue {
  QString text;
  int selectionStart = -1;
  int selectionEnd = -1;
  int composingStart = -1;
  int composingEnd = -1;

  bool selectionValid() const { return selectionStart >= 0 && selectionEnd >= 0; }
  bool selectionCollapsed() const { return selectionStart == selectionEnd; }

  static ComposerValue collapsed(QString text, int caret);
  friend bool operator==(const ComposerValue&, const ComposerValue&) = default;
};

inline constexpr QSizeF kUnknownImageDisplaySize{200, 150};
inline constexpr QSizeF kInvalidImageDisplaySize{200, 200};
inline constexpr double kImageDisplayLongSide = 200;
inline constexpr int kInlineImageDecodeWidth = 400;

class RichComposerController : public QObject {
  Q_OBJECT

 public:
  explicit RichComposerController(QObject* parent = nullptr);

  const ComposerValue& value() const { return m_value; }
  // The path of every edit: remaps the images for the change from the current value.
  void setValue(const ComposerValue& value);

  const QMap<int, QString>& images() const { return m_images; }
  ComposerFragment fragment() const;
  ComposerFragment selectedFragment() const;

  void restore(const ComposerFragment& fragment);
  // Replaces the selection (or appends, without one) and leaves the caret after the insertion.
  void insert(const ComposerFragment& fragment);
  void insertImage(const QString& path);

  // Reads the header size of every new path once; a failed read caches the unknown size.
  QCoro::Task<> prepareImages(ComposerFragment fragment);
  static std::optional<QSize> readImageSize(const QString& path);
  static QSizeF displayImageSize(QSizeF pixelSize);
  QSizeF imageSize(const QString& path) const;

  std::optional<int> caretImageOffset() const;
  std::optional<double> caretImageHeight() const;

 signals:
  // Sent on every value change, and when only the images changed.
  void changed();

 private:
  // Sets the value without remapping; an equal value still notifies.
  void setValueDirect(const ComposerValue& value);

  ComposerValue m_value = ComposerValue::collapsed(QString(), 0);
  QMap<int, QString> m_images;
  QHash<QString, QSizeF> m_imageSizes;
};

}  // namespace norvalet::ui
