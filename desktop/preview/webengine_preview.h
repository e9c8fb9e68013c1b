// The preview windows on Qt WebEngine: one browser profile for the host, one top-level window
// with one web view per preview, served only from the page folder and the staged folder.
#pragma once

#include <QString>
#include <memory>

#include "desktop/preview/preview_page.h"

class QWebEngineProfile;

namespace norvalet::desktop {

// The installed pages: "data/preview" beside the program.
QString previewPageFolder();

class WebEnginePreviewEngine final : public PreviewEngine {
 public:
  explicit WebEnginePreviewEngine(QString pageFolder = previewPageFolder());
  ~WebEnginePreviewEngine() override;

  // Asked once: the engine's facts do not change while the process runs.
  std::optional<QString> runtimeBlocker() override;
  void createEnvironment(const QString& dataFolder,
                         std::function<void(std::optional<QString> failure)> done) override;
  std::unique_ptr<PreviewPage> createPage(const PreviewPageSetup& setup,
                                          PreviewPageEvents events) override;

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace norvalet::desktop
