// The fixture of the end-to-end tests whose loopback server runs in the test's own process, so
// that a test can script the server and read what it was sent: the server, the CA file that the
// cores trust, and a folder for the files the test makes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/cmd/e2e_cores.h"
#include "core/session/session_test_util.h"
#include "testing/support/tree_paths.h"

namespace norvalet::cmd::testing::e2e {

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_pem_ = env_.root() / "ca.pem";
    std::ofstream(ca_pem_) << env_.server().CaCertPem();
    url_ = env_.server().BaseUrl();
    sources_ = env_.root() / "sources";
    std::filesystem::create_directories(sources_);
  }
  // A core of the program under test whose data folder is name under the test's root.
  ChildOptions Options(const std::string& name) {
    return CoreOptions(NORVALET_CORE_PROGRAM, env_.root() / name, url_, ca_pem_);
  }

  session::testing::SessionEnv env_;
  std::filesystem::path ca_pem_;
  std::string url_;
  std::filesystem::path sources_;
};

}  // namespace norvalet::cmd::testing::e2e
