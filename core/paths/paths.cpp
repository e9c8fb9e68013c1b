/*
 * Derives the data and configuration folders from a set of environment values and creates the data
 * folders on demand. RootDir picks the base, DataDir adds the instance, Root creates the result,
 * and Join and Sub append one checked name to it. The overloads without an Environment read the
 * process variables afresh on each call, so nothing is cached.
 */
#include "core/paths/paths.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/base/text.h"

namespace norvalet::paths {
namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both give "".
std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool IsAbsolute(std::string_view p) { return !p.empty() && p.front() == '/'; }

bool KeptInName(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Length of the well-formed UTF-8 sequence at the start of s, or 1 for a stray byte, so that a
// malformed byte counts as one character of its own.
size_t CharLength(std::string_view s) {
  unsigned char lead = static_cast<unsigned char>(s.front());
  // The lead byte only proposes a length. For C0 AF it proposes 2, IsValidUtf8 refuses the pair,
  // and the answer is 1, so each byte is then replaced on its own.
  size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (n == 1 || n > s.size()) return 1;
  return IsValidUtf8(s.substr(0, n)) ? n : 1;
}

Error MkdirError(const fs::path& dir, int code) {
  return Error(fmt::format("mkdir {}: {}", dir.string(),
                           std::error_code(code, std::generic_category()).message()));
}

bool IsDir(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status CheckElement(std::string_view name) {
  // Keeps the joined path directly below the root. A zero byte would cut the path short once it is
  // passed on as a C string.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return Fail(Annotate(Error(kErrBadName), Quote(name)));
  }
  return Ok();
}

}  // namespace

Environment ProcessEnvironment() {
  return Environment{
      .data_dir = GetEnv("NORVALET_DATA_DIR"),
      .instance = GetEnv("NORVALET_INSTANCE"),
      .xdg_data_home = GetEnv("XDG_DATA_HOME"),
      .xdg_config_home = GetEnv("XDG_CONFIG_HOME"),
      .home = GetEnv("HOME"),
  };
}

// Since "." and "/" are replaced too, the result is one plain path element: ".." becomes "__".
std::string CleanInstanceName(std::string_view instance) {
  std::string out;
  while (!instance.empty()) {
    size_t n = CharLength(instance);
    unsigned char c = static_cast<unsigned char>(instance.front());
    out += (n == 1 && KeptInName(c)) ? static_cast<char>(c) : '_';
    instance.remove_prefix(n);
  }
  return out.empty() ? std::string("default") : out;
}

Result<fs::path> RootDir(const Environment& env) {
  if (!env.data_dir.empty()) return fs::path(env.data_dir);
  if (IsAbsolute(env.xdg_data_home)) return fs::path(env.xdg_data_home) / kProductFolder;
  if (IsAbsolute(env.home)) return fs::path(env.home) / ".local" / "share" / kProductFolder;
  return Fail(kErrNoUserDir);
}

Result<fs::path> DataDir(const Environment& env) {
  ASSIGN_OR_RETURN(fs::path root, RootDir(env));
  // Tested before cleaning, which would otherwise turn an empty name into "default".
  if (env.instance.empty()) return root;
  return root / "instances" / CleanInstanceName(env.instance);
}

Result<fs::path> ConfigDir(const Environment& env) {
  if (IsAbsolute(env.xdg_config_home)) return fs::path(env.xdg_config_home) / kProductFolder;
  if (IsAbsolute(env.home)) return fs::path(env.home) / ".config" / kProductFolder;
  return Fail(kErrNoUserDir);
}

Status CreatePrivateDirs(const fs::path& dir) {
  struct stat st;
  // stat follows links, so a link to a folder counts as one. When stat fails for whatever reason,
  // the steps below go on and mkdir reports the error.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(MkdirError(dir, ENOTDIR));
  }
  fs::path parent = dir.parent_path();
  // The recursion ends at a folder that exists, at the empty parent of a relative path, or at "/",
  // which is its own parent.
  if (!parent.empty() && parent != dir) RETURN_IF_ERROR(CreatePrivateDirs(parent));
  if (::mkdir(dir.c_str(), 0700) != 0) {
    // Saved at once, because the stat in IsDir can overwrite errno.
    int code = errno;
    // Another process may have made it between the check and here.
    if (code == EEXIST && IsDir(dir)) return Ok();
    return Fail(MkdirError(dir, code));
  }
  return Ok();
}

Result<fs::path> Root(const Environment& env) {
  ASSIGN_OR_RETURN(fs::path dir, DataDir(env));
  RETURN_IF_ERROR(CreatePrivateDirs(dir));
  return dir;
}

Result<fs::path> Join(const Environment& env, std::string_view name) {
  // Comes before Root, so that a refused name leaves no folder behind.
  RETURN_IF_ERROR(CheckElement(name));
  ASSIGN_OR_RETURN(fs::path root, Root(env));
  return root / name;
}

Result<fs::path> Sub(const Environment& env, std::string_view name) {
  ASSIGN_OR_RETURN(fs::path dir, Join(env, name));
  RETURN_IF_ERROR(CreatePrivateDirs(dir));
  return dir;
}

Result<fs::path> Root() { return Root(ProcessEnvironment()); }
Result<fs::path> Join(std::string_view name) { return Join(ProcessEnvironment(), name); }
Result<fs::path> Sub(std::string_view name) { return Sub(ProcessEnvironment(), name); }

}  // namespace norvalet::paths
