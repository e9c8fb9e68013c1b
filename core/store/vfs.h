// The page-encrypting file layer "adiantum": a shim over SQLite's default unix layer that stores
// every file of the account database as 4096-byte blocks, each the Adiantum encryption of its
// plaintext under the 32-byte page key, tweaked with the block's byte offset (8 bytes,
// little-endian). No header, no trailer, no per-block nonce or tag.
//
// Which files it encrypts: the database, its rollback journal and its write-ahead log under the
// key of the URI parameter "hexkey" of the database (64 lower-case hex digits; any other value
// fails the open), and nameless temporary files under a fresh random key each. Super-journals
// pass through unchanged; the shared-memory index (-shm) never reaches this layer, because the
// unix layer maps it itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet::store {

inline constexpr std::string_view kAdiantumVfsName = "adiantum";
inline constexpr size_t kPageBlockSize = 4096;

// Registers the layer with SQLite, once per process; every call answers the first call's result.
// The layer is never the default: a connection asks for it with the URI parameter vfs=adiantum.
Status RegisterAdiantumVfs();

// The SQLITE_IOCAP_* flags the layer reports for an encrypted file over a lower layer that
// reports `lower`: no atomic write of any size, and power-safe overwrite only where the lower
// layer both keeps the bytes outside a write and writes an aligned 4096-byte block atomically.
int EncryptedDeviceCharacteristics(int lower);

// The tweak of the block that starts at byte offset.
FixedBytes<8> BlockTweak(uint64_t offset);

// Whether key opens the database file at path, judged from its first block alone, without the
// engine: a file that does not exist or is empty opens with any key (it becomes a new database);
// a shorter first block, or one that does not decrypt to the SQLite header, does not. Reading
// nothing else, it leaves a write-ahead log that another key wrote untouched (the engine would
// recover it, find no valid frame and delete it on close).
Result<bool> PageKeyOpens(const std::string& path, ByteView key);

}  // namespace norvalet::store
