// The emoji picker: a fixed catalogue of 214 emoji with a row of the recently used ones (one
// list for the process, in memory only) and a search by name and keywords. The panel hands each
// pick to its owner and neither closes itself nor clears its search.
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QVector>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace norvalet::ui {

struct EmojiPickerItem {
  QString emoji;
  QString name;
  QString keywords;
};

const QVector<EmojiPickerItem>& emojiCatalog();
// The items whose emoji holds the query, or whose name or keywords hold it ignoring case.
QVector<EmojiPickerItem> searchEmoji(const QString& query);

class EmojiRecentStore {
 public:
  static constexpr int kLimit = 10;
  // Puts a catalogue emoji first; anything else is ignored.
  static void remember(const QString& emoji);
  static QVector<EmojiPickerItem> items();
  static void clearForTesting();
};

class EmojiPickerPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSide = 460;
  static constexpr int kColumns = 10;

  explicit EmojiPickerPanel(std::function<void(const QString&)> onSelected,
                            QWidget* parent = nullptr);

  bool searching() const { return m_searching; }
  void setSearching(bool searching);
  QLineEdit* searchField() const { return m_field; }
  QAbstractButton* searchTab() const { return m_searchTab; }
  QAbstractButton* allTab() const { return m_allTab; }
  QAbstractButton* cancelSearchButton() const { return m_cancel; }
  // The cells shown, recent row first; their headings in order.
  QList<QAbstractButton*> cells() const;
  QStringList headings() const;
  bool showsNothingFound() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString query() const;
  void rebuild();
  void select(const QString& emoji);
  void addGrid(QVBoxLayout* column, const QVector<EmojiPickerItem>& items);
  void addHeading(QVBoxLayout* column, const QString& text);

  std::function<void(const QString&)> m_onSelected;
  bool m_searching = false;
  QWidget* m_searchBar;
  QLineEdit* m_field;
  QAbstractButton* m_clear;
  QAbstractButton* m_cancel;
  QScrollArea* m_scroll;
  QWidget* m_content = nullptr;
  QAbstractButton* m_searchTab;
  QAbstractButton* m_allTab;
};

}  // namespace norvalet::ui
