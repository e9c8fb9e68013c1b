// Where the core keeps what it owns. The user interface computes the same folders, so the rules
// are pure functions of the environment values; thin wrappers read the process environment.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace norvalet::paths {

inline const ErrorKind kErrNoUserDir{"paths: 无法确定用户目录：HOME 未设置为绝对路径"};
inline const ErrorKind kErrBadName{"paths: 名称必须是单个路径元素"};

inline constexpr std::string_view kProductFolder = "Norvalet";

// The environment values the rules read. An empty value counts as unset.
struct Environment {
  std::string data_dir;         // NORVALET_DATA_DIR
  std::string instance;         // NORVALET_INSTANCE
  std::string xdg_data_home;    // XDG_DATA_HOME
  std::string xdg_config_home;  // XDG_CONFIG_HOME
  std::string home;             // HOME
};

Environment ProcessEnvironment();

// The folder name of an instance: ASCII letters, digits, "-" and "_" stay, every other code point
// (and every byte that is not valid UTF-8) becomes one "_". Nothing at all gives "default".
std::string CleanInstanceName(std::string_view instance);

// The data root before the instance rule: NORVALET_DATA_DIR unchanged, else the product folder in
// XDG_DATA_HOME, else in ~/.local/share. A relative XDG_DATA_HOME is ignored, as the XDG rules
// require.
Result<std::filesystem::path> RootDir(const Environment& env);
// The data directory: the root, or root/instances/<cleaned name> for a named instance.
Result<std::filesystem::path> DataDir(const Environment& env);
// The product folder of the user's configuration directory (XDG_CONFIG_HOME, else ~/.config).
Result<std::filesystem::path> ConfigDir(const Environment& env);

// Creates dir and every missing parent with owner-only access (0700). Folders that already exist
// keep their permissions.
Status CreatePrivateDirs(const std::filesystem::path& dir);

// DataDir, created if missing.
Result<std::filesystem::path> Root(const Environment& env);
// Root followed by one more path element; nothing beyond Root is created.
Result<std::filesystem::path> Join(const Environment& env, std::string_view name);
// Join, with that folder created if missing.
Result<std::filesystem::path> Sub(const Environment& env, std::string_view name);

Result<std::filesystem::path> Root();
Result<std::filesystem::path> Join(std::string_view name);
Result<std::filesystem::path> Sub(std::string_view name);

}  // namespace norvalet::paths
