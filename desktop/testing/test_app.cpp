// A stand-in user-interface library for the desktop program's tests: its entry point puts a
// label into the window and reports the first frame after the first layout pass. With
// NORVALET_TEST_APP_PROBE set to "channel method" it then makes that call from the interface's
// side and prints the kind of the answer, so a test can see which hosts the real program serves.
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "ui/engine/engine_host.h"

namespace {

const char* kindName(norvalet::ui::ChannelReply::Kind kind) {
  using Kind = norvalet::ui::ChannelReply::Kind;
  switch (kind) {
    case Kind::Success:
      return "success";
    case Kind::Error:
      return "error";
    case Kind::NotImplemented:
      return "not implemented";
  }
  return "?";
}

void probe(norvalet::ui::EngineHost* host, const QString& call) {
  const QStringList parts = call.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (parts.size() != 2) return;
  host->hub()->channel(parts[0])->invoke(
      norvalet::ui::ChannelSide::Interface, parts[1], {},
      [call](const norvalet::ui::ChannelReply& reply) {
        std::printf("norvalet-test-app: probe %s: %s %s\n", qPrintable(call),
                    kindName(reply.kind()),
                    qPrintable(reply.kind() == norvalet::ui::ChannelReply::Kind::Error
                                   ? reply.errorCode()
                                   : reply.value().debugText()));
        std::fflush(stdout);
      });
}

int runMain(norvalet::ui::EngineHost* host) {
  auto* label = new QLabel(QStringLiteral("norvalet"));
  label->setTextFormat(Qt::PlainText);
  host->window()->setContent(label);
  QTimer::singleShot(0, host, [host] {
    host->reportFirstFrame();
    // The program tests wait for this line before they signal the program.
    std::fputs("norvalet-test-app: first frame\n", stdout);
    std::fflush(stdout);
    for (const QString& call : qEnvironmentVariable("NORVALET_TEST_APP_PROBE").split(';')) {
      probe(host, call);
    }
  });
  return 0;
}

}  // namespace

#if !defined(NORVALET_TEST_APP_WITHOUT_MAIN)
NORVALET_DEFINE_ENTRY_POINT(main, runMain)
#endif
NORVALET_DEFINE_ENTRY_POINT(settingsWindowMain, runMain)
