/*
 * Checks the judgement and the reading apart. The first test feeds webEngineBlocker a table of
 * made-up facts; the second runs probeWebEngine on this process while it changes a temporary
 * folder and the environment step by step, so the order of its steps matters.
 */
#include "desktop/preview/web_engine_readiness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace norvalet::desktop {
namespace {

// What keeps the engine from starting, in the order a person can act on it.
TEST(WebEngineReadiness, WhatKeepsTheEngineFromStarting) {
  struct Case {
    const char* name;
    WebEngineFacts facts;
    std::optional<QString> blocker;
  };
  // Starts from the default facts, which describe an engine that can start, so that a row names
  // just what differs.
  const auto facts = [](auto change) {
    WebEngineFacts f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"an ordinary user", {}, std::nullopt},
      {"root", facts([](auto& f) { f.root = true; }),
       QStringLiteral("以 root 身份运行时网页引擎不能在沙箱里启动")},
      {"root with the sandbox off (the tests)",
       facts([](auto& f) { f.root = f.sandboxOff = true; }), std::nullopt},
      {"no user namespaces", facts([](auto& f) { f.userNamespaces = false; }),
       QStringLiteral("系统关闭了网页引擎的沙箱所需的用户命名空间")},
      {"no helper program, even as root", facts([](auto& f) {
         f.helperFound = false;
         f.root = true;
       }),
       QStringLiteral("缺少网页引擎的组件 QtWebEngineProcess")},
      {"no helper program with the sandbox off", facts([](auto& f) {
         f.helperFound = false;
         f.sandboxOff = true;
       }),
       QStringLiteral("缺少网页引擎的组件 QtWebEngineProcess")},
      {"no pages", facts([](auto& f) { f.pagesFound = false; }), QStringLiteral("缺少预览页面")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webEngineBlocker(c.facts), c.blocker) << c.name;
  }
}

// The facts of this very process: who it runs as, its switches, its pages and helper.
TEST(WebEngineReadiness, ReadsTheProcess) {
  QTemporaryDir pages;
  ASSERT_TRUE(pages.isValid());
  // A value inherited from the shell that runs the tests would make sandboxOff true below.
  qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  WebEngineFacts facts = probeWebEngine(pages.path(), {});
  EXPECT_FALSE(facts.pagesFound);
  EXPECT_EQ(facts.root, ::getuid() == 0);
  EXPECT_FALSE(facts.sandboxOff);

  // An empty file is enough, as the probe asks just whether shell.html is a file.
  QFile shell(QDir(pages.path()).filePath("shell.html"));
  ASSERT_TRUE(shell.open(QIODevice::WriteOnly));
  shell.close();
  EXPECT_TRUE(probeWebEngine(pages.path(), {}).pagesFound);
  EXPECT_TRUE(probeWebEngine(pages.path(), {"--disable-gpu", "--no-sandbox"}).sandboxOff);

  // Once the variable names a path, the usual places are not searched, so an installed helper
  // cannot turn the answer to true.
  qputenv("QTWEBENGINEPROCESS_PATH", QDir(pages.path()).filePath("QtWebEngineProcess").toUtf8());
  EXPECT_FALSE(probeWebEngine(pages.path(), {}).helperFound);
  qputenv("QTWEBENGINEPROCESS_PATH", QDir(pages.path()).filePath("shell.html").toUtf8());
  EXPECT_FALSE(probeWebEngine(pages.path(), {}).helperFound) << "not executable";
  // The same file passes as soon as its owner may execute it; the probe does not run it.
  ASSERT_TRUE(shell.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
  EXPECT_TRUE(probeWebEngine(pages.path(), {}).helperFound);
  qunsetenv("QTWEBENGINEPROCESS_PATH");
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  EXPECT_TRUE(probeWebEngine(pages.path(), {}).sandboxOff);
  qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
}

}  // namespace
}  // namespace norvalet::desktop
