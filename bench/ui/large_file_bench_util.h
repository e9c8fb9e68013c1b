// A stored attachment of 1 GiB for the staging benchmarks: bytes that do not compress, written
// once into a folder on the disk and left in the page cache.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <random>

namespace norvalet::bench {

inline constexpr qint64 kOneGiB = qint64(1) << 30;

struct OneGiBFile {
  explicit OneGiBFile(const QString& name) : path(dir.filePath(name)) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    std::mt19937_64 random(11);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < kOneGiB; done += chunk.size()) {
      auto* words = reinterpret_cast<uint64_t*>(chunk.data());
      for (size_t i = 0; i < size_t(chunk.size()) / 8; ++i) words[i] = random();
      file.write(chunk);
    }
  }
  bool ready() const { return QFileInfo(path).size() == kOneGiB; }

  QTemporaryDir dir{QDir::tempPath() + "/norvalet-stage-bench-XXXXXX"};
  QString path;
};

}  // namespace norvalet::bench
