// The dynamic symbols libtavix.so exports: exactly the C functions of the interface, and on the
// C++ side only the OCR class's public members, its records and the free functions beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "testing/support/tree_paths.h"

namespace {

// Demangled names of the defined dynamic symbols, parameter lists removed.
std::set<std::string> DynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only -C '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[8192];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // "<address> <type> <name>": the name may hold spaces ("typeinfo for ...").
    const size_t first = text.find(' ');
    const size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
    std::string name = second == std::string::npos ? text : text.substr(second + 1);
    if (const size_t paren = name.find('('); paren != std::string::npos) name.resize(paren);
    // A function returning std::string carries the ABI tag in its demangled name.
    if (const size_t tag = name.find("[abi:"); tag != std::string::npos) name.resize(tag);
    names.insert(name);
  }
  pclose(pipe);
  return names;
}

TEST(LibraryExports, OnlyTheInterface) {
  const std::set<std::string> symbols = DynamicSymbols(TAVIX_LIBRARY);
  ASSERT_FALSE(symbols.empty()) << "no symbols read from " << TAVIX_LIBRARY;
  const std::set<std::string> c_functions = {
      // handles, options and errors
      "tavix_options_init", "tavix_options_init_ex", "tavix_create", "tavix_destroy",
      "tavix_last_error",
      // recognition calls and results
      "tavix_recognize", "tavix_run", "tavix_recognize_batch", "tavix_result_free",
      "tavix_set_det_thresholds", "tavix_load_ppm", "tavix_image_free",
      "tavix_resize_linear_rgb",
      // backend queries and GPU requests
      "tavix_active_backend", "tavix_backend_note", "tavix_metal_available",
      "tavix_query_backend_info", "tavix_query_cpu_info", "tavix_request_vulkan_device",
      "tavix_vulkan_validation_error_count",
      // image operations
      "tavix_img_get_threads", "tavix_img_set_threads", "tavix_img_set_local_threads",
      "tavix_img_resize_u8", "tavix_img_warp_affine", "tavix_img_rotation_matrix",
      "tavix_img_rgb2gray", "tavix_img_cc4"};
  // The class interface: every name must be there, and nothing else of C++ may be.
  const std::set<std::string> cpp_required = {
      "tavix::OCR::OCR", "tavix::OCR::~OCR", "tavix::OCR::operator=",
      "tavix::OCR::ActiveBackend", "tavix::OCR::BackendNote", "tavix::OCR::Run",
      "tavix::OCR::Recognize", "tavix::OCR::RecognizeBatch",
      "tavix::OCR::SetDetectionThresholds", "tavix::OCR::Options::Options", "tavix::LoadPPM",
      "tavix::MetalAvailable", "tavix::QueryBackendInfo", "tavix::QueryCpuInfo",
      "tavix::RequestVulkanDevice"};
  // Implicit members of the records and the exception's type information may be emitted too.
  const std::vector<std::string> cpp_allowed_prefixes = {
      "tavix::Image::", "tavix::Result::", "tavix::BackendInfo::", "tavix::CpuInfo::",
      "tavix::UnsupportedError::", "tavix::OCR::Options::",
      "typeinfo for tavix::UnsupportedError", "typeinfo name for tavix::UnsupportedError",
      "vtable for tavix::UnsupportedError"};
  std::set<std::string> c_seen;
  std::set<std::string> cpp_seen;
  for (const std::string& name : symbols) {
    if (name.rfind("tavix_", 0) == 0) {
      c_seen.insert(name);
      continue;
    }
    if (cpp_required.contains(name)) {
      cpp_seen.insert(name);
      continue;
    }
    bool allowed = false;
    for (const std::string& prefix : cpp_allowed_prefixes) {
      allowed = allowed || name.rfind(prefix, 0) == 0;
    }
    EXPECT_TRUE(allowed) << "unexpected export " << name;
  }
  EXPECT_EQ(c_seen, c_functions);
  EXPECT_EQ(cpp_seen, cpp_required);
}

}  // namespace
