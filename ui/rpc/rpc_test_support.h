// What the supervisor and client tests share: options that start fake-core with chosen
// behaviour, and a file of raw output for it.
#pragma once

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <initializer_list>
#include <utility>

#include "testing/support/tree_paths.h"
#include "ui/rpc/core_process.h"

namespace norvalet::ui::testing {

inline CoreProcessOptions fakeCoreOptions(
    std::initializer_list<std::pair<const char*, QString>> variables = {}) {
  CoreProcessOptions options;
  options.environment = QProcessEnvironment::systemEnvironment();
  options.environment.insert("NORVALET_CORE_BIN", NORVALET_FAKE_CORE);
  for (const auto& [name, value] : variables) options.environment.insert(name, value);
  options.relativeCandidates = false;
  return options;
}

// Writes bytes to a file in dir and answers its path.
inline QString rawOutputFile(const QTemporaryDir& dir, const QByteArray& bytes) {
  const QString path = dir.filePath("output.bin");
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(bytes);
  return path;
}

}  // namespace norvalet::ui::testing
