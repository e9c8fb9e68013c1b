/*
 * Sends each recorded step to the one live VariantTrace through a process-wide pointer. The
 * constructor installs the object, TraceVariant loads the pointer and appends through Add, and the
 * destructor clears it. A mutex in the trace guards the steps, which recording threads and readers
 * share. The pointer does not keep the trace alive, so threads that may record must be done before
 * it is destroyed.
 */
#include "recognizer/runtime/variant_trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tavix::detail::kernels {
namespace {

std::atomic<VariantTrace*> g_live{nullptr};

}  // namespace

void TraceVariant(const char* driver, const char* variant) {
  VariantTrace* live = g_live.load(std::memory_order_acquire);
  if (live != nullptr) live->Add(driver, variant);
}

VariantTrace::VariantTrace() {
  VariantTrace* expected = nullptr;
  // Checking and installing are one atomic step, so of two traces constructed at the same time
  // only one can succeed.
  if (!g_live.compare_exchange_strong(expected, this, std::memory_order_acq_rel)) {
    std::fputs("a second variant trace while one records\n", stderr);
    std::abort();
  }
}

VariantTrace::~VariantTrace() { g_live.store(nullptr, std::memory_order_release); }

void VariantTrace::Add(const char* driver, const char* variant) {
  std::lock_guard lock(mutex_);
  steps_.push_back({driver, variant});
}

std::vector<VariantStep> VariantTrace::Steps() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can iterate while other threads record.
  return steps_;
}

std::vector<std::string> VariantTrace::Of(std::string_view driver) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> variants;
  for (const VariantStep& step : steps_) {
    // The string_view compares text, not addresses, so equal literals from different source files
    // match.
    if (driver == step.driver) variants.emplace_back(step.variant);
  }
  return variants;
}

bool VariantTrace::Took(std::string_view driver, std::string_view variant) const {
  std::lock_guard lock(mutex_);
  for (const VariantStep& step : steps_) {
    if (driver == step.driver && variant == step.variant) return true;
  }
  return false;
}

void VariantTrace::Clear() {
  std::lock_guard lock(mutex_);
  steps_.clear();
}

}  // namespace tavix::detail::kernels
