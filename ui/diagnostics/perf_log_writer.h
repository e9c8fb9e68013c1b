// The file side of the performance log: append and rotate, off the event loop.
#pragma once

#include <QByteArray>
#include <QString>

namespace norvalet::ui {

// The file step of the performance log, run off the event loop, one record at a time.
class PerfLogWriter {
 public:
  virtual ~PerfLogWriter() = default;
  // Appends one line; answers false on a file-system failure. May be called from any thread,
  // but never twice at once.
  virtual bool append(const QString& path, const QByteArray& line) = 0;
};

// Creates the folder, rotates a log grown past kRotateBytes to "<path>.previous" (replacing an
// older one), then appends.
class FilePerfLogWriter : public PerfLogWriter {
 public:
  static constexpr qint64 kRotateBytes = 5 * 1024 * 1024;
  bool append(const QString& path, const QByteArray& line) override;
};

}  // namespace norvalet::ui
