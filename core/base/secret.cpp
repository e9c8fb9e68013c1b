#include "core/base/secret.h"

#include <openssl/crypto.h>

namespace norvalet {

void Wipe(void* data, size_t size) {
  if (data && size) OPENSSL_cleanse(data, size);
}

void SecretBytes::Resize(size_t n) {
  if (n <= data_.size()) {
    Wipe(data_.data() + n, data_.size() - n);
    data_.resize(n);
    return;
  }
  // Growing may move the buffer: copy into fresh storage so the old one can be wiped.
  std::vector<uint8_t> grown(n);
  std::copy(data_.begin(), data_.end(), grown.begin());
  Clear();
  data_ = std::move(grown);
}

}  // namespace norvalet
