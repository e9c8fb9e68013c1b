/*
 * Builds a file layer whose calls that work on names, time, randomness or libraries run unchanged
 * in the layer below. SQLite calls a forwarder with the upper layer, the forwarder fetches the
 * lower one from pAppData, and the lower layer's result goes back as it is. No state is kept here
 * beyond that pointer.
 */
#include "core/store/vfs_layer.h"

namespace norvalet::store {
namespace {

// Each forwarder also passes this result as the first argument, since a lower method given the
// upper layer would read the wrong pAppData and limits.
sqlite3_vfs* Lower(sqlite3_vfs* vfs) { return LowerVfs(vfs); }

int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return Lower(vfs)->xDelete(Lower(vfs), name, sync_dir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Lower(vfs)->xAccess(Lower(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return Lower(vfs)->xFullPathname(Lower(vfs), name, n, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return Lower(vfs)->xDlOpen(Lower(vfs), name); }
void DlError(sqlite3_vfs* vfs, int n, char* out) { Lower(vfs)->xDlError(Lower(vfs), n, out); }
// The declarator wraps around the name: DlSym returns a pointer to a function, as xDlSym does.
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return Lower(vfs)->xDlSym(Lower(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) { Lower(vfs)->xDlClose(Lower(vfs), handle); }
int Randomness(sqlite3_vfs* vfs, int n, char* out) {
  return Lower(vfs)->xRandomness(Lower(vfs), n, out);
}
int Sleep(sqlite3_vfs* vfs, int micros) { return Lower(vfs)->xSleep(Lower(vfs), micros); }
int CurrentTime(sqlite3_vfs* vfs, double* out) { return Lower(vfs)->xCurrentTime(Lower(vfs), out); }
int GetLastError(sqlite3_vfs* vfs, int n, char* out) {
  return Lower(vfs)->xGetLastError(Lower(vfs), n, out);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return Lower(vfs)->xCurrentTimeInt64(Lower(vfs), out);
}
// An override lands in the lower layer, so it also affects files opened there directly.
int SetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return Lower(vfs)->xSetSystemCall(Lower(vfs), name, call);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* vfs, const char* name) {
  return Lower(vfs)->xGetSystemCall(Lower(vfs), name);
}
const char* NextSystemCall(sqlite3_vfs* vfs, const char* name) {
  return Lower(vfs)->xNextSystemCall(Lower(vfs), name);
}

}  // namespace

// Stores both pointers uncopied, so lower and name must outlive the layer's registration. Leaves
// xOpen as it was.
void StackVfsLayer(sqlite3_vfs& layer, sqlite3_vfs* lower, const char* name, int os_file_size) {
  // Version 3 makes SQLite look at the system call methods; lower must provide them too, because
  // the forwarders call without checking.
  layer.iVersion = 3;
  layer.szOsFile = os_file_size;
  // SQLite sizes the xFullPathname buffer from this limit, and the lower layer fills that buffer.
  layer.mxPathname = lower->mxPathname;
  layer.zName = name;
  layer.pAppData = lower;
  layer.xDelete = Delete;
  layer.xAccess = Access;
  layer.xFullPathname = FullPathname;
  layer.xDlOpen = DlOpen;
  layer.xDlError = DlError;
  layer.xDlSym = DlSym;
  layer.xDlClose = DlClose;
  layer.xRandomness = Randomness;
  layer.xSleep = Sleep;
  layer.xCurrentTime = CurrentTime;
  layer.xGetLastError = GetLastError;
  layer.xCurrentTimeInt64 = CurrentTimeInt64;
  layer.xSetSystemCall = SetSystemCall;
  layer.xGetSystemCall = GetSystemCall;
  layer.xNextSystemCall = NextSystemCall;
}

}  // namespace norvalet::store
