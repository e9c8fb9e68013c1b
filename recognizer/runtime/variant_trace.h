// A record of which kernel variant each driver call took, kept only while a test holds a
// VariantTrace: the tests check the drivers' selection rules through it instead of timing them.
// A driver names its row (the instruction set of the table row it runs) and, where it has several
// paths, the path it took; both are string literals, so recording copies no text. Without a live
// trace a call costs one atomic load.
//
// One trace records at a time, from every thread (a driver nested in another's pool range runs on
// a pool worker); steps from several threads keep the order in which they were recorded.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::detail::kernels {

struct VariantStep {
  const char* driver;
  const char* variant;
};

// Records (driver, variant) in the live trace, if any; both must outlive the trace.
void TraceVariant(const char* driver, const char* variant);

// Returns row after recording its name for the driver, so a dispatch reads
// `Traced(ChosenFamilyVariant(), __func__).entry(...)`.
template <class Variant>
const Variant& Traced(const Variant& row, const char* driver) {
  TraceVariant(driver, row.name);
  return row;
}

class VariantTrace {
 public:
  // Starts recording; a second live trace is a fault of the test and aborts.
  VariantTrace();
  ~VariantTrace();
  VariantTrace(const VariantTrace&) = delete;
  VariantTrace& operator=(const VariantTrace&) = delete;

  std::vector<VariantStep> Steps() const;
  // The variants recorded for the driver, in order.
  std::vector<std::string> Of(std::string_view driver) const;
  bool Took(std::string_view driver, std::string_view variant) const;
  void Clear();

  void Add(const char* driver, const char* variant);

 private:
  mutable std::mutex mutex_;
  std::vector<VariantStep> steps_;
};

}  // namespace tavix::detail::kernels
