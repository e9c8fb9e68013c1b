// Splits the core's standard output into lines: strict UTF-8, decoded statefully so a sequence
// split between two reads decodes whole; lines end at LF, CRLF or a lone CR, also when the CR and
// the LF of one CRLF arrive in different reads.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <optional>

namespace norvalet::ui {

class LineReader {
 public:
  // The lines completed by these bytes; nothing when they are not valid UTF-8, in which case the
  // unfinished line is dropped and reading starts afresh with the next bytes.
  std::optional<QStringList> feed(const QByteArray& bytes);
  // The unfinished last line at the end of the stream, if any.
  std::optional<QString> finish();

 private:
  QStringDecoder m_decoder{QStringDecoder::Utf8};
  QString m_partial;
  bool m_skipLineFeed = false;
};

}  // namespace norvalet::ui
