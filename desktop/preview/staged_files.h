// Resolving a page's address to a file under a served folder, with no way out of that folder.
#pragma once

#include <QString>
#include <QUrl>

namespace norvalet::desktop {

// The file the address's path names under root, or empty: a path with an empty, "." or ".."
// element, a backslash or a NUL, or one that leaves root through a link, names nothing.
QString servedFilePath(const QString& root, const QUrl& url);

// The content type a served file is answered with. Texts name their charset; staged documents of
// a kind a browser would run (HTML, SVG, XML) are served as plain text, so a previewed file is
// never turned into script.
QByteArray servedContentType(const QString& filePath, bool pageFolder);

}  // namespace norvalet::desktop
