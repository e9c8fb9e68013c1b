/*
 * Decodes the arguments after argv[0], keeping one entry for each so that positions hold.
 */
#include "desktop/arguments.h"

#include <QStringDecoder>
#include <cstring>

namespace norvalet::desktop {

QStringList entryArguments(int argc, const char* const* argv) {
  QStringList out;
  for (int i = 1; i < argc; ++i) {
    // A new decoder each time keeps one argument's error from marking the next.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(QByteArrayView(argv[i], qsizetype(std::strlen(argv[i]))));
    out << (decoder.hasError() ? QString() : text);
  }
  return out;
}

}  // namespace norvalet::desktop
