// Helpers the window's tests share: running Qt's events until a condition
// holds, answering message boxes, recording the status lines on their way
// to the real view, and reading a file whole.
#pragma once

#include "phone/core/view.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace window_testing {

// Runs the event loop until `done` holds or `limit` has passed; gives
// `done` as it was last seen.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Answers the message boxes that come up while it lives, in turn, each with
// a real click on the button given for it, and keeps what each box said.
// A box past the buttons given, or without its button, is rejected: a test
// never confirms a box it did not expect, and sees it counted in shown().
// Keep one alive at a time: two would both answer the same box.
class BoxAnswers {
  public:
    explicit BoxAnswers(std::vector<QMessageBox::StandardButton> buttons);
    BoxAnswers(const BoxAnswers&) = delete;
    BoxAnswers& operator=(const BoxAnswers&) = delete;

    int shown() const { return static_cast<int>(m_titles.size()); }
    // Empty for a box that did not come.
    QString title(int i) const { return m_titles.value(i); }
    QString text(int i) const { return m_texts.value(i); }

  private:
    void answer();

    std::vector<QMessageBox::StandardButton> m_buttons;
    QStringList m_titles, m_texts;
    QTimer m_timer;
};

// Forwards every operation to a real view and keeps the texts of the
// telephone tab's two status lines, "recv " or "send " before each, in the
// order they came. The core shows them from its own threads: m_lock
// guards m_status.
class RecordingView final : public phone::View {
  public:
    explicit RecordingView(phone::View& real) : m_real(real) {}

    void set_text(phone::Page page, int control, const std::string& text) override;
    void set_enabled(phone::Page p, int c, bool e) override { m_real.set_enabled(p, c, e); }
    void set_lamp(phone::Page p, int c, phone::Lamp l) override { m_real.set_lamp(p, c, l); }
    void set_blink(phone::Page p, int c, phone::Blink b) override { m_real.set_blink(p, c, b); }
    void set_checked(phone::Page p, int c, bool on) override { m_real.set_checked(p, c, on); }
    void append_text(phone::Page p, int c, const std::string& t) override {
        m_real.append_text(p, c, t);
    }
    void append_log(const std::string& entry) override { m_real.append_log(entry); }
    void draw_picture(phone::Page page, int control, int width, int height, const std::uint8_t* rgb,
                      int stride) override {
        m_real.draw_picture(page, control, width, height, rgb, stride);
    }

    std::vector<std::string> status() const;
    std::size_t status_count() const;
    // True when the status texts hold `line` at or after position `from`.
    bool status_since(std::size_t from, const std::string& line) const;

  private:
    phone::View& m_real;
    mutable std::mutex m_lock;
    std::vector<std::string> m_status;
};

// Replaces what a line edit holds as a person types: keys for ASCII, an
// input method's commit for anything else (Japanese).
void type_into(QLineEdit* field, const QString& text);

// The whole file, byte for byte; empty when it cannot be read.
std::string file_bytes(const std::string& path);

} // namespace window_testing
