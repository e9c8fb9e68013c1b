#include "desktop/preview/preview_schemes.h"

#include <QWebEngineUrlScheme>

#include "desktop/preview/preview_protocol.h"

namespace norvalet::desktop {

void registerPreviewSchemes() {
  for (const char* name : {kPreviewPageScheme, kPreviewFileScheme}) {
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, so the pages get what secure contexts get (media, clipboard writes); local, so
    // nothing from the network may link to them.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
}

}  // namespace norvalet::desktop
