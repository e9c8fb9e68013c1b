// Replacing a small file so that a reader only ever sees the old content or the new content: the
// bytes go to a temporary file in the same folder (so the rename stays on one file system), which
// then takes the old file's place in one rename. A crash or a full disk part-way leaves the old
// file as it was.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace norvalet::ui {

// Writes all of data to fd; false with errno set on failure. Replaceable so tests can fail or stop
// a write part-way.
using WriteAllFn = std::function<bool(int fd, const QByteArray& data)>;

bool writeAll(int fd, const QByteArray& data);

// none on success, else the reason in Chinese. `flush` waits until the bytes are on disk before
// the rename.
std::optional<QString> replaceFileContents(const QString& path, const QByteArray& data, bool flush,
                                           const WriteAllFn& write = writeAll);

}  // namespace norvalet::ui
