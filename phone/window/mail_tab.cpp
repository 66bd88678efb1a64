/*
 * Shows the phone's mail: two logs, a composer and the sender's name, with a file dialog for
 * saving and loading the logs. Buttons and lamps both arrive in command(), which handles the
 * purely visual ones here and passes the rest to the core as phone::Command through m_run. The log
 * texts belong to the core: saving reads them from the mail box, and loading hands the file's text
 * over instead of writing it into the log widget. Either log can be zoomed over the rest of the
 * page by its lamp.
 */
#include "phone/window/mail_tab.h"

#include "phone/window/control_name.h"
#include "phone/window/lamp_colours.h"
#include "ui/lamp_button.h"

#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace phone_window {

namespace {

// Green face, black text, cyan while it has the focus.
QLabel* lamp(int id, const QString& caption) {
    auto* l = named(new QLabel(caption), id);
    l->setAlignment(Qt::AlignCenter);
    l->setMinimumSize(72, 24);
    ui::MyBottin_Set(l, green, black, green, cyan, black, cyan);
    return l;
}

QPlainTextEdit* text_box(int id, const QFont& font) {
    auto* box = named(new QPlainTextEdit, id);
    box->setFont(font);
    return box;
}

// A log: white on black; its text is the core's, so it is not typed into.
QPlainTextEdit* log_box(int id, const QFont& font) {
    QPlainTextEdit* box = text_box(id, font);
    box->setReadOnly(true);
    QPalette p = box->palette();
    p.setColor(QPalette::Base, black);
    p.setColor(QPalette::Text, white);
    box->setPalette(p);
    return box;
}

// The stretch in the middle pushes the first list to the left edge and the second to the right.
QHBoxLayout* row(std::initializer_list<QWidget*> left, std::initializer_list<QWidget*> right = {}) {
    auto* r = new QHBoxLayout;
    for (QWidget* w : left)
        r->addWidget(w);
    r->addStretch(1);
    for (QWidget* w : right)
        r->addWidget(w);
    return r;
}

// Uses Qt's encoding for file names rather than plain UTF-8, because the result is opened as a
// path by the core's file functions.
std::string local_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The rows of the page: the logs grow with it; a zoomed log covers the logs
// and everything below them.
constexpr int logs_row = 1, last_row = 3;

} // namespace

QString system_file_dialog(QWidget* parent, MailTab::FileDialog dialog, const QString& proposed) {
    if (dialog == MailTab::FileDialog::open) return QFileDialog::getOpenFileName(parent);
    // Without options: an existing file is overwritten without a question.
    return QFileDialog::getSaveFileName(parent, QString(), proposed, QString(), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

// The file dialog and the clock are kept as callables that start out as the system's own. save()
// and load() go through them, so either can be replaced without touching those methods.
MailTab::MailTab(const phone::MailBox& mail, Runner run, QWidget* parent)
    : QWidget(parent), m_mail(mail), m_run(std::move(run)), m_choose(system_file_dialog),
      m_clock(platform::local_time_now) {
    build();
}

void MailTab::build() {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto button = [this](int id, const QString& caption) {
        auto* b = named(new QPushButton(caption), id);
        connect(b, &QPushButton::clicked, this, [this, id] { command(id); });
        return b;
    };

    m_receive_log = log_box(1021, fixed);
    m_send_log = log_box(1001, fixed);
    m_composer = text_box(1004, fixed);
    m_composer->setMaximumHeight(140);
    m_sender = named(new QLineEdit, 1023);
    m_sender->setFont(fixed);
    m_sender->setMaxLength(static_cast<int>(phone::MailBox::sender_chars));
    m_tag = named(new QLineEdit, 1007);
    m_tag->setFont(fixed);
    m_tag->setMaxLength(static_cast<int>(phone::receive_tag_chars));

    QLabel* received = lamp(phone::command::mail_acknowledge, "受信有");
    received->setEnabled(false);
    auto* composer_caption = named(new QLabel("送信メール"), 1142);
    composer_caption->setAutoFillBackground(true);
    QPalette p = composer_caption->palette();
    p.setColor(QPalette::Window, cyan);
    p.setColor(QPalette::WindowText, black);
    composer_caption->setPalette(p);
    auto* tag_column = new QVBoxLayout;
    tag_column->addWidget(m_tag);
    auto* tag_group = named(new QGroupBox("保存ファイル識別名称"), 1157);
    tag_group->setLayout(tag_column);

    m_grid = new QGridLayout(this);
    m_grid->addLayout(
        row({lamp(1139, "受信ログ"), received},
            {button(phone::command::mail_load_receive_log, "読込"), button(1029, "保存")}),
        0, 0);
    m_grid->addLayout(row({lamp(1153, "送信ログ")},
                          {button(phone::command::mail_load_send_log, "読込"), button(1005, "保存"),
                           button(phone::command::mail_clear_send_log, "消去")}),
                      0, 1);
    m_grid->addWidget(m_receive_log, logs_row, 0);
    m_grid->addWidget(m_send_log, logs_row, 1);
    m_grid->addLayout(
        row({composer_caption}, {button(1019, "消去"), button(phone::command::mail_send, "送信")}),
        2, 0);
    auto* sender_row = new QHBoxLayout;
    sender_row->addWidget(named(new QLabel("送信者"), 1155));
    sender_row->addWidget(m_sender, 1);
    m_grid->addLayout(sender_row, 2, 1);
    m_grid->addWidget(m_composer, last_row, 0);
    m_grid->addWidget(tag_group, last_row, 1, Qt::AlignTop);
    m_grid->setRowStretch(logs_row, 1);
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(1, 1);

    // Each zoom names its log's lamp, the other log's lamp, the two logs, the controls to hide and
    // the log's home cell, which must match the cells used above. The hidden lists differ on
    // purpose: the receive zoom hides 1005, the send log's "保存", but keeps its own 1029, and the
    // send zoom does the reverse.
    m_receive_zoom = {1139,
                      1153,
                      m_receive_log,
                      m_send_log,
                      {1016, 1142, 1019, 1002, 1155, 1023, 1007, 1013, 1005, 1157, 1004},
                      logs_row,
                      0};
    m_send_zoom = {1153,
                   1139,
                   m_send_log,
                   m_receive_log,
                   {1142, 1019, 1002, 1155, 1023, 1007, 1027, 1029, 1157, 1004},
                   logs_row,
                   1};
}

// The lamps sit in plain layouts, so this page is their parent and gets their commands directly,
// with no event filter on a box between.
bool MailTab::event(QEvent* e) {
    if (e->type() == ui::CommandEvent::kind()) {
        command(static_cast<ui::CommandEvent*>(e)->id());
        return true;
    }
    return QWidget::event(e);
}

// The two load ids have a double use: here they open the file dialog, and load() then sends the
// same id to the core with the text. That goes through run() and not back through this method, so
// it does not loop.
void MailTab::command(int id) {
    switch (id) {
    case 1139:
        toggle(m_receive_zoom);
        return;
    case 1153:
        toggle(m_send_zoom);
        return;
    case phone::command::mail_send:
        send();
        return;
    case 1019:
        m_composer->clear();
        return;
    case 1029:
        save(phone::MailLog::receive);
        return;
    case 1005:
        save(phone::MailLog::send);
        return;
    case phone::command::mail_load_receive_log:
        load(phone::MailLog::receive);
        return;
    case phone::command::mail_load_send_log:
        load(phone::MailLog::send);
        return;
    case phone::command::mail_acknowledge:
    case phone::command::mail_clear_send_log:
        run(id);
        return;
    default:
        return;
    }
}

void MailTab::run(int id, const std::string& text) {
    phone::Command c;
    c.page = phone::Page::mail;
    c.id = id;
    c.text = text;
    m_run(c);
}

// The core builds the mail, adds it to the send log, empties the composer
// and sends the frame; an empty body sends nothing.
void MailTab::send() {
    // The editor separates lines with a single '\n', so two lines "a" and "b" are three characters
    // here and four once the line end is replaced below.
    QString body = m_composer->toPlainText();
    if (body.isEmpty()) return;
    phone::Command c;
    c.page = phone::Page::mail;
    c.id = phone::command::mail_send;
    // The mail carries CR LF between lines.
    c.text = body.replace('\n', QStringLiteral("\r\n")).toStdString();
    c.detail = m_sender->text().toStdString();
    m_run(c);
}

// A cancelled dialog or a file that cannot be written ends it silently.
void MailTab::save(phone::MailLog log) {
    const std::string proposed =
        phone::proposed_log_name(log, m_tag->text().toStdString(), m_clock());
    const QString path = m_choose(this, FileDialog::save, QString::fromStdString(proposed));
    if (path.isEmpty()) return;
    // Writes the core's copy of the log, not the text of the widget.
    phone::save_log_file(local_path(path),
                         log == phone::MailLog::send ? m_mail.send_log() : m_mail.receive_log());
}

// A cancelled dialog or a file that cannot be read leaves the log as it was.
void MailTab::load(phone::MailLog log) {
    const QString path = m_choose(this, FileDialog::open, QString());
    if (path.isEmpty()) return;
    std::optional<std::string> text = phone::load_log_file(local_path(path));
    // Tests whether there is a result, not whether it has text: an empty string would still go to
    // the core and replace the log.
    if (!text) return;
    run(log == phone::MailLog::send ? phone::command::mail_load_send_log
                                    : phone::command::mail_load_receive_log,
        *text);
}

// The zoomed log spans the cells of both logs and of everything below them;
// off, it goes back to its own cell.
void MailTab::toggle(Zoom& zoom) {
    zoom.on = !zoom.on;
    // Takes the log out of its present cell only; it remains a child of the page and can be added
    // again with another span.
    m_grid->removeWidget(zoom.log);
    // From row 1 to row 3 is 3 - 1 + 1 = 3 rows, over both columns. Row 0 stays free, so the lamp
    // that ends the zoom can still be reached.
    if (zoom.on)
        m_grid->addWidget(zoom.log, logs_row, 0, last_row - logs_row + 1, 2);
    else
        m_grid->addWidget(zoom.log, zoom.row, zoom.column);
    zoom.other->setVisible(!zoom.on);
    for (int id : zoom.hidden)
        if (auto* w = findChild<QWidget*>(QStringLiteral("id%1").arg(id))) w->setVisible(!zoom.on);
    // Disabling the other lamp keeps both zooms from being on together, when the two logs would
    // claim the same cells.
    if (auto* other = findChild<QWidget*>(QStringLiteral("id%1").arg(zoom.other_lamp)))
        other->setEnabled(!zoom.on);
}

} // namespace phone_window
