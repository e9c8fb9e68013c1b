/*
 * Carries out the composer's copy, cut, paste and image-menu commands as coroutines, and turns
 * text with inline images into the JSON fragment that travels over the clipboard and back. A
 * command first records the composer's value, then does its slow work through the native channel,
 * the drafts store or a dialog, and asks `unchanged` again before it inserts anything. Exceptions
 * are caught inside the command, turned into text and handed to the report callback. Images that a
 * paste or an edit has stored but that never reach the composer are discarded at the end.
 */
#include "ui/chat/rich_composer_actions.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "ui/bridges/channel_failure.h"
#include "ui/composer/composer_send.h"
#include "ui/composer/rich_composer_drafts.h"
#include "ui/kit/popup_menu.h"
#include "ui/media/file_dialogs.h"

namespace norvalet::ui {

// Rethrows the stored exception so that the catch clauses can sort it by type. `error` must not be
// null, since rethrowing a null pointer is undefined; the callers here test it first. Anything
// without a clause of its own, such as ClipboardFragmentError, falls through to
// describeChatFailure.
QString describeImageActionFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ChannelFailure& failure) {
    return failure.message();
  } catch (const DraftsWriteError& failure) {
    return failure.message();
  } catch (const ImageReadError& failure) {
    return failure.message();
  } catch (...) {
    return describeChatFailure(std::current_exception());
  }
}

namespace {

QString failureText(std::exception_ptr error) { return describeImageActionFailure(error); }

QCoro::Task<std::optional<ComposerImageAction>> chooseFromMenu(QWidget* context, QPoint at) {
  using Item = AppPopupMenuItem<ComposerImageAction>;
  std::vector<std::vector<Item>> groups{
      {Item{ComposerImageAction::cut, QStringLiteral("剪切"), std::nullopt},
       Item{ComposerImageAction::copy, QStringLiteral("复制"), std::nullopt},
       Item{ComposerImageAction::save, QStringLiteral("另存为…"), std::nullopt}},
      {Item{ComposerImageAction::edit, QStringLiteral("编辑"), std::nullopt}}};
  // Named first: g++ 12 destroys a temporary of a co_await operand twice.
  auto shown = showAppPopupMenu<ComposerImageAction>(context, std::move(groups), at);
  co_return co_await std::move(shown);
}

// One chooser for the whole program, created at first use. While it is empty, imageMenuIn shows
// the real pop-up menu.
RichComposerActions::ImageMenuChooser& chooser() {
  static RichComposerActions::ImageMenuChooser installed;
  return installed;
}

std::optional<NativeScreenshotLinks>& installedLinks() {
  static std::optional<NativeScreenshotLinks> links;
  return links;
}

// Gives a missing channel the same form as a channel that lacks the function, so pasteIn can
// recognise it and fall back to plain text, while copying images and editing report it.
void requireChannel(const NativeScreenshotLinks& links) {
  if (!links.channel) {
    throw ChannelFailure(QStringLiteral("not_implemented"), QStringLiteral("没有原生实现"), true);
  }
}

void writeFileBytes(const QString& path, const QByteArray& bytes) {
  // QSaveFile writes to a temporary file and replaces the target only in commit(). After a failed
  // open, a short write or a failed commit, a file already at `path` keeps its old content.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    throw std::runtime_error(
        QStringLiteral("无法写入 %1：%2").arg(path, file.errorString()).toStdString());
  }
}

}  // namespace

// JSON keys are strings, so offsets are written in decimal. The text "a" followed by U+FFFC, with
// an image at 1, gives an "images" object with the single key "1".
QString clipboardFragmentJson(const QString& text, const QMap<int, QByteArray>& pngs) {
  QJsonObject images;
  for (auto it = pngs.cbegin(); it != pngs.cend(); ++it) {
    images.insert(QString::number(it.key()), QString::fromLatin1(it.value().toBase64()));
  }
  QJsonObject root;
  root.insert(QStringLiteral("text"), text);
  root.insert(QStringLiteral("images"), images);
  return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

DecodedClipboardFragment decodeClipboardFragment(const QString& json) {
  QJsonParseError parse;
  const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &parse);
  if (parse.error != QJsonParseError::NoError || !document.isObject()) {
    throw std::runtime_error("剪贴板内容无法识别");
  }
  const QJsonObject root = document.object();
  if (!root.value(QStringLiteral("text")).isString() ||
      !root.value(QStringLiteral("images")).isObject()) {
    throw std::runtime_error("剪贴板内容无法识别");
  }
  DecodedClipboardFragment out;
  out.text = root.value(QStringLiteral("text")).toString();
  const QJsonObject images = root.value(QStringLiteral("images")).toObject();
  for (auto it = images.constBegin(); it != images.constEnd(); ++it) {
    bool number = false;
    const int offset = it.key().toInt(&number);
    // The range test must come before at(), which may not be called outside the text. For "a"
    // followed by U+FFFC, key "1" passes, "0" is refused because it points at the letter, and "2"
    // because it lies past the end.
    if (!number || offset < 0 || offset >= out.text.size() ||
        out.text.at(offset) != kObjectCharacter || !it.value().isString()) {
      throw ClipboardFragmentError();
    }
    // With this option a malformed character makes the decoding fail; by default Qt would skip it
    // and return altered bytes.
    const auto bytes = QByteArray::fromBase64Encoding(it.value().toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes) throw ClipboardFragmentError();
    out.pngs.insert(offset, *bytes);
  }
  return out;
}

// Callbacks may be empty, as each is tested before its call. Without `isCurrent`, however,
// `unchanged` is always false, so no command inserts anything.
RichComposerActions::RichComposerActions(RichComposerController* controller,
                                         std::function<bool()> isCurrent,
                                         std::function<void(QStringList)> stage,
                                         std::function<void(QString)> report,
                                         std::function<void()> focusInput,
                                         NativeScreenshotLinks native)
    : m_controller(controller),
      m_isCurrent(std::move(isCurrent)),
      m_stage(std::move(stage)),
      m_report(std::move(report)),
      m_focusInput(std::move(focusInput)),
      m_native(native) {}

void RichComposerActions::setImageMenuChooser(ImageMenuChooser installed) {
  chooser() = std::move(installed);
}

// Affects only later calls of nativeLinks(); an existing object keeps the links it was constructed
// with.
void RichComposerActions::setNativeLinks(std::optional<NativeScreenshotLinks> links) {
  installedLinks() = links;
}

std::optional<NativeScreenshotLinks> RichComposerActions::nativeLinks() {
  return installedLinks();
}

// Has to be asked again after each co_await that precedes a change, because the user may have
// typed or the controller may have been destroyed meanwhile. The QPointer is then null, and
// testing it first keeps value() from being called on it.
bool RichComposerActions::unchanged(const ComposerValue& taken) const {
  return m_controller && m_isCurrent && m_isCurrent() && m_controller->value() == taken;
}

// The work sits in static coroutines that take the object by value. A member coroutine's frame
// would hold only `this`, which could dangle once the caller drops the object during a suspension.
QCoro::Task<> RichComposerActions::copy(bool cut) const { return copyIn(*this, cut); }
QCoro::Task<> RichComposerActions::paste() const { return pasteIn(*this); }
QCoro::Task<> RichComposerActions::imageMenu(QWidget* context, int offset,
                                             QPoint globalPosition) const {
  return imageMenuIn(*this, context, offset, globalPosition);
}

QCoro::Task<> RichComposerActions::copyIn(RichComposerActions self, bool cut) {
  if (!self.m_controller) co_return;
  const ComposerValue taken = self.m_controller->value();
  const ComposerFragment selected = self.m_controller->selectedFragment();
  if (selected.text().isEmpty()) co_return;
  std::exception_ptr error;
  try {
    // Text without images goes straight to the system clipboard, so it can be copied even when
    // there is no native channel.
    if (selected.images().isEmpty()) {
      QGuiApplication::clipboard()->setText(selected.text());
    } else {
      QMap<int, QByteArray> pngs;
      QByteArray first;
      for (auto it = selected.images().cbegin(); it != selected.images().cend(); ++it) {
        const QByteArray png = NativeScreenshot::encodePng(it.value());
        if (first.isEmpty()) first = png;
        pngs.insert(it.key(), png);
      }
      QString plain = selected.text();
      // Only the plain text gets the marker. The fragment keeps U+FFFC at its original offsets,
      // because decodeClipboardFragment refuses an image whose offset points at anything else.
      plain.replace(kObjectCharacter, QString::fromUtf16(kImageDraftMarker));
      const QString fragment = clipboardFragmentJson(selected.text(), pngs);
      requireChannel(self.m_native);
      // Named first: g++ 12 destroys a temporary of a co_await operand twice.
      auto written = NativeScreenshot::writeClipboard(self.m_native, first, plain, fragment);
      co_await std::move(written);
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (self.m_report) self.m_report(QString::fromUtf16(kCopyFailedPrefix) + failureText(error));
    // Leaving here keeps a failed cut from removing text that never reached the clipboard.
    co_return;
  }
  // Inserting an empty fragment over the selection removes it. If the composer changed while the
  // channel was writing, the cut ends as a copy.
  if (cut && self.unchanged(taken)) self.m_controller->insert(ComposerFragment());
}

QCoro::Task<> RichComposerActions::pasteIn(RichComposerActions self) {
  if (!self.m_controller) co_return;
  const ComposerValue taken = self.m_controller->value();
  // Paths of images this paste has stored and the composer does not hold yet; whatever is still
  // listed at the end is discarded.
  QStringList written;
  std::exception_ptr error;
  try {
    std::optional<ChannelValue> answer;
    try {
      requireChannel(self.m_native);
      // Named first: g++ 12 destroys a temporary of a co_await operand twice.
      auto read = NativeScreenshot::readClipboard(self.m_native);
      answer = co_await std::move(read);
    } catch (const ChannelFailure& failure) {
      // Without the desktop program's side the system clipboard's plain text is all there is.
      if (!failure.notImplemented()) throw;
    }
    const ChannelValue::Map* map = answer ? answer->asMap() : nullptr;
    // The pointers it returns lead into `answer`, which lives in the coroutine frame and so stays
    // valid across the co_awaits below.
    const auto member = [map](const char* name) -> const ChannelValue* {
      if (!map) return nullptr;
      const auto found = map->find(QString::fromLatin1(name));
      return found == map->end() ? nullptr : &found->second;
    };
    std::optional<ComposerFragment> result;
    // The first form present wins: the private fragment, then a single picture, then files, then
    // plain text.
    if (const ChannelValue* fragment = member("fragment"); fragment && fragment->asText()) {
      const DecodedClipboardFragment decoded = decodeClipboardFragment(*fragment->asText());
      QMap<int, QString> images;
      for (auto it = decoded.pngs.cbegin(); it != decoded.pngs.cend(); ++it) {
        auto stored = self.m_native.drafts->writeImage(it.value());
        const QString path = co_await std::move(stored);
        // Recorded right after each write. If the third of three images fails, the first two are
        // already listed and get discarded.
        written.append(path);
        images.insert(it.key(), path);
      }
      result = ComposerFragment(decoded.text, images);
    } else if (const ChannelValue* png = member("png"); png && png->asBytes()) {
      auto stored = self.m_native.drafts->writeImage(*png->asBytes());
      const QString path = co_await std::move(stored);
      written.append(path);
      result = ComposerFragment(QString(kObjectCharacter), {{0, path}});
    } else if (const ChannelValue* files = member("files"); files && files->asList()) {
      QStringList paths;
      for (const ChannelValue& entry : *files->asList()) {
        if (entry.asText()) paths.append(*entry.asText());
      }
      // Files are handed to the stage callback and never become a fragment, so `result` stays
      // empty and the insertion below is skipped.
      if (self.unchanged(taken) && self.m_stage) self.m_stage(paths);
    } else {
      const QString text = QGuiApplication::clipboard()->text();
      if (!text.isEmpty()) result = ComposerFragment(text, {});
    }
    if (result) {
      auto prepared = self.m_controller->prepareImages(*result);
      co_await std::move(prepared);
      // Asked only after the images are prepared, since the composer can change during that wait;
      // from here to the insertion nothing suspends.
      if (self.unchanged(taken)) {
        self.m_controller->insert(*result);
        // The inserted text now refers to these files. Without the clear, the loop at the end
        // would discard them from under it.
        written.clear();
        if (self.m_focusInput) self.m_focusInput();
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error && self.m_report) {
    self.m_report(QString::fromUtf16(kPasteFailedPrefix) + failureText(error));
  }
  for (const QString& path : written) self.m_native.drafts->discard(path);
}

QCoro::Task<> RichComposerActions::imageMenuIn(RichComposerActions self,
                                               QPointer<QWidget> context, int offset,
                                               QPoint globalPosition) {
  if (!self.m_controller) co_return;
  const auto found = self.m_controller->images().constFind(offset);
  if (found == self.m_controller->images().constEnd()) co_return;
  // Path and value are copied before the menu opens, because the composer's images may change
  // while it is showing.
  const QString path = found.value();
  const ComposerValue taken = self.m_controller->value();
  std::optional<ComposerImageAction> action;
  if (chooser()) {
    auto chosen = chooser()(context, globalPosition);
    action = co_await std::move(chosen);
  } else {
    auto chosen = chooseFromMenu(context, globalPosition);
    action = co_await std::move(chosen);
  }
  if (!action || !self.unchanged(taken)) co_return;
  auto run = runImageAction(self, context, *action, path);
  co_await std::move(run);
  // Asks only whether the conversation is still shown, not `unchanged`, since a cut or an edit has
  // itself altered the value. Focus also returns after a failed action, as runImageAction reports
  // its errors instead of throwing them.
  if (self.m_isCurrent && self.m_isCurrent() && self.m_focusInput) self.m_focusInput();
}

QCoro::Task<> RichComposerActions::runImageAction(RichComposerActions self,
                                                  QPointer<QWidget> context,
                                                  ComposerImageAction action, QString path) {
  // These two work on the composer's selection and do not use `path`. copyIn records its own value
  // and reports its own failures.
  if (action == ComposerImageAction::cut || action == ComposerImageAction::copy) {
    auto copied = copyIn(self, action == ComposerImageAction::cut);
    co_await std::move(copied);
    co_return;
  }
  // Nothing suspends between imageMenuIn's check and this line, so the controller still exists
  // here.
  const ComposerValue taken = self.m_controller->value();
  std::exception_ptr error;
  // Declared outside the try so that an edited picture can still be cleaned up when preparing it
  // throws.
  std::optional<QString> edited;
  try {
    if (action == ComposerImageAction::save) {
      // The widget may have gone while the menu was open; the dialog then gets no parent.
      QWidget* parent = context ? context->window() : nullptr;
      const QString title = QStringLiteral("另存为");
      const QString name = QStringLiteral("图片.png");
      const SaveFileType type{QStringLiteral("PNG 图片"), QStringLiteral("png")};
      auto asked = FileDialogs::instance().saveFile(parent, title, name, type);
      const std::optional<QString> target = co_await std::move(asked);
      // Without a target nothing is written and nothing is reported. The image is read only once a
      // target is known.
      if (target) writeFileBytes(*target, NativeScreenshot::encodePng(path));
    } else {
      requireChannel(self.m_native);
      auto editing = NativeScreenshot::edit(self.m_native, NativeScreenshot::encodePng(path));
      edited = co_await std::move(editing);
      // Editing can take as long as the user likes, so the controller is tested again before use.
      if (edited && self.m_controller) {
        auto prepared = self.m_controller->prepareImages(
            ComposerFragment(QString(kObjectCharacter), {{0, *edited}}));
        co_await std::move(prepared);
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (edited) {
    // An edited picture ends in exactly one of two ways: inserted, or discarded when preparing it
    // failed or the composer moved on. Only the failure is reported; an outdated edit is dropped
    // silently.
    if (!error && self.unchanged(taken)) {
      self.m_controller->insertImage(*edited);
    } else {
      self.m_native.drafts->discard(*edited);
    }
  }
  if (error && self.m_report) {
    self.m_report(QString::fromUtf16(kImageActionFailedPrefix) + failureText(error));
  }
}

}  // namespace norvalet::ui
