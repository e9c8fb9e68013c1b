// The chat pane over a long conversation: opening it to its first painted frame, and scrolling
// through it frame by frame. The list builds rows only near the viewport, so both stay flat in
// the conversation's length.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "bench/ui/offscreen_bench_main.h"
#include "testing/support/temp_dir.h"
#include "testing/ui/fake_scheduler.h"
#include "ui/app/app_state.h"
#include "ui/chat/attachment_opening.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/media_bubbles.h"
#include "ui/chat/message_list.h"
#include "ui/icons/app_icon.h"
#include "ui/shell/app_theme.h"

namespace norvalet::ui {
namespace {

constexpr int kMessages = 20'000;
constexpr QSize kPaneSize(919, 803);

// Texts with mentions and quotes, a few long ones, every tenth outgoing, minutes apart with a
// gap now and then, so separators and wrapped lines occur.
SharedList<MessageSummary> conversation(int count) {
  std::vector<Shared<MessageSummary>> rows;
  rows.reserve(count);
  qint64 millis = 1'700'000'000'000;
  for (int i = 0; i < count; ++i) {
    auto row = std::make_shared<MessageSummary>();
    row->msgId = QStringLiteral("%1").arg(i, 32, 16, QChar('0'));
    row->body = QStringLiteral("@alice 这是第 %1 条消息，@bob 请看一下").arg(i);
    if (i % 7 == 0)
      row->body += QStringLiteral("。这一条比较长，会在气泡里折成好几行，").repeated(4);
    row->senderUserId = i % 10 == 0 ? QStringLiteral("me") : QStringLiteral("u1");
    row->senderName = QStringLiteral("甲");
    row->outgoing = i % 10 == 0;
    row->state = MessageState::delivered;
    millis += i % 13 == 0 ? 3'600'000 : 45'000;
    row->sentAt = timeFromMillis(millis);
    if (i % 5 == 0) row->quote = MessageQuote{QStringLiteral("q%1").arg(i), "u1", "上一条"};
    rows.push_back(std::move(row));
  }
  return makeList(std::move(rows));
}

// Picture files the mixed chat's pictures point at: a photograph and its thumbnail.
struct PictureFiles {
  testsupport::TempDir dir;
  QString photo = write("photo.png", QSize(1600, 1200));
  QString thumb = write("thumb.png", QSize(200, 150));
  QString write(const char* name, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(90, 140, 200));
    QPainter painter(&image);
    painter.drawEllipse(QRect(QPoint(), size).adjusted(10, 10, -10, -10));
    painter.end();
    const QString path = QString::fromStdString((dir.path() / name).string());
    image.save(path);
    return path;
  }
};

// 70 % texts, 15 % pictures (a third each with the local file, with the thumbnail only, not yet
// downloaded), 5 % files, 5 % voice messages, 3 % call records, 2 % recalled messages and group
// notices.
SharedList<MessageSummary> mixedConversation(int count, const PictureFiles& files) {
  SharedList<MessageSummary> texts = conversation(count);
  std::vector<Shared<MessageSummary>> rows;
  rows.reserve(count);
  for (int i = 0; i < count; ++i) {
    auto row = std::make_shared<MessageSummary>(*(*texts)[static_cast<size_t>(i)]);
    const int slot = i % 100;
    auto attachment = std::make_shared<MessageAttachment>();
    attachment->blobId = QStringLiteral("b%1").arg(i);
    attachment->size = 180'000;
    if (slot >= 70 && slot < 85) {
      row->kind = QStringLiteral("image");
      attachment->width = 1600;
      attachment->height = 1200;
      if (slot < 75) attachment->localPath = files.photo;
      if (slot < 80) attachment->thumbPath = files.thumb;
      attachment->hasThumb = slot < 80;
      row->attachments = {attachment};
    } else if (slot >= 85 && slot < 90) {
      row->kind = QStringLiteral("file");
      attachment->name = QStringLiteral("报告 %1.pdf").arg(i);
      row->attachments = {attachment};
    } else if (slot >= 90 && slot < 95) {
      row->kind = QStringLiteral("voice");
      attachment->durationMs = 1000 * (slot - 85);
      attachment->waveform = QByteArray(64, char(120));
      row->attachments = {attachment};
    } else if (slot >= 95 && slot < 98) {
      row->kind = QStringLiteral("callLog");
      row->outcome = slot == 95 ? QStringLiteral("missed") : QStringLiteral("completed");
      row->durationSec = 125;
    } else if (slot == 98) {
      row->recalled = true;
    } else if (slot == 99) {
      row->kind = QStringLiteral("groupNotice");
      row->groupNotice = GroupNoticeSummary{
          QStringLiteral("add"), QStringLiteral("u1"), {QStringLiteral("u2")}, {}};
    }
    rows.push_back(std::move(row));
  }
  return makeList(std::move(rows));
}

struct ChatFixture {
  testing::FakeScheduler clock;
  AppState state{clock};
  std::unique_ptr<PictureFiles> pictures;
  explicit ChatFixture(bool mixed = false) {
    auto c = std::make_shared<ConversationSummary>();
    c->convId = "c1";
    c->title = "甲";
    c->peerUserId = "u1";
    state.chat().setConversations(makeList<ConversationSummary>({c}));
    state.chat().selectConversation(QStringLiteral("c1"));
    if (mixed) {
      pictures = std::make_unique<PictureFiles>();
      state.chat().setMessages(mixedConversation(kMessages, *pictures));
    } else {
      state.chat().setMessages(conversation(kMessages));
    }
  }
};

// This thread's CPU time: on a loaded machine it shows the work of a frame without the time the
// thread waited for a core.
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

QImage frameImage(double scale) {
  QImage image(kPaneSize * scale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  return image;
}

// A 20,000-message chat opens: the pane is built, laid out and painted once.
void BM_ChatOpen(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  ChatFixture fixture(state.range(1) != 0);
  QImage image = frameImage(scale);
  {
    // Fonts and glyph caches are loaded once per process, not per chat.
    ChatView warm(fixture.state, nullptr, QStringLiteral("c1"), fixture.clock);
    warm.setAttribute(Qt::WA_DontShowOnScreen);
    warm.resize(kPaneSize);
    warm.show();
    warm.render(&image);
  }
  for (auto _ : state) {
    ChatView view(fixture.state, nullptr, QStringLiteral("c1"), fixture.clock);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(kPaneSize);
    view.show();
    view.render(&image);
    benchmark::DoNotOptimize(image.bits());
    state.PauseTiming();
    view.hide();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ChatOpen)
    ->ArgNames({"scale", "mixed"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A scripted scroll through 2,000 rows: each frame moves the list up by 120 and paints it.
void BM_ChatScroll(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  ChatFixture fixture(state.range(1) != 0);
  ChatView view(fixture.state, nullptr, QStringLiteral("c1"), fixture.clock);
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.resize(kPaneSize);
  view.show();
  QImage image = frameImage(scale);
  view.render(&image);
  MessageListView& list = *view.list();
  std::vector<double> frames;
  std::vector<double> cpu;
  std::vector<int> built;
  std::vector<int> decoded;
  for (auto _ : state) {
    frames.clear();
    cpu.clear();
    built.clear();
    decoded.clear();
    list.jumpTo(0);
    int passed = 0;
    while (passed < 2000) {
      // Pictures decoded off the event loop since the last frame arrive between frames, as they
      // would in the program, and are painted in the frames that follow.
      QCoreApplication::processEvents();
      const int before = list.rowsBuilt();
      const int decodesBefore = ImageBubble::decodes();
      const double cpuStart = threadCpuMs();
      const auto start = std::chrono::steady_clock::now();
      list.jumpTo(list.offset() + 120);
      view.render(&image);
      const auto end = std::chrono::steady_clock::now();
      cpu.push_back(threadCpuMs() - cpuStart);
      frames.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      built.push_back(list.rowsBuilt() - before);
      decoded.push_back(ImageBubble::decodes() - decodesBefore);
      const std::optional<QString> lowest = list.lowestRowWithTopInView();
      passed = lowest ? *list.indexOf(*lowest) : passed + 1;
    }
  }
  state.counters["frames"] = static_cast<double>(frames.size());
  state.counters["median_ms"] = quantile(frames, 0.5);
  state.counters["p95_ms"] = quantile(frames, 0.95);
  state.counters["worst_ms"] = quantile(frames, 1.0);
  state.counters["cpu_median_ms"] = quantile(cpu, 0.5);
  state.counters["cpu_p95_ms"] = quantile(cpu, 0.95);
  state.counters["cpu_worst_ms"] = quantile(cpu, 1.0);
  double rows = 0;
  for (int b : built) rows += b;
  state.counters["rows_built_per_scroll"] = rows / static_cast<double>(built.size());
  double pictures = 0;
  for (int d : decoded) pictures += d;
  state.counters["images_decoded_per_scroll"] = pictures / static_cast<double>(decoded.size());
}
BENCHMARK(BM_ChatScroll)
    ->ArgNames({"scale", "mixed"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// A click on a picture of a chat with 2,500 pictures: the pages of the chat's media are read
// (ten of 100, newest first), the items around the picture are made into the viewer's entries,
// and the launcher is called. The launcher here answers at once, so the figure is the chat's
// part of opening the media window.
void BM_MediaViewerOpen(benchmark::State& state) {
  testing::FakeScheduler clock;
  AppState app{clock};
  constexpr int kPictures = 2'500;
  constexpr qint64 kStart = 1'700'000'000'000;
  std::vector<Shared<MessageSummary>> all;
  for (int i = 1; i <= kPictures; ++i) {
    auto row = std::make_shared<MessageSummary>();
    row->msgId = QStringLiteral("%1").arg(i, 32, 16, QChar('0'));
    row->kind = QStringLiteral("image");
    row->sentAt = timeFromMillis(kStart + i * 1000);
    auto picture = std::make_shared<MessageAttachment>();
    picture->blobId = QStringLiteral("b%1").arg(i);
    picture->localPath = QStringLiteral("/nonexistent/%1.jpg").arg(i);
    row->attachments = {picture};
    all.push_back(std::move(row));
  }
  app.actions().chatHistory =
      [&all](const QString&,
             const ChatHistoryQuery& query) -> QCoro::Task<SharedList<MessageSummary>> {
    int top = kPictures;
    if (query.before) top = static_cast<int>((query.before->sentAt - kStart) / 1000) - 1;
    std::vector<Shared<MessageSummary>> page;
    for (int i = top; i > top - 100 && i >= 1; --i) page.push_back(all[static_cast<size_t>(i - 1)]);
    co_return makeList(std::move(page));
  };
  auto hosts = std::make_shared<AttachmentHosts>();
  int entries = 0;
  bool opened = false;
  hosts->openMediaViewer = [&](MediaViewerRequest request) -> QCoro::Task<bool> {
    entries = static_cast<int>(request.entries.size());
    opened = true;
    co_return true;
  };
  QWidget view;
  AttachmentOpener opener(app, &view, QStringLiteral("c1"), hosts);
  const Shared<MessageSummary> clicked = all[kPictures - 50];
  for (auto _ : state) {
    opened = false;
    opener.openMediaAttachment(*clicked, *clicked->attachments.front());
    while (!opened) QCoreApplication::processEvents();
  }
  state.counters["entries"] = entries;
}
BENCHMARK(BM_MediaViewerOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace norvalet::ui

int main(int argc, char** argv) {
  // The program's own style and theme: its scroll bars and fonts are what a frame paints.
  return norvalet::ui::runOffscreenBenchmarks(argc, argv, [] {
    norvalet::ui::applyAppTheme(norvalet::ui::buildAppTheme(norvalet::ui::Brightness::light), 1.0);
  });
}
