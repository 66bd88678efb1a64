/*
 * Builds two display pages whose output widgets are found by object name: "id" followed by a
 * number. The pages keep no pointer to them and connect no signals, so the names are the link to
 * the code that fills them. The first page stacks group boxes of sunken labels in a grid, the
 * second holds one read-only text box.
 */
#include "phone/window/statistics_pages.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace phone_window {

namespace {

// The label starts without a parent; the box that board() puts it in takes ownership. An id of
// 1127 gives the name "id1127".
QLabel* value(int id) {
    auto* l = new QLabel;
    l->setObjectName(QStringLiteral("id%1").arg(id));
    l->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    l->setMinimumWidth(320);
    return l;
}

struct Row {
    const char* caption;
    int id;
};

QGroupBox* board(const char* title, std::initializer_list<Row> rows) {
    auto* grid = new QGridLayout;
    int r = 0;
    for (const Row& row : rows) {
        // A null caption leaves column 0 empty, yet the value stays in column 1.
        if (row.caption) grid->addWidget(new QLabel(QString::fromUtf8(row.caption)), r, 0);
        grid->addWidget(value(row.id), r, 1);
        ++r;
    }
    auto* g = new QGroupBox(QString::fromUtf8(title));
    g->setLayout(grid);
    return g;
}

} // namespace

LineStatisticsPage::LineStatisticsPage(QWidget* parent) : QWidget(parent) {
    auto* page = new QGridLayout(this);
    page->addWidget(board("音声受信回線", {{"音声", 1127}, {"映像", 1151}, {"ＴＣＰ", 1129},
                                          {"エラー", 1131}, {"OGG", 1133}}),
                    0, 0);
    page->addWidget(board("音声送信回線", {{"音声", 1137}, {"映像", 1159}, {"ＴＣＰ", 1140},
                                          {"エラー", 1143}}),
                    0, 1);
    page->addWidget(board("音声受信", {{nullptr, 1125}}), 1, 0);
    page->addWidget(board("音声送信", {{nullptr, 1126}}), 1, 1);
    page->addWidget(board("BMP JPG 変換", {{nullptr, 1172}, {nullptr, 1171}}), 2, 0, 1, 2);
    // Row 3 is empty and takes the spare height, which keeps the boxes at the top.
    page->setRowStretch(3, 1);
}

LogPage::LogPage(QWidget* parent) : QWidget(parent) {
    auto* log = new QPlainTextEdit;
    log->setObjectName("id1001");
    log->setReadOnly(true);
    log->setLineWrapMode(QPlainTextEdit::NoWrap); // both scroll bars, as a log wants
    log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* page = new QVBoxLayout(this);
    page->addWidget(log);
}

} // namespace phone_window
