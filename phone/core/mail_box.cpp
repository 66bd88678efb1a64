/*
 * Appends mails to two bounded logs under one lock and hands out copies, so a caller can go on
 * using a log's text after the lock is released. Replacing a log is a clear followed by the same
 * bounded append.
 */
#include "phone/core/mail_box.h"

#include "phone/core/log_book.h"

namespace phone {

void MailBox::sent(const std::string& mail_text) {
    std::lock_guard guard(m_lock);
    append_bounded(m_send_log, mail_text, log_capacity);
}

void MailBox::received(const std::string& text, const Shown& show) {
    {
        std::lock_guard guard(m_lock);
        append_bounded(m_receive_log, text, log_capacity);
        if (show) show(text);
    }
    // Raised after the append, so a thread that sees unread() true can already find the mail in
    // the log.
    m_unread.store(true);
}

void MailBox::replace_send_log(const std::string& text) {
    std::lock_guard guard(m_lock);
    m_send_log.clear();
    append_bounded(m_send_log, text, log_capacity);
}

void MailBox::replace_receive_log(const std::string& text, const Shown& show) {
    std::lock_guard guard(m_lock);
    m_receive_log.clear();
    append_bounded(m_receive_log, text, log_capacity);
    if (show) show(m_receive_log);
}

std::string MailBox::send_log() const {
    std::lock_guard guard(m_lock);
    return m_send_log;
}

std::string MailBox::receive_log() const {
    std::lock_guard guard(m_lock);
    return m_receive_log;
}

std::string first_chars(const std::string& text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes belong to the character before them.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // With "aéb" and max_chars 2 the cut is at i = 3, where the third character starts, and é
        // keeps both its bytes.
        if (chars == max_chars) return text.substr(0, i);
        ++chars;
    }
    return text;
}

} // namespace phone
