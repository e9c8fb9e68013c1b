// The contacts section over a long list, and the avatar pictures' decode: a keystroke in the
// filter must cost a walk of the list and a model reset, not a rebuild of widgets per row, and a
// profile picture is decoded once at the size it is shown, not at its full size.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include "bench/ui/offscreen_bench_main.h"
#include "ui/contacts/contact_entries.h"
#include "ui/contacts/contacts_view.h"
#include "ui/icons/app_icon.h"
#include "ui/kit/pane_kit.h"
#include "ui/media/profile_asset_image.h"

namespace norvalet::ui {
namespace {

std::vector<ContactSummary> contacts(int count) {
  std::vector<ContactSummary> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    ContactSummary contact;
    contact.userId = QStringLiteral("%1").arg(i, 32, 16, QChar('0'));
    contact.username = QStringLiteral("user%1").arg(i);
    contact.note = i % 3 == 0 ? QStringLiteral("同事 %1").arg(i) : QString();
    contact.displayName = contact.note.isEmpty() ? contact.username : contact.note;
    contact.starred = i % 50 == 0;
    if (i % 7 == 0) contact.tags = {QStringLiteral("家人"), QStringLiteral("爬山")};
    out.push_back(std::move(contact));
  }
  return out;
}

// The rows for one query over the whole list.
void BM_ContactEntries(benchmark::State& state) {
  const auto list = contacts(static_cast<int>(state.range(0)));
  const QString queries[] = {QString(), QStringLiteral("user1"), QStringLiteral("爬山"),
                             QStringLiteral("zz")};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(contactEntries(list, queries[i++ % 4], true));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ContactEntries)->Arg(5'000)->Unit(benchmark::kMicrosecond);

// One keystroke in the pane's filter: the rows, the model reset and a painted frame.
void BM_ContactsFilterKeystroke(benchmark::State& state) {
  const auto list = contacts(static_cast<int>(state.range(0)));
  ContactsView view([&] { return ContactsSnapshot{list, true}; }, ContactsActions{}, false);
  view.resize(919, 803);
  view.show();
  QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
  const QString queries[] = {QStringLiteral("u"), QStringLiteral("us"), QStringLiteral("use"),
                             QString()};
  size_t i = 0;
  for (auto _ : state) {
    view.searchField()->input()->setText(queries[i++ % 4]);
    QApplication::processEvents();
    QPainter painter(&frame);
    view.render(&painter);
  }
  state.counters["rows"] = view.model().rowCount();
}
BENCHMARK(BM_ContactsFilterKeystroke)->Arg(5'000)->Unit(benchmark::kMillisecond);

// A 2,048 square camera picture shown as a 40 avatar at scale 2: the decode at the cover width
// against a decode of the full picture scaled down.
void BM_AvatarDecode(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("avatar.jpg"));
  QImage source(2048, 2048, QImage::Format_RGB32);
  QPainter painter(&source);
  QLinearGradient gradient(0, 0, 2048, 2048);
  gradient.setColorAt(0, Qt::darkCyan);
  gradient.setColorAt(1, Qt::yellow);
  painter.fillRect(source.rect(), gradient);
  painter.end();
  source.save(path, "JPG", 90);
  const bool quantised = state.range(0) == 1;
  for (auto _ : state) {
    if (quantised) {
      auto image = ProfileAssetImage::fromPath(path, std::make_shared<ProfileFetchToken>());
      benchmark::DoNotOptimize(image->coverImage(40, 2));
    } else {
      QImageReader reader(path);
      benchmark::DoNotOptimize(
          reader.read().scaled(80, 80, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    }
  }
  state.SetLabel(quantised ? "at the cover width" : "full picture, then scaled");
}
BENCHMARK(BM_AvatarDecode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvalet::ui

int main(int argc, char** argv) { return norvalet::ui::runOffscreenBenchmarks(argc, argv); }
