#pragma once

#include <sqlite3.h>

namespace norvalet::store {

// The layer below a stacked file layer, which the layer's pAppData holds.
inline sqlite3_vfs* LowerVfs(sqlite3_vfs* layer) {
  return static_cast<sqlite3_vfs*>(layer->pAppData);
}

// Fills `layer` as a file layer over `lower` (version 3, the lower layer's path limit, files of
// `os_file_size` bytes) whose every call except opening a file goes straight to the layer below:
// the encrypting layer and the tests' failing disk differ only in what their files do. The caller
// sets xOpen and registers the layer.
void StackVfsLayer(sqlite3_vfs& layer, sqlite3_vfs* lower, const char* name, int os_file_size);

}  // namespace norvalet::store
