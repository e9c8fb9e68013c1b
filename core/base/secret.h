// Memory that held key material is overwritten before it is released.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"

namespace norvalet {

// Overwrites a buffer with zeros in a way the compiler may not remove.
void Wipe(void* data, size_t size);
inline void Wipe(std::span<uint8_t> v) { Wipe(v.data(), v.size()); }

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t n) : data_(n) {}
  explicit SecretBytes(ByteView v) : data_(v.begin(), v.end()) {}
  ~SecretBytes() { Clear(); }

  SecretBytes(const SecretBytes& o) : data_(o.data_) {}
  SecretBytes& operator=(const SecretBytes& o) {
    if (this != &o) {
      Clear();
      data_ = o.data_;
    }
    return *this;
  }
  SecretBytes(SecretBytes&& o) noexcept : data_(std::move(o.data_)) { o.data_.clear(); }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      Clear();
      data_ = std::move(o.data_);
      o.data_.clear();
    }
    return *this;
  }

  uint8_t* data() { return data_.data(); }
  const uint8_t* data() const { return data_.data(); }
  size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  ByteView view() const { return data_; }
  std::span<uint8_t> span() { return data_; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  uint8_t operator[](size_t i) const { return data_[i]; }
  operator ByteView() const { return data_; }  // NOLINT: secrets pass where bytes are read

  // Wipes and empties; the buffer is released afterwards.
  void Clear() {
    if (!data_.empty()) Wipe(data_.data(), data_.size());
    data_.clear();
  }
  void Resize(size_t n);

 private:
  std::vector<uint8_t> data_;
};

}  // namespace norvalet
