/*
 * Checks the path rules in two ways: tables of made-up environment values for the functions that
 * only compute, and temporary folders for those that create. The computing tests touch neither the
 * disk nor the process environment. The creating tests point data_dir into a temporary folder, so
 * they do not depend on the user's real home. Only the last test goes through the process
 * variables.
 */
#include "core/paths/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "testing/support/scoped_env.h"
#include "testing/support/temp_dir.h"

namespace norvalet::paths {
namespace {
namespace fs = std::filesystem;

// lstat reports on the entry itself, not on a link's target. The mask keeps the set-id and sticky
// bits as well, so a comparison with 0700 also proves that those are clear.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

using testsupport::ScopedEnv;

struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("paths-test") {}
};

TEST(CleanInstanceNameTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Two inputs need care when edited. The literal "a\xFF" is split before "b" because a hex escape
  // takes in every hex digit that follows, and the string with a zero byte needs its explicit
  // length of 3, or it would end after "a".
  const Case cases[] = {
      {"work 1/\xC3\xA9", "work_1__"},  // blank, slash and é each become one "_"
      {"Alice-2_b", "Alice-2_b"},
      {"", "default"},
      {".", "_"},
      {"..", "__"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "__"},  // two CJK characters
      {"\xF0\x9F\x98\x80x", "_x"},         // a four-byte character
      {"a\xFF"
       "b",
       "a_b"},             // a stray byte counts as one character
      {"\xE2\x82", "__"},  // a cut-off sequence: two stray bytes
      {"\xC0\xAF", "__"},  // an overlong slash is not a slash, but two bytes
      {std::string("a\0b", 3), "a_b"},
  };
  for (const Case& c : cases) {
    // PrintToString makes bytes that are not printable readable in a failure message.
    EXPECT_EQ(CleanInstanceName(c.in), c.want) << testing::PrintToString(c.in);
  }
}

TEST(DataDirTest, Table) {
  struct Case {
    const char* what;
    Environment env;
    std::optional<std::string> want;  // nullopt: no user folder can be found
  };
  // Members that a row does not name stay empty and so count as unset. Rows that set several
  // values fix the precedence: data_dir before xdg_data_home before home.
  const Case cases[] = {
      {"data dir wins, unchanged",
       {.data_dir = "/srv/nv", .xdg_data_home = "/x", .home = "/h"},
       "/srv/nv"},
      {"data dir may be relative", {.data_dir = "rel/nv", .home = "/h"}, "rel/nv"},
      {"XDG_DATA_HOME", {.xdg_data_home = "/x/data", .home = "/h"}, "/x/data/Norvalet"},
      {"relative XDG_DATA_HOME is ignored",
       {.xdg_data_home = "data", .home = "/h"},
       "/h/.local/share/Norvalet"},
      {"HOME", {.home = "/home/u"}, "/home/u/.local/share/Norvalet"},
      {"instance",
       {.instance = "work 1/\xC3\xA9", .home = "/h"},
       "/h/.local/share/Norvalet/instances/work_1__"},
      {"instance under data dir", {.data_dir = "/d", .instance = "b"}, "/d/instances/b"},
      {"empty instance is unset", {.data_dir = "/d", .instance = ""}, "/d"},
      {"nothing set", {}, std::nullopt},
      {"relative HOME", {.home = "home/u"}, std::nullopt},
      {"instance without any root", {.instance = "a"}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = DataDir(c.env);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().Text();
      EXPECT_EQ(got->string(), *c.want) << c.what;
    } else {
      ASSERT_FALSE(got.has_value()) << c.what;
      // The kind of the error is checked too, so a failure for another reason does not pass.
      EXPECT_TRUE(got.error().Is(kErrNoUserDir)) << c.what;
    }
  }
}

TEST(DataDirTest, RootDirIgnoresInstance) {
  // DataDir would give "/d/instances/x" for the same values.
  auto got = RootDir({.data_dir = "/d", .instance = "x"});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->string(), "/d");
}

TEST(ConfigDirTest, Table) {
  struct Case {
    Environment env;
    std::optional<std::string> want;
  };
  // Relative values are skipped just as for the data folder, and the last row shows that data_dir
  // alone gives no configuration folder.
  const Case cases[] = {
      {{.xdg_config_home = "/c", .home = "/h"}, "/c/Norvalet"},
      {{.xdg_config_home = "rel", .home = "/h"}, "/h/.config/Norvalet"},
      {{.home = "/h"}, "/h/.config/Norvalet"},
      // The data override does not move the configuration.
      {{.data_dir = "/d", .home = "/h"}, "/h/.config/Norvalet"},
      {{.data_dir = "/d"}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = ConfigDir(c.env);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << *c.want;
      EXPECT_EQ(got->string(), *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Is(kErrNoUserDir));
    }
  }
}

TEST(RootTest, CreatesMissingFoldersOwnerOnly) {
  // The mode 0755 set here differs from the 0700 of new folders, so the check near the end can
  // tell an untouched folder from a changed one.
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  const fs::path data = tmp.path() / "a" / "b";
  auto root = Root({.data_dir = data.string(), .instance = "w 1"});
  ASSERT_TRUE(root.has_value()) << root.error().Text();
  EXPECT_EQ(*root, data / "instances" / "w_1");
  // None of these four levels existed before the call, so each must have been made with the
  // private mode, not just the last one.
  for (const fs::path& p : {data.parent_path(), data, data / "instances", *root}) {
    EXPECT_TRUE(fs::is_directory(p)) << p;
    EXPECT_EQ(ModeOf(p), 0700u) << p;
  }
  // A folder that was already there keeps its permissions.
  EXPECT_EQ(ModeOf(tmp.path()), 0755u);
  // A second call finds everything in place.
  EXPECT_TRUE(Root({.data_dir = data.string(), .instance = "w 1"}).has_value());
}

TEST(RootTest, FileInTheWayIsAnError) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  // stat fails for "file/data", so the creation turns to the parent, finds a plain file there and
  // stops with ENOTDIR.
  auto root = Root({.data_dir = (tmp.path() / "file" / "data").string()});
  ASSERT_FALSE(root.has_value());
  EXPECT_NE(root.error().Text().find("mkdir"), std::string::npos) << root.error().Text();
}

TEST(SubTest, JoinCreatesOnlyTheRoot) {
  TempDir tmp;
  const Environment env{.data_dir = (tmp.path() / "d").string()};
  // Join creates "d" through Root but leaves "blobs" to the caller; Sub makes the last folder as
  // well.
  auto joined = Join(env, "blobs");
  ASSERT_TRUE(joined.has_value()) << joined.error().Text();
  EXPECT_EQ(*joined, tmp.path() / "d" / "blobs");
  EXPECT_TRUE(fs::is_directory(tmp.path() / "d"));
  EXPECT_FALSE(fs::exists(*joined));

  auto sub = Sub(env, "keys");
  ASSERT_TRUE(sub.has_value()) << sub.error().Text();
  EXPECT_TRUE(fs::is_directory(*sub));
  EXPECT_EQ(ModeOf(*sub), 0700u);
}

TEST(SubTest, NameMustBeOneElement) {
  TempDir tmp;
  const Environment env{.data_dir = (tmp.path() / "d").string()};
  // "/etc" matters because appending an absolute path with the filesystem operator replaces the
  // left side altogether.
  for (std::string_view bad : {"", ".", "..", "a/b", "../keys", "/etc"}) {
    auto sub = Sub(env, bad);
    ASSERT_FALSE(sub.has_value()) << bad;
    EXPECT_TRUE(sub.error().Is(kErrBadName)) << bad;
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "d")) << "a refused name creates nothing";
}

TEST(ProcessEnvironmentTest, ReadsTheVariables) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  // data_dir wins over the XDG and HOME values of the machine, so the folders land in the
  // temporary folder wherever the test runs.
  ScopedEnv data_dir("NORVALET_DATA_DIR", data.string());
  ScopedEnv instance("NORVALET_INSTANCE", "x/y");
  ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  Environment env = ProcessEnvironment();
  EXPECT_EQ(env.data_dir, data.string());
  // The value is read raw; the slash becomes "_" only when the data folder is computed, as the
  // path below shows.
  EXPECT_EQ(env.instance, "x/y");
  EXPECT_EQ(env.xdg_config_home, "/cfg");
  auto keys = Sub("keys");
  ASSERT_TRUE(keys.has_value()) << keys.error().Text();
  EXPECT_EQ(*keys, data / "instances" / "x_y" / "keys");
  EXPECT_TRUE(fs::is_directory(*keys));
}

}  // namespace
}  // namespace norvalet::paths
