/*
 * Builds a small folder tree with a file outside its root, then checks which addresses resolve and
 * which content type each kind of file gets. The second test needs no files, since the type comes
 * from the name.
 */
#include "desktop/preview/staged_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace norvalet::desktop {
namespace {

void touch(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(ServedFilePath, NoAddressLeavesItsRoot) {
  QTemporaryDir base;
  const QString root = base.filePath("root");
  ASSERT_TRUE(QDir().mkpath(root + "/sub"));
  touch(root + "/报告 1.pdf");
  touch(root + "/sub/a.txt");
  touch(base.filePath("secret.txt"));
  // The link's own name passes the element checks; only following it shows that it leaves the
  // root.
  ASSERT_TRUE(QFile::link(base.filePath("secret.txt"), root + "/link.txt"));
  // Answers are canonical paths, and the temporary folder may itself lie behind a link, so the
  // expected ones start from the canonical root.
  const QString canonicalRoot = QDir(root).canonicalPath();

  struct Case {
    const char* url;
    QString served;
  };
  // The query is not part of the path, and %20 becomes the space in the name. "sub" exists but is
  // a folder, so it names nothing.
  const std::vector<Case> cases = {
      {"norvalet-file://staged/%E6%8A%A5%E5%91%8A%201.pdf?w=1", canonicalRoot + "/报告 1.pdf"},
      {"norvalet-file://staged/sub/a.txt", canonicalRoot + "/sub/a.txt"},
      {"norvalet-file://staged/../secret.txt", {}},
      {"norvalet-file://staged/%2E%2E/secret.txt", {}},
      {"norvalet-file://staged/sub/..%2F..%2Fsecret.txt", {}},
      {"norvalet-file://staged/sub/%5C..%5Csecret.txt", {}},
      {"norvalet-file://staged/link.txt", {}},
      {"norvalet-file://staged/sub", {}},
      {"norvalet-file://staged/", {}},
      {"norvalet-file://staged//etc/passwd", {}},
      {"norvalet-file://staged/missing.pdf", {}},
      {"norvalet-file://staged/a%00.pdf", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(servedFilePath(root, QUrl(QString::fromUtf8(c.url))), c.served) << c.url;
  }
  EXPECT_EQ(servedFilePath(QString(), QUrl("norvalet-file://staged/sub/a.txt")), QString());
}

TEST(ServedContentType, StagedDocumentsNeverRunAsPages) {
  struct Case {
    const char* file;
    bool pageFolder;
    const char* type;
  };
  // XHTML is caught as a kind of XML, and shell.js keeps its script type because it comes from the
  // page folder.
  for (const Case& c : std::initializer_list<Case>{
           {"shell.html", true, "text/html;charset=utf-8"},
           {"shell.js", true, "application/javascript;charset=utf-8"},
           {"evil.html", false, "text/plain;charset=utf-8"},
           {"evil.svg", false, "text/plain;charset=utf-8"},
           {"evil.xhtml", false, "text/plain;charset=utf-8"},
           {"notes.txt", false, "text/plain;charset=utf-8"},
           {"a.pdf", false, "application/pdf"},
           {"a.png", false, "image/png"},
           {"a.mp4", false, "video/mp4"},
       }) {
    EXPECT_EQ(servedContentType(QString::fromLatin1(c.file), c.pageFolder), c.type) << c.file;
  }
}

}  // namespace
}  // namespace norvalet::desktop
