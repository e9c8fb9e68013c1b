// The building blocks of every settings tab: a titled section with a rounded box of rows, and the
// rows themselves (a title, an optional detail, and a trailing control). Sizes are given at the
// default text size and grow with the text scale the tab was built for.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace norvalet::ui {

// A font of `pixels` at the default text size, scaled.
QFont settingsFont(const QWidget* context, int pixels, double scale, bool semiBold = false);

class SettingsSection : public QWidget {
 public:
  SettingsSection(const QString& title, double scale, QWidget* parent = nullptr);
  void addRow(QWidget* row);
  QWidget* box() const { return m_box; }

 private:
  QWidget* m_box;
  QVBoxLayout* m_rows;
};

// Title, detail (none: the title alone), and the control at its natural size; a divider under.
class SettingsRow : public QWidget {
 public:
  // `below` puts the control under the texts instead of beside them.
  SettingsRow(const QString& title, std::optional<QString> detail, QWidget* control, double scale,
              QWidget* parent = nullptr, bool below = false);
  void setDetail(const QString& detail);
  QLabel* detailLabel() const { return m_detail; }
  QLabel* titleLabel() const { return m_title; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* m_title;
  QLabel* m_detail = nullptr;
};

// A switch that reads as a check box with its title as its name: white thumb, green track when
// on, grey when off. Without a change callback it is disabled but shows its value.
class SettingsSwitch : public QCheckBox {
 public:
  SettingsSwitch(const QString& title, bool value, std::function<void(bool)> onChange,
                 QWidget* parent = nullptr);
  void setOnChange(std::function<void(bool)> onChange);
  QSize sizeHint() const override { return {44, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  std::function<void(bool)> m_onChange;
};

// A drop-down of fixed width over a list of choices, each shown by its label.
class SettingsPicker : public QComboBox {
 public:
  SettingsPicker(const QString& title, std::vector<std::pair<QString, QString>> choices,
                 const QString& current, std::function<void(const QString&)> onChange, int width,
                 QWidget* parent = nullptr);
  void setCurrentKey(const QString& key);
  QString currentKey() const;

 private:
  std::function<void(const QString&)> m_onChange;
  bool m_setting = false;
};

// An outlined button; a destructive one has a red label while enabled.
class SettingsButton : public QPushButton {
 public:
  SettingsButton(const QString& label, std::function<void()> onPress, bool destructive,
                 double scale, QWidget* parent = nullptr);
  void setOnPress(std::function<void()> onPress);
  void setLabel(const QString& label);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> m_onPress;
  bool m_destructive;
};

// A slider that moves straight to the step under the pointer (a click at its right end is the
// largest step), not by pages.
class StepSlider : public QSlider {
 public:
  explicit StepSlider(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// A plain-text label that wraps.
QLabel* settingsText(const QString& text, int pixels, double scale, qreal opacity,
                     QWidget* parent);

}  // namespace norvalet::ui
