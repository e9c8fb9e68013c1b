// The dynamic symbols libtavix.so exports: exactly the C functions of the interface, and beyond
// them only names of the tavix namespace (the OCR class and its records).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

std::set<std::string> DynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t space = text.find_last_of(' ');
    names.insert(space == std::string::npos ? text : text.substr(space + 1));
  }
  pclose(pipe);
  return names;
}

TEST(LibraryExports, OnlyTheInterface) {
  const std::set<std::string> symbols = DynamicSymbols(TAVIX_LIBRARY);
  ASSERT_FALSE(symbols.empty()) << "no symbols read from " << TAVIX_LIBRARY;
  const std::set<std::string> c_functions = {"tavix_options_init",
                                             "tavix_options_init_ex",
                                             "tavix_create",
                                             "tavix_destroy",
                                             "tavix_last_error",
                                             "tavix_recognize",
                                             "tavix_result_free",
                                             "tavix_img_get_threads",
                                             "tavix_img_set_threads",
                                             "tavix_img_set_local_threads",
                                             "tavix_img_resize_u8",
                                             "tavix_img_warp_affine",
                                             "tavix_img_rotation_matrix",
                                             "tavix_img_rgb2gray",
                                             "tavix_img_cc4"};
  std::set<std::string> c_seen;
  for (const std::string& name : symbols) {
    if (name.rfind("tavix_", 0) == 0) {
      c_seen.insert(name);
    } else {
      // Mangled names of namespace tavix: _ZN5tavix..., _ZNK5tavix..., and their typeinfo.
      EXPECT_NE(name.find("5tavix"), std::string::npos) << "unexpected export " << name;
    }
  }
  EXPECT_EQ(c_seen, c_functions);
}

}  // namespace
