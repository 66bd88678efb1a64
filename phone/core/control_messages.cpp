// Sending call-control commands and acknowledgements, with the status texts
// each side shows for them.
#include "phone/core/phone.h"

#include "phone/core/phone_log.h"
#include "transport/call_control.h"

#include <cstring>

namespace phone {

namespace {

struct CommandText {
    const char* sub_command;
    const char* shown; // "エラー" is added on failure
};

// Cntl_Cli_Send's indices.
constexpr CommandText calling_commands[] = {
    {transport::sub_udp, "UDP コマンド送信"},     {transport::sub_wfmt, "音声形式送信"},
    {transport::sub_ring, "呼出しコマンド送信"},  {transport::sub_strt, "音声送信開始要求送信"},
    {transport::sub_stop, "音声送信停止要求送信"}, {transport::sub_chng, "音声形式変更要求送信"},
    {transport::sub_bell, "呼出しベル送信"},
};
// Cntl_Srv_Send's indices.
constexpr CommandText called_commands[] = {
    {transport::sub_wfmt, "音声形式送信"},         {transport::sub_strt, "音声送信開始要求送信"},
    {transport::sub_stop, "音声送信停止要求送信"}, {transport::sub_chng, "音声変更要求送信"},
    {transport::sub_bell, "呼出ベル送信"},
};

} // namespace

transport::FormatNumbers own_format(const Settings& s) {
    return {s.channel, s.bit_samp, s.per_samp, s.rectime, s.form, s.mpgrate};
}

// Copying ends at the first zero byte or at `length`, and a byte outside printable ASCII becomes
// '?': the bytes 41 0A 42 00 43 (hex) give "A?B".
std::string shown_frame(const std::uint8_t* frame, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length && frame[i] != 0; ++i)
        text += frame[i] >= 0x20 && frame[i] < 0x7F ? static_cast<char>(frame[i]) : '?';
    return text;
}

// The side is read afresh for each frame to choose the socket; a zero from either send function
// counts as failure.
bool Phone::send_frame(const std::uint8_t* frame, std::size_t length) {
    const char* bytes = reinterpret_cast<const char*>(frame);
    auto n = static_cast<std::int32_t>(length);
    if (m_state.side.load() == Side::called) return Srv_Wsock_Send(bytes, n) != 0;
    return Cli_Wsock_Send(bytes, n) != 0;
}

// Cntl_Cli_Send on the calling side, Cntl_Srv_Send on the called side.
bool Phone::send_command(int index) {
    // The same index means different commands on the two sides: 1 is sub_wfmt when calling but
    // sub_strt when called, so an index must be meant for the current side's table.
    bool called = m_state.side.load() == Side::called;
    const auto& table = called ? called_commands : calling_commands;
    // These counts must follow the tables' lengths: too large a count would let an index run past
    // the end, too small a one would make the last entries unreachable.
    int count = called ? 5 : 7;
    // An index outside the table sends and shows nothing, yet still reports success.
    if (index < 0 || index >= count) return true;
    const CommandText& which = table[index];

    std::string body;
    Settings s = settings();
    if (which.sub_command == transport::sub_udp) {
        std::lock_guard guard(m_settings_lock);
        body = transport::udp_body(m_dialled_address, m_dialled_port);
    } else if (which.sub_command == transport::sub_wfmt && !called) {
        // The caller announces the format its receiver was given.
        std::lock_guard guard(m_settings_lock);
        body = transport::format_body(m_receive_format);
    } else if (which.sub_command == transport::sub_wfmt ||
               which.sub_command == transport::sub_chng) {
        // The called side's sub_wfmt and either side's sub_chng carry this side's own settings.
        // The remaining commands go out with an empty body.
        body = transport::format_body(own_format(s));
    }
    transport::ControlFrame frame = transport::make_command(which.sub_command, body);
    bool sent = send_frame(frame.data(), frame.size());
    show_send(sent ? std::string(which.shown) : std::string(which.shown) + "エラー");
    return sent;
}

bool Phone::send_ack(bool ok, const std::uint8_t* command) {
    transport::ControlFrame ack = transport::make_ack(command, ok);
    // The bytes go to log_bytes before the send, so they are logged even when it fails; the status
    // text appears only after a successful send.
    log_bytes(ack.data(), static_cast<int>(ack.size()));
    if (!send_frame(ack.data(), ack.size())) return false;
    show_send(shown_frame(ack.data(), ack.size()));
    return true;
}

bool Phone::send_udp_ack(bool ok, const std::uint8_t* command) {
    // Unlike send_ack, this answer also carries the caller's address and port as m_state holds
    // them.
    auto [address, port] = m_state.caller();
    transport::ControlFrame ack = transport::make_udp_ack(command, ok, address, port, '1');
    log_bytes(ack.data(), static_cast<int>(ack.size()));
    if (!send_frame(ack.data(), ack.size())) return false;
    show_send(shown_frame(ack.data(), ack.size()));
    return true;
}

} // namespace phone
