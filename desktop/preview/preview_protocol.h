// The texts the preview windows and their pages share: the two page origins, the page
// addresses, and the flat message objects the pages post.
//
// The pages are served from two custom URL schemes, each with one fixed host: the page scheme
// serves the installed page folder, the file scheme the folder the interface staged the previewed
// files in. Nothing else is ever loaded or acted on.
#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>

namespace norvalet::desktop {

inline constexpr char kPreviewPageScheme[] = "norvalet-page";
inline constexpr char kPreviewPageHost[] = "preview";
inline constexpr char kPreviewFileScheme[] = "norvalet-file";
inline constexpr char kPreviewFileHost[] = "staged";

enum class PreviewOrigin { None, Page, File };

// Which of the two origins an address belongs to: the scheme must be written exactly (lower
// case) and followed by "://"; the host runs to the first "/", "?" or "#" and is compared without
// regard to ASCII case. A port, user information or a trailing dot makes the host differ.
PreviewOrigin previewOriginOf(const QString& uri);

// "norvalet-page://preview" and "norvalet-file://staged", with no slash after them.
QString previewOriginText(PreviewOrigin origin);

// The extension of the last path element with its dot, ASCII capitals lowered; empty when the
// element has no dot.
QString fileExtensionOf(const QString& path);

// Each UTF-8 byte outside A-Z, a-z, 0-9 and "-._~" as "%" and two upper-case hex digits.
QString percentEncode(const QString& text);

// One message of a page: a flat object of string keys whose values are strings or the literals
// true and false (kept as the texts "true" and "false"). No escapes, numbers, null or nesting;
// anything else refuses the whole text. A repeated key keeps its last value.
using FlatMessage = std::map<QString, QString>;
std::optional<FlatMessage> parseFlatJsonObject(const QString& text);

}  // namespace norvalet::desktop
