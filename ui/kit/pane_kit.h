// The small parts every pane shares: the header band and its title, the search box, the
// placeholder of an empty detail pane and the stand-in of an action that is not available yet.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/icons/app_icon.h"

namespace norvalet::ui {

class PaneHeader : public QWidget {
 public:
  PaneHeader(QWidget* child, int horizontalPadding, std::optional<QColor> background,
             QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QColor> m_background;
};

// One line, cut with an ellipsis, 15 px semi-bold; the text is never read as markup.
class PaneTitle : public QLabel {
 public:
  explicit PaneTitle(const QString& text, QWidget* parent = nullptr);
  void setTitle(const QString& text);
  QString title() const { return m_text; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  QString m_text;
};

class PaneSearchField : public QWidget {
 public:
  using ChangeAction = std::function<void(const QString&)>;
  PaneSearchField(const QString& query, ChangeAction onChanged, const QString& hint,
                  QWidget* parent = nullptr);

  // The owner's present query; the input follows it when the two differ.
  void setQuery(const QString& query);
  QLineEdit* input() const { return m_input; }
  QAbstractButton* clearButton() const { return m_clear; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyColors();

  QString m_query;
  ChangeAction m_onChanged;
  QLineEdit* m_input;
  QAbstractButton* m_clear;
};

class EmptyPanePlaceholder : public QWidget {
 public:
  explicit EmptyPanePlaceholder(const QString& label, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Where an action would be while the state's action behind it is not installed.
class PendingAction : public QAbstractButton {
 public:
  PendingAction(AppIcon icon, const QString& label, int size, QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(m_size, m_size); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppIcon m_icon;
  int m_size;
};

}  // namespace norvalet::ui
