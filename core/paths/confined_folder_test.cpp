/*
 * Builds a small tree with links that point out of it, opens its root as a ConfinedFolder and
 * checks both what the calls return and what the disk holds afterwards. Each case gets a fresh
 * tree from the fixture, and the test parameter picks the way paths are resolved. The disk is
 * inspected through std::filesystem on the real paths, so a call that reported failure but still
 * touched the outside folder would show up.
 */
#include "core/paths/confined_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testing/support/temp_dir.h"

namespace norvalet::paths {
namespace {

namespace fs = std::filesystem;

// Follows links and gives "" for a file that cannot be opened, so a match with non-empty text also
// proves that the file still exists.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every case runs twice: through openat2, and as on a kernel that refuses it.
class ConfinedFolderTest : public ::testing::TestWithParam<bool> {
 protected:
  // The links cover a file and a folder target, at the root and one level down, so a link is met
  // both as the last component and on the way.
  void SetUp() override {
    ConfinedFolder::ForceComponentWalkForTest(GetParam());
    root_ = tmp_ / "root";
    outside_ = tmp_ / "outside";
    fs::create_directories(root_ / "sub" / "deep");
    fs::create_directories(outside_);
    // Each temporary stream closes at the end of its statement, so the text is on disk before a
    // test reads it. The 6 bytes of "inside" are what later size checks expect.
    std::ofstream(root_ / "sub" / "file.txt") << "inside";
    std::ofstream(outside_ / "secret.txt") << "outside";
    fs::create_symlink(outside_ / "secret.txt", root_ / "file-link");
    fs::create_directory_symlink(outside_, root_ / "dir-link");
    fs::create_directory_symlink(outside_, root_ / "sub" / "deep-link");
    auto folder = ConfinedFolder::Open(root_);
    ASSERT_TRUE(folder) << folder.error().Text();
    folder_.emplace(std::move(*folder));
  }
  // gtest calls this even after a fatal failure in SetUp, so the static switch does not leak into
  // other tests.
  void TearDown() override { ConfinedFolder::ForceComponentWalkForTest(false); }

  const ConfinedFolder& folder() { return *folder_; }

  testsupport::TempDir tmp_{"confined-test"};
  fs::path root_;
  fs::path outside_;
  // Optional because a ConfinedFolder exists only once Open has succeeded. Declared after tmp_, so
  // its descriptor is closed before tmp_ is destroyed.
  std::optional<ConfinedFolder> folder_;
};

INSTANTIATE_TEST_SUITE_P(Resolution, ConfinedFolderTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "ComponentWalk" : "Openat2"; });

TEST_P(ConfinedFolderTest, NoOperationLeavesTheFolder) {
  struct Case {
    std::string rel;
    int want_errno;
  };
  // A path that is absolute or contains ".." gives EXDEV; one that meets a link gives ELOOP,
  // whether the link is on the way or the last component.
  const Case cases[] = {
      {"/etc/passwd", EXDEV},
      {"../outside/secret.txt", EXDEV},
      {"sub/../../outside/secret.txt", EXDEV},
      {"dir-link/secret.txt", ELOOP},
      {"sub/deep-link/secret.txt", ELOOP},
      {"file-link", ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    auto opened = folder().OpenFile(c.rel, O_RDONLY);
    ASSERT_FALSE(opened);
    EXPECT_EQ(ErrnoOf(opened.error()), c.want_errno) << opened.error().Text();
    // O_TRUNC would empty the target at the open itself, so an escape here would show in the
    // content check after the loop.
    auto written = folder().OpenFile(c.rel, O_WRONLY | O_TRUNC);
    EXPECT_FALSE(written);
    // "file-link" is a genuine entry of the root, and stat, removal and rename act on the link
    // itself, so they may succeed on it.
    if (c.rel != "file-link") {
      EXPECT_FALSE(folder().Stat(c.rel));
      EXPECT_FALSE(folder().Remove(c.rel));
      EXPECT_FALSE(folder().Rename(c.rel, folder(), "taken.txt"));
      EXPECT_FALSE(folder().Rename("sub/file.txt", folder(), c.rel));
    }
    EXPECT_FALSE(folder().OpenFolder(c.rel));
  }
  EXPECT_FALSE(folder().OpenFolder("dir-link"));
  // With a mode, missing folders are created on the way; entering the link would leave "made" in
  // the outside folder.
  EXPECT_FALSE(folder().OpenFolder("dir-link/made", 0700));
  EXPECT_FALSE(folder().List("dir-link"));
  EXPECT_EQ(ReadAll(outside_ / "secret.txt"), "outside");
  EXPECT_EQ(ReadAll(root_ / "sub" / "file.txt"), "inside");
  EXPECT_FALSE(fs::exists(outside_ / "made"));
  EXPECT_FALSE(fs::exists(root_ / "taken.txt"));
}

// The links to folders serve as roots here. kRefuse rejects only a link as the last component, so
// the plain "sub" still opens.
TEST_P(ConfinedFolderTest, ARootThatIsALinkIsTakenOnlyWhenAllowed) {
  EXPECT_TRUE(ConfinedFolder::Open(root_ / "dir-link"));
  EXPECT_FALSE(ConfinedFolder::Open(root_ / "dir-link", ConfinedFolder::RootLink::kRefuse));
  EXPECT_TRUE(ConfinedFolder::Open(root_ / "sub", ConfinedFolder::RootLink::kRefuse));
}

TEST_P(ConfinedFolderTest, LinksAreSeenAndRemovedAsLinks) {
  auto info = folder().Stat("file-link");
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->kind, EntryKind::kLink);
  ASSERT_TRUE(folder().Remove("file-link"));
  // is_symlink looks at the entry itself, whereas exists would follow the link and answer for its
  // target.
  EXPECT_FALSE(fs::is_symlink(root_ / "file-link"));
  EXPECT_EQ(ReadAll(outside_ / "secret.txt"), "outside");
}

TEST_P(ConfinedFolderTest, ExclusiveCreationNeverReusesAnEntry) {
  auto made = folder().OpenFile("sub/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(made) << made.error().Text();
  ASSERT_EQ(::write(made->get(), "x", 1), 1);
  struct stat st {};
  // Asks the open descriptor, not the path, so the mode is that of the file just created. A common
  // umask such as 022 or 077 takes nothing from 0600.
  ASSERT_EQ(::fstat(made->get(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // O_EXCL counts a link as an existing entry without following it, so the two links give EEXIST
  // here and not ELOOP.
  for (std::string_view rel : {"sub/new.txt", "file-link", "sub/deep-link"}) {
    SCOPED_TRACE(rel);
    auto again = folder().OpenFile(rel, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_FALSE(again);
    EXPECT_EQ(ErrnoOf(again.error()), EEXIST);
  }
  EXPECT_EQ(ReadAll(outside_ / "secret.txt"), "outside");
}

TEST_P(ConfinedFolderTest, StatRenameRemoveAndList) {
  auto info = folder().Stat("sub/file.txt");
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->kind, EntryKind::kFile);
  EXPECT_EQ(info->size, 6);
  EXPECT_EQ(folder().Stat(".")->kind, EntryKind::kFolder);
  // Empty and "." components are dropped, which leaves "sub" and "deep".
  EXPECT_EQ(folder().Stat("sub//./deep")->kind, EntryKind::kFolder);

  auto missing = folder().Stat("sub/none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));
  EXPECT_TRUE(IsNotFound(Wrap("context", missing.error())));

  auto deep = folder().OpenFolder("sub/deep");
  ASSERT_TRUE(deep);
  ASSERT_TRUE(folder().Rename("sub/file.txt", *deep, "moved.txt"));
  auto moved = folder().Stat("sub/deep/moved.txt");
  ASSERT_TRUE(moved);
  // The same device and inode as before show a move between two handles, not a copy.
  EXPECT_TRUE(moved->SameFileAs(*info));
  EXPECT_EQ(*folder().List("sub"), (std::vector<std::string>{"deep", "deep-link"}));
  ASSERT_TRUE(deep->Remove("moved.txt"));
  EXPECT_TRUE(IsNotFound(folder().Remove("sub/deep/moved.txt").error()));
  EXPECT_FALSE(folder().Remove("sub"));  // folders stay
}

TEST_P(ConfinedFolderTest, RemoveTreeTakesLinksNeverTheirTargets) {
  ASSERT_TRUE(folder().RemoveTree("sub"));
  EXPECT_FALSE(fs::exists(root_ / "sub"));
  ASSERT_TRUE(folder().RemoveTree("dir-link"));
  ASSERT_TRUE(folder().RemoveTree("file-link"));
  EXPECT_TRUE(fs::exists(outside_ / "secret.txt"));
  EXPECT_EQ(*folder().List(""), std::vector<std::string>{});
  // A tree that is already gone is an error, not a silent success.
  EXPECT_TRUE(IsNotFound(folder().RemoveTree("sub").error()));
  EXPECT_FALSE(folder().RemoveTree("../outside"));
  EXPECT_FALSE(folder().RemoveTree(""));
  EXPECT_TRUE(fs::exists(outside_));

  std::string deep = "d";
  // "d" plus 17 times "/d" makes 18 nested folders, past the limit of 16.
  for (int i = 0; i < 17; ++i) deep += "/d";
  ASSERT_TRUE(folder().OpenFolder(deep, 0700));
  EXPECT_FALSE(folder().RemoveTree("d"));
}

TEST_P(ConfinedFolderTest, CreatedFoldersArePrivateAndExistingOnesMustBeReal) {
  auto month = folder().OpenFolder("files/2026-12", 0700);
  ASSERT_TRUE(month) << month.error().Text();
  EXPECT_EQ(fs::status(root_ / "files" / "2026-12").permissions() & fs::perms::all,
            fs::perms::owner_all);
  // Asking again with a mode accepts the folders that the first call made.
  EXPECT_TRUE(folder().OpenFolder("files/2026-12", 0700));
  auto file = month->OpenFile("a.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  EXPECT_TRUE(file);
  EXPECT_TRUE(fs::exists(root_ / "files" / "2026-12" / "a.txt"));
  EXPECT_FALSE(folder().OpenFolder("sub/deep-link/x", 0700));
  EXPECT_FALSE(fs::exists(outside_ / "x"));
}

TEST_P(ConfinedFolderTest, WalkReportsLinksWithoutFollowingThem) {
  fs::create_directories(root_ / "skipped" / "inner");
  std::vector<std::string> seen;
  auto st = folder().Walk(Context::Background(), [&](const WalkEntry& e) -> Result<WalkNext> {
    const char* kind = e.kind == EntryKind::kFolder ? "d"
                       : e.kind == EntryKind::kLink ? "l"
                       : e.kind == EntryKind::kFile ? "f"
                                                    : "?";
    // The entry's path is only a view, so its text is copied before the visitor returns.
    seen.push_back(std::string(kind) + " " + std::string(e.path));
    if (e.path == "skipped") return WalkNext::kSkipFolder;
    if (e.kind == EntryKind::kFile) {
      auto info = folder().StatEntry(e);
      if (!info) return Fail(info.error());
      EXPECT_EQ(info->size, 6);
    }
    return WalkNext::kGoOn;
  });
  ASSERT_TRUE(st) << st.error().Text();
  // Names are sorted within each folder, and a folder comes before its contents. "skipped/inner"
  // is absent because of kSkipFolder, and "secret.txt" because links are not entered.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"d .", "l dir-link", "l file-link", "d skipped", "d sub",
                                      "d sub/deep", "l sub/deep-link", "f sub/file.txt"}));
}

TEST_P(ConfinedFolderTest, WalkSkipsWhatVanishesAndStopsAtOtherFailures) {
  fs::create_directories(root_ / "z" / "inner");
  std::vector<std::string> seen;
  // "z" goes away after the root was listed: reported, not entered, no failure.
  auto st = folder().Walk(Context::Background(), [&](const WalkEntry& e) -> Result<WalkNext> {
    seen.emplace_back(e.path);
    // "sub" sorts before "z", so the removal happens before the walk gets there.
    if (e.path == "sub") fs::remove_all(root_ / "z");
    return WalkNext::kGoOn;
  });
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(seen.back(), "z");

  // folder_ now holds a moved-from value, so folder() must not be used in the rest of this case.
  ConfinedFolder faulty = std::move(*folder_);
  faulty.SetFaultsForTest([](FsOp op, std::string_view rel) {
    // EACCES, because ENOENT would be taken for a folder that has vanished and be skipped.
    return op == FsOp::kList && rel == "sub/deep" ? EACCES : 0;
  });
  auto failed = faulty.Walk(Context::Background(),
                            [](const WalkEntry&) -> Result<WalkNext> { return WalkNext::kGoOn; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(ErrnoOf(failed.error()), EACCES);

  auto [ctx, cancel] = WithCancel(Context::Background());
  int visits = 0;
  auto canceled = faulty.Walk(ctx, [&](const WalkEntry&) -> Result<WalkNext> {
    ++visits;
    // Canceled during the visit of the root itself, so the check at the next entry ends the walk
    // and the count stays at 1.
    cancel();
    return WalkNext::kGoOn;
  });
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().Is(kErrCanceled));
  EXPECT_EQ(visits, 1);
}

}  // namespace
}  // namespace norvalet::paths
