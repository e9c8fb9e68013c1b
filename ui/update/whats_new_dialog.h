// The card that shows a newly installed build's release notes once, with the pointer to the
// mobile apps and the downloads page in its footer.
#pragma once

#include <qcoro/qcorotask.h>

#include <QUrl>
#include <QWidget>
#include <functional>

#include "ui/app/preferences.h"
#include "ui/update/dimmed_texts.h"

class QAbstractButton;
class QLabel;
class QTextEdit;

namespace norvalet::ui {

class ModalLayer;

// The card's lengths in logical pixels from its top left corner, for a window of this size and
// notes of height T whose first baseline lies B below their top.
struct WhatsNewGeometry {
  qreal width = 0;
  qreal height = 0;
  qreal notesTop = 0;
  qreal notesHeight = 0;
  qreal viewport = 0;
  qreal separator = 0;
  bool overflow = false;

  // The fade shows while the notes overflow and the end is not reached.
  bool fadeAt(qreal offset) const;
};
WhatsNewGeometry whatsNewGeometry(QSizeF window, qreal notesHeight, qreal baseline);

struct WhatsNewDeps {
  // The product's downloads page; opened only when it is https with a host.
  QUrl downloadsPage = QUrl(QStringLiteral("https://ostrand.com/norvalet/download"));
  // QDesktopServices::openUrl by default; true when the page was handed on.
  std::function<bool(const QUrl&)> openUrl;
  // The notes' laid-out height and first baseline at a width, in place of the fonts' own (tests).
  std::function<std::pair<qreal, qreal>(qreal width)> notesMetrics;
  // The language of the texts; the system locale's by default.
  std::optional<bool> english;
};

// True for an https address with a host, the only kind these screens open.
bool isSafePageAddress(const QUrl& url);

class WhatsNewDialog : public QWidget {
 public:
  static constexpr int kMaxWidth = 560;

  WhatsNewDialog(PendingWhatsNew record, WhatsNewDeps deps, QWidget* parent = nullptr);

  void setLayer(ModalLayer* layer) { m_layer = layer; }
  const PendingWhatsNew& record() const { return m_record; }
  const WhatsNewGeometry& cardGeometry() const { return m_geometry; }
  // Computes the card for the window's size and places the parts.
  QSize cardSize(QSize window);
  bool fadeShown() const;
  QTextEdit* notes() const { return m_notes; }
  QAbstractButton* closeButton() const { return m_close; }
  QAbstractButton* tryButton() const { return m_try; }

  void tryDownloads();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::pair<qreal, qreal> measureNotes(qreal width) const;
  void place();
  void syncFade();

  PendingWhatsNew m_record;
  WhatsNewDeps m_deps;
  ModalLayer* m_layer = nullptr;
  WhatsNewGeometry m_geometry;
  bool m_english = false;
  bool m_opening = false;
  QAbstractButton* m_close;
  QLabel* m_title;
  QTextEdit* m_notes;
  QWidget* m_fade;
  QWidget* m_separator;
  QLabel* m_phone;
  QLabel* m_apps;
  QAbstractButton* m_try;
  QWidget* m_footer;
  DimmedTexts m_dimmed;
};

// Opens the card over the window part that `from` lies in: a barrier that does not close it,
// Escape and the close button that do.
ModalLayer* showWhatsNewDialog(QWidget* from, PendingWhatsNew record, WhatsNewDeps deps = {});

}  // namespace norvalet::ui
