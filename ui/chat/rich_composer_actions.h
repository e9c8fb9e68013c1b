// The composer's clipboard commands and the menu of one inline image. Text and images travel
// between composers (also across conversations and runs) as a private fragment that carries the
// text and every image; other programs get plain text and one picture from the same copy.
//
// Every action takes the composer's value when it begins and touches the composer only in its last
// synchronous step, and only while that value is unchanged and the view still shows the
// conversation: a paste that finishes after the user typed on or switched chat changes nothing.
// The object is a cheap value; each command copies it into its own coroutine, so the caller may
// drop it at once.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>

#include "ui/bridges/native_screenshot.h"
#include "ui/composer/composer_fragment.h"
#include "ui/composer/rich_composer_controller.h"

class QWidget;

namespace norvalet::ui {

enum class ComposerImageAction { cut, copy, save, edit };

inline constexpr char16_t kCopyFailedPrefix[] = u"复制失败：";
inline constexpr char16_t kPasteFailedPrefix[] = u"粘贴失败：";
inline constexpr char16_t kImageActionFailedPrefix[] = u"图片操作失败：";

// The text a banner shows after a failed clipboard or image step: the channel's, the drafts
// store's or the image reader's own message, else the core's or the failure's text.
QString describeImageActionFailure(std::exception_ptr error);

// A fragment whose image offsets do not fit its text.
class ClipboardFragmentError : public std::runtime_error {
 public:
  ClipboardFragmentError() : std::runtime_error("图片选区无效") {}
};

// The fragment's JSON text: {"text": …, "images": {"<offset>": Base64 PNG}}.
QString clipboardFragmentJson(const QString& text, const QMap<int, QByteArray>& pngs);

struct DecodedClipboardFragment {
  QString text;
  QMap<int, QByteArray> pngs;
};
// Throws ClipboardFragmentError for an offset outside the text or not on U+FFFC, and
// std::runtime_error for a text that is no such object.
DecodedClipboardFragment decodeClipboardFragment(const QString& json);

class RichComposerActions {
 public:
  RichComposerActions(RichComposerController* controller, std::function<bool()> isCurrent,
                      std::function<void(QStringList)> stage, std::function<void(QString)> report,
                      std::function<void()> focusInput, NativeScreenshotLinks native);

  QCoro::Task<> copy(bool cut = false) const;
  QCoro::Task<> paste() const;
  // `context` is the widget the menu opens over; `globalPosition` the pointer.
  QCoro::Task<> imageMenu(QWidget* context, int offset, QPoint globalPosition) const;

  // The image menu's choice, asked through the pop-up menu unless a test answers it.
  using ImageMenuChooser =
      std::function<QCoro::Task<std::optional<ComposerImageAction>>(QWidget*, QPoint)>;
  static void setImageMenuChooser(ImageMenuChooser chooser);

  // The desktop program's screenshot channel as the window's owner sets it up; without it copies
  // of images fail and pastes read only the plain text.
  static void setNativeLinks(std::optional<NativeScreenshotLinks> links);
  static std::optional<NativeScreenshotLinks> nativeLinks();

 private:
  static QCoro::Task<> copyIn(RichComposerActions self, bool cut);
  static QCoro::Task<> pasteIn(RichComposerActions self);
  static QCoro::Task<> imageMenuIn(RichComposerActions self, QPointer<QWidget> context, int offset,
                                   QPoint globalPosition);
  static QCoro::Task<> runImageAction(RichComposerActions self, QPointer<QWidget> context,
                                      ComposerImageAction action, QString path);
  bool unchanged(const ComposerValue& taken) const;

  QPointer<RichComposerController> m_controller;
  std::function<bool()> m_isCurrent;
  std::function<void(QStringList)> m_stage;
  std::function<void(QString)> m_report;
  std::function<void()> m_focusInput;
  NativeScreenshotLinks m_native;
};

}  // namespace norvalet::ui
