/*
 * Drives Qt widgets from a test through the widgets' own events, and keeps what was shown for the
 * test to compare. Waiting goes through run_until, whose event processing also lets the BoxAnswers
 * timer fire. Status lines take another path: RecordingView stores them under a lock as they pass
 * to the real view, and a test reads them back by position.
 */
#include "phone/window/tests/window_testing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QTest>

#include <fstream>
#include <iterator>

namespace window_testing {

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < limit.count()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (done()) return true;
    }
    // One last look after the limit, so a condition that came true late still counts. With a limit
    // of 0 the loop is skipped and this is the whole test.
    return done();
}

void type_into(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    for (QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, c.toLatin1());
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            // sendEvent delivers before it returns, so the event can live on the stack.
            QApplication::sendEvent(field, &commit);
        }
    }
}

BoxAnswers::BoxAnswers(std::vector<QMessageBox::StandardButton> buttons)
    : m_buttons(std::move(buttons)) {
    // The box's own event loop runs the timer while the box is up.
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
    m_timer.start();
}

void BoxAnswers::answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A tick with no message box up, or with another kind of modal window, uses up no answer.
    if (!box || !box->isVisible()) return;
    // The number of boxes seen so far picks the button: the first box finds 0 titles and takes
    // m_buttons[0].
    const std::size_t index = static_cast<std::size_t>(m_titles.size());
    // Kept before the click: the click may bring up the next box at once.
    m_titles << box->windowTitle();
    m_texts << box->text();
    QAbstractButton* b = index < m_buttons.size() ? box->button(m_buttons[index]) : nullptr;
    if (b)
        QTest::mouseClick(b, Qt::LeftButton);
    else
        box->reject();
}

void RecordingView::set_text(phone::Page page, int control, const std::string& text) {
    if (page == phone::Page::telephone &&
        (control == phone::receive_status_line || control == phone::send_status_line)) {
        // The lock covers only the recording and is released before the real view is called, so a
        // slow view does not hold up readers.
        std::lock_guard guard(m_lock);
        m_status.push_back((control == phone::receive_status_line ? "recv " : "send ") + text);
    }
    m_real.set_text(page, control, text);
}

std::vector<std::string> RecordingView::status() const {
    std::lock_guard guard(m_lock);
    return m_status;
}

std::size_t RecordingView::status_count() const {
    std::lock_guard guard(m_lock);
    return m_status.size();
}

// Take `from` from status_count() before the action under test, so that an equal line from earlier
// does not match. A `from` at or past the end gives false.
bool RecordingView::status_since(std::size_t from, const std::string& line) const {
    std::lock_guard guard(m_lock);
    for (std::size_t i = from; i < m_status.size(); ++i)
        if (m_status[i] == line) return true;
    return false;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace window_testing
