/*
 * Runs a Service against a local test server and a fake install folder, both made afresh for each
 * test. Packages go through Check and Download first, since Stage refuses with kErrNotChecked
 * until both have left their results. One test calls Stage and inspects its output; the other
 * calls Apply with inputs that Stage must refuse, so no helper is ever started.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/update/errors.h"
#include "core/update/helper.h"
#include "core/update/service.h"
#include "core/update/update_test_util.h"
#include "testing/server/test_server.h"
#include "testing/support/temp_dir.h"

namespace norvalet::update {
namespace {

namespace fs = std::filesystem;
using testing::ManifestFor;
using testing::ReadFile;
using testing::Signer;
using testing::WriteFile;
using testsupport::TempDir;
using ::testing::HasSubstr;

using testing::kPackageFile;

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testserver::TestServer::Start();
    ASSERT_TRUE(server.has_value());
    server_ = std::move(*server);
    // Stage refuses an install folder that lacks either program, so both exist before each test.
    WriteFile(install_ / "norvalet", "old", 0755);
    WriteFile(install_ / "norvalet-core", "old", 0755);
  }

  // A service whose checked manifest's package (these bytes) has been downloaded.
  std::unique_ptr<Service> Downloaded(const std::string& package) {
    server_->SetUpdateManifest("linux", signer_.Envelope(ManifestFor(package, kPackageFile)));
    server_->PutUpdateFile(kPackageFile, package);
    Config cfg;
    cfg.platform = "linux";
    cfg.base_url = server_->BaseUrl();
    cfg.dir = root_ / "updates";
    cfg.keys = signer_.Table();
    cfg.install_dir = install_;
    auto s = std::move(*Service::New(cfg));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(s->Check(Context::Background(), 19).has_value());
    EXPECT_TRUE(s->Download(Context::Background(), {}).has_value());
    return s;
  }

  Signer signer_;
  TempDir root_;
  // Built from root_, so it must stay declared after it.
  fs::path install_ = root_ / "app";
  std::unique_ptr<testserver::TestServer> server_;
};

TEST_F(ApplyTest, StagesAVerifiedPackageAndNamesTheHelperExactly) {
  auto s = Downloaded(testing::MinimalPackage());
  // Stage rather than Apply: with no helper_executable set, a successful Apply would copy and
  // start this test binary as the helper.
  auto staged = s->Stage(Context::Background());
  ASSERT_TRUE(staged.has_value()) << staged.error().Text();
  EXPECT_EQ(staged->staging, fs::path(install_.string() + ".update-20"));
  EXPECT_EQ(ReadFile(staged->staging / "data/readme.txt"), "new");
  EXPECT_EQ(s->HelperArgs(*staged, 4242),
            (std::vector<std::string>{"--apply-update", "--staging", staged->staging.string(),
                                      "--target", install_.string(), "--wait-pid", "4242",
                                      "--build", "20", "--log",
                                      (root_ / "updates/updater.log").string()}));
}

TEST_F(ApplyTest, RefusalsLeaveNoStagingFolder) {
  const fs::path staging = StagingPath(install_, 20);
  {
    // Neither keys nor install_dir is needed: Stage fails before it looks at the install folder.
    Config cfg;
    cfg.platform = "linux";
    cfg.base_url = server_->BaseUrl();
    cfg.dir = root_ / "updates";
    auto fresh = std::move(*Service::New(cfg));
    auto st = fresh->Apply(Context::Background(), 1);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(kErrNotChecked));
  }
  {
    // Changed on disk after the download.
    auto s = Downloaded(testing::MinimalPackage());
    const fs::path pkg = root_ / "updates" / kPackageFile;
    std::string bytes = ReadFile(pkg);
    // Flipping one bit keeps the file's length, so only a comparison of its content can notice.
    bytes[bytes.size() / 2] ^= 1;
    WriteFile(pkg, bytes);
    auto st = s->Apply(Context::Background(), 1);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "更新包校验失败：安装包在应用前被改动");
  }
  {
    // This package unpacks, then fails the check for both programs, so a staging folder has to be
    // removed again.
    auto s = Downloaded(testing::MakeZip({{"norvalet-core", "c", 0100755}}));
    auto st = s->Apply(Context::Background(), 1);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "更新包校验失败：安装包里缺少 norvalet");
    EXPECT_FALSE(fs::exists(staging));
  }
  {
    // Both programs are present, leaving the last entry as the reason to refuse. From
    // app.update-20 its path would land at root_ / "escape", checked below.
    auto s = Downloaded(testing::MakeZip({{"norvalet", "u", 0100755},
                                          {"norvalet-core", "c", 0100755},
                                          {"../escape", "x", 0100644}}));
    auto st = s->Apply(Context::Background(), 1);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(kErrInvalidUpdate));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(root_ / "escape"));
  }
  {
    fs::remove(install_ / "norvalet-core");
    auto s = Downloaded(testing::MinimalPackage());
    auto st = s->Apply(Context::Background(), 1);
    ASSERT_FALSE(st.has_value());
    // Matches a part only, as the text goes on with the system's strerror message.
    EXPECT_THAT(st.error().Text(), HasSubstr("安装目录里找不到 norvalet-core，无法自动更新: "));
    EXPECT_FALSE(fs::exists(staging));
  }
}

}  // namespace
}  // namespace norvalet::update
