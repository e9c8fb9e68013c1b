/*
 * Decodes each read first and then splits the text, carrying an unfinished line and a CR at the
 * end of a read over to the next call.
 */
#include "ui/rpc/line_reader.h"

namespace norvalet::ui {

std::optional<QStringList> LineReader::feed(const QByteArray& bytes) {
  const QString text = m_decoder.decode(bytes);
  if (m_decoder.hasError()) {
    m_decoder.resetState();
    m_partial.clear();
    m_skipLineFeed = false;
    return std::nullopt;
  }
  QStringList lines;
  qsizetype from = 0;
  const qsizetype size = text.size();
  // A read that decodes to no text keeps the flag, so a CR, an empty read and then an LF still
  // make one line end.
  if (m_skipLineFeed && size > 0) {
    m_skipLineFeed = false;
    if (text[0] == u'\n') from = 1;
  }
  while (from < size) {
    qsizetype end = from;
    while (end < size && text[end] != u'\n' && text[end] != u'\r') ++end;
    if (end == size) {
      m_partial += QStringView(text).mid(from);
      break;
    }
    lines << (m_partial + text.mid(from, end - from));
    m_partial.clear();
    if (text[end] == u'\r') {
      if (end + 1 < size) {
        if (text[end + 1] == u'\n') ++end;
      } else {
        m_skipLineFeed = true;
      }
    }
    from = end + 1;
  }
  return lines;
}

std::optional<QString> LineReader::finish() {
  // Output that ends in a line end leaves nothing here, so no extra empty line appears.
  if (m_partial.isEmpty()) return std::nullopt;
  return std::exchange(m_partial, {});
}

}  // namespace norvalet::ui
