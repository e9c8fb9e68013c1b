// Converting an unencrypted account database into the page-encrypted form; the crash-safety
// states are described in plaintext_conversion.cpp.
#pragma once

#include <string>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace norvalet::store::detail {

// True when the file at path starts with the 16-byte header of an unencrypted SQLite file; a
// missing file is not one.
Result<bool> IsPlaintextDatabase(const std::string& path);

// Converts the unencrypted database at path into one encrypted under the 32-byte page key, in
// place. A failure leaves the unencrypted file as it was.
Status MigratePlaintext(const Context& ctx, const std::string& path, ByteView key);

// After a conversion whose final rename did not happen, puts the verified copy into place when
// it opens with key and passes the check; anything less leaves it where it is.
Status RestoreEncryptingCopy(const Context& ctx, const std::string& path, ByteView key);

}  // namespace norvalet::store::detail
