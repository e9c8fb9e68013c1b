// The media of a moments post: the size rule of its image block, the tile that fetches one
// encrypted picture through the core (placeholder, progress, failure and timed retries), the grid
// of up to nine tiles, the video poster and the link card with its browser opener.
//
// A tile's states: no path -> fetching -> shown (a path) or failed; failed -> fetching after 2, 5
// and 15 s (three automatic retries at most, none for the stored states 3 and 4) or on a click; a
// new blob starts over with its counters reset. A tile fetches only while its owner allows it
// (`setFetchAllowed`): the feed allows it for cells near the viewport, so a long feed does not
// start every download at once.
#pragma once

#include <qcoro/qcorotask.h>

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

#include "ui/app/models.h"
#include "ui/async/scheduler.h"

namespace norvalet::ui {

class AppState;

struct MomentMediaLayout {
  // The width of a post's media block for `count` pictures in `available` pixels.
  static double widthFor(int count, double available);
  // The columns of a grid of `count` (2 to 9) pictures.
  static int columnsFor(int count);
};

// The box of a single picture: its longest side 244 unless the available width is narrower;
// a square of widthFor(1) when its size is unknown.
QSizeF singleImageSize(std::optional<qint64> width, std::optional<qint64> height,
                       double available);
// The box of a video poster.
QSizeF videoPosterSize(std::optional<qint64> width, std::optional<qint64> height,
                       double available);

// Opens a link in the system's browser; false when it could not be started.
using MomentLinkOpener = std::function<bool(const QUrl&)>;
// The address when it is http or https with a host, else none.
std::optional<QUrl> momentLinkAddress(const QString& text);
// None once the browser was started, else the text for the person: "链接地址无效" for an address
// that is refused (nothing is started), "系统浏览器未能打开链接" when the opener failed.
std::optional<QString> openMomentLink(const QString& text, const MomentLinkOpener& opener = {});

// Opens a post's video with the system's default program: its stored file when that exists, else
// the file fetched through the core. Only a file whose name says video is handed on, never
// through a shell. None once it was started (or when there is nothing to open it with), else the
// text for the person: "视频下载失败，请重试" when no file came, "打开视频失败：" and the reason.
QCoro::Task<std::optional<QString>> openMomentVideo(AppState& state, MomentImage video,
                                                    MomentLinkOpener opener = {});

class MomentTile : public QAbstractButton {
 public:
  MomentTile(AppState& state, MomentImage image, int index, double extent,
             Scheduler& scheduler = QtScheduler::instance(), QWidget* parent = nullptr);
  ~MomentTile() override;

  void setImage(MomentImage image);
  void setFetchAllowed(bool allowed);
  void setOnOpen(std::function<void()> onOpen) {
    m_onOpen = std::move(onOpen);
    syncAccessible();
  }
  // What the tile reads as when it opens something and when it only shows its picture, in place
  // of its place among the post's pictures.
  void setLabels(QString opens, QString shows) {
    m_labels = {std::move(opens), std::move(shows)};
    syncAccessible();
  }

  // The path the tile shows, none while it has none.
  std::optional<QString> path() const;
  bool failed() const;
  bool loading() const { return m_loading; }
  int retries() const { return m_retries; }
  // Whether a decoded picture is held.
  bool holdsPicture() const { return !m_picture.isNull(); }
  QSize sizeHint() const override;

  // The person's click: a failed tile fetches again at once, a shown one opens.
  void activate();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void maybeFetch(bool force);
  QCoro::Task<> fetch(QString blobId);
  void syncAccessible();
  void decode(const QString& path);

  QPointer<AppState> m_state;
  MomentImage m_image;
  int m_index;
  double m_extent;
  Scheduler& m_scheduler;
  bool m_fetchAllowed = false;
  std::optional<QString> m_fetchingBlobId;
  bool m_loading = false;
  std::optional<QString> m_fetchedPath;
  bool m_failed = false;
  int m_retries = 0;
  ScheduledTimer m_retryTimer;
  std::function<void()> m_onOpen;
  std::optional<std::pair<QString, QString>> m_labels;
  QString m_decodedPath;
  QString m_decoding;
  QImage m_picture;
};

// One post's pictures (the first nine): a sized single picture or a grid of 2 or 3 columns.
class MomentImageGrid : public QWidget {
 public:
  MomentImageGrid(AppState& state, const std::vector<MomentImage>& images, double available,
                  std::function<void(int index)> onOpen,
                  Scheduler& scheduler = QtScheduler::instance(), QWidget* parent = nullptr);
  const std::vector<MomentTile*>& tiles() const { return m_tiles; }

 private:
  std::vector<MomentTile*> m_tiles;
};

// A poster with the play mark and the duration badge; clicking it runs `onOpen` when given.
class MomentVideoPoster : public QWidget {
 public:
  MomentVideoPoster(AppState& state, const MomentImage& poster,
                    std::optional<QString> durationLabel, double available,
                    std::function<void()> onOpen, Scheduler& scheduler = QtScheduler::instance(),
                    QWidget* parent = nullptr);
  MomentTile* tile() const { return m_tile; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MomentTile* m_tile;
  std::optional<QString> m_duration;
};

// The link card: the title (or host) and the summary; a click opens the address and shows
// "链接打开失败，请检查链接地址或系统浏览器" as a banner when that fails.
class MomentLinkCard : public QAbstractButton {
 public:
  MomentLinkCard(AppState& state, MomentLink link, MomentLinkOpener opener = {},
                 QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<AppState> m_state;
  MomentLink m_link;
  MomentLinkOpener m_opener;
};

}  // namespace norvalet::ui
