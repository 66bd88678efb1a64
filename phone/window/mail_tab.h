// The mail tab ("メール画面"): the receive log, the send log, the composer
// with the sender's name, the file tag for saved logs, and the lamp buttons
// that zoom a log or acknowledge a received mail. Every control carries its
// id as objectName ("id1021").
//
// The logs' text is the core's (MailBox): sending, loading and clearing go
// to the core as commands, and the core shows the result through the view,
// so the window never holds a log of its own. Saving writes what the core
// holds.
#pragma once

#include "phone/core/commands.h"
#include "phone/core/mail_box.h"
#include "phone/core/mail_files.h"
#include "platform/clock.h"

#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QGridLayout;
class QLineEdit;
class QPlainTextEdit;

namespace phone_window {

class MailTab final : public QWidget {
    Q_OBJECT
  public:
    using Runner = std::function<void(const phone::Command&)>;
    enum class FileDialog { save, open };
    // Asks for a file: the chosen path, or empty when the user cancelled.
    // `proposed` is the name offered by a save dialog.
    using FileChooser =
        std::function<QString(QWidget* parent, FileDialog dialog, const QString& proposed)>;
    using Clock = std::function<platform::LocalTime()>;

    MailTab(const phone::MailBox& mail, Runner run, QWidget* parent = nullptr);

    // The system's file dialogs and the local time unless replaced.
    void set_file_chooser(FileChooser chooser) { m_choose = std::move(chooser); }
    void set_clock(Clock clock) { m_clock = std::move(clock); }

  protected:
    bool event(QEvent* e) override;

  private:
    struct Zoom {
        int lamp;                // the lamp button that toggles it
        int other_lamp;          // disabled while zoomed
        QPlainTextEdit* log;     // the log that grows
        QPlainTextEdit* other;   // the log that hides
        std::vector<int> hidden; // the other controls that hide
        int row = 0, column = 0; // the log's own cell
        bool on = false;
    };
    void build();
    void command(int id);
    void send();
    void save(phone::MailLog log);
    void load(phone::MailLog log);
    void toggle(Zoom& zoom);
    void run(int id, const std::string& text = {});

    const phone::MailBox& m_mail;
    Runner m_run;
    FileChooser m_choose;
    Clock m_clock;
    QGridLayout* m_grid = nullptr;
    QPlainTextEdit* m_receive_log = nullptr; // 1021
    QPlainTextEdit* m_send_log = nullptr;    // 1001
    QPlainTextEdit* m_composer = nullptr;    // 1004
    QLineEdit* m_sender = nullptr;           // 1023
    QLineEdit* m_tag = nullptr;              // 1007
    Zoom m_receive_zoom, m_send_zoom;
};

// The file dialogs the tab uses unless a test gives its own.
QString system_file_dialog(QWidget* parent, MailTab::FileDialog dialog, const QString& proposed);

} // namespace phone_window
