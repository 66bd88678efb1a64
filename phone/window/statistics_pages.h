// Two passive pages: the line statistics ("回線情報　"), whose labels the
// statistics threads fill once a second, and the log view ("ログ情報"),
// which shows the core's time-stamped status entries.
#pragma once

#include <QWidget>

namespace phone_window {

class LineStatisticsPage final : public QWidget {
    Q_OBJECT
  public:
    explicit LineStatisticsPage(QWidget* parent = nullptr);
};

class LogPage final : public QWidget {
    Q_OBJECT
  public:
    explicit LogPage(QWidget* parent = nullptr);
};

} // namespace phone_window
