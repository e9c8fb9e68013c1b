// The one per-user private temporary folder under which every staged file of the program lives
// (drag-out copies, voice recordings, preview staging): $XDG_RUNTIME_DIR/norvalet, or, without a
// runtime folder, "norvalet-<uid>" in the system temporary folder. The system temporary folder is
// shared by every user, who could pre-create or link a folder there; so the root must be a real
// folder (not a link), owned by us and 0700, or it is refused and nothing is staged. Folders
// below it are 0700 and files 0600, and removals go through a confined handle that never follows
// a link.
#pragma once

#include <sys/types.h>

#include <QString>
#include <expected>

namespace norvalet::ui {

// Where the root is for these values (an empty runtime folder counts as unset).
QString privateTempRootPath(const QString& runtimeDir, const QString& systemTemp, uid_t uid);

// Creates the folder at path (0700) when missing, then checks that it is a folder and not a
// link, owned by owner and of mode 0700. The path, or the reason in Chinese.
std::expected<QString, QString> ensurePrivateFolder(const QString& path, uid_t owner);

// The process's root, made and checked.
std::expected<QString, QString> privateTempRoot();

// The folder name (one path element) below the root, made and checked like the root.
std::expected<QString, QString> privateTempFolder(const QString& name);

// Removes path with everything below it when it lies below the root; links are removed, never
// followed. True when it is gone (also when it never existed); false for a path outside the root.
bool removePrivateTempEntry(const QString& path);

}  // namespace norvalet::ui
