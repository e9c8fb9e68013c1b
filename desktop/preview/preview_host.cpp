/*
 * Puts the web engine, the desktop shell and the channel host that uses both into one QObject, so
 * destroying that object ends all three. The second function takes the same object back and finds
 * the host in it again.
 */
#include "desktop/preview/preview_host.h"

#include "desktop/preview/desktop_shell.h"
#include "desktop/preview/file_preview_host.h"
#include "desktop/preview/webengine_preview.h"

namespace norvalet::desktop {

namespace {

// The host goes first: its teardown closes the windows the engine made.
class PreviewHostBundle final : public QObject {
 public:
  explicit PreviewHostBundle(ui::ChannelHub& hub)
      : m_host(std::make_unique<FilePreviewHost>(hub.channel(kFilePreviewChannel), m_engine,
                                                 m_shell)) {}
  ~PreviewHostBundle() override { m_host.reset(); }
  FilePreviewHost* host() const { return m_host.get(); }

 private:
  WebEnginePreviewEngine m_engine;
  DesktopPreviewShell m_shell;
  // Declared last because its constructor is handed m_engine and m_shell, which must already
  // exist; members are built in declaration order.
  std::unique_ptr<FilePreviewHost> m_host;
};

}  // namespace

std::unique_ptr<QObject> makeFilePreviewHost(ui::ChannelHub& hub) {
  return std::make_unique<PreviewHostBundle>(hub);
}

FilePreviewHost* filePreviewHostOf(QObject* made) {
  auto* bundle = dynamic_cast<PreviewHostBundle*>(made);
  return bundle ? bundle->host() : nullptr;
}

}  // namespace norvalet::desktop
