// The mail tab's log files: the name proposed when a log is saved, and the
// reading and writing of a log's text. A saved file holds the log's text
// exactly (UTF-8, lines ending CR LF as the mails have them), without a
// terminating zero; loading gives back text that a log can hold.
#pragma once

#include "platform/clock.h"

#include <cstddef>
#include <optional>
#include <string>

namespace phone {

enum class MailLog { send, receive };

// Characters of the file tag that a proposed name takes, and the bytes of
// the whole name (its buffer keeps one for the end).
inline constexpr std::size_t send_tag_chars = 63;
inline constexpr std::size_t receive_tag_chars = 127;
inline constexpr std::size_t max_proposed_name = 127;

// "snd" or "rcv", then "%02d%02d_%02d%02d%02d" of month, day, hour, minute
// and second, then the tag. A '/' of the tag becomes '_': the proposal is a
// name, not a path. The name is cut to max_proposed_name bytes, never inside
// a character.
std::string proposed_log_name(MailLog log, const std::string& tag, const platform::LocalTime& time);

// Creates or truncates the file and writes `text` into it; false when the
// file cannot be created or written whole.
bool save_log_file(const std::string& path, const std::string& text);

// The text of a log file as a log shows it: up to its first zero byte, each
// invalid UTF-8 sequence as U+FFFD, and of a longer text only its newest
// lines that fit the log (the end of one line longer than the log). However
// large the file, the memory taken stays a few times the log's bound.
// Nothing when the file cannot be opened or read.
std::optional<std::string> load_log_file(const std::string& path);

// `bytes` with every invalid UTF-8 sequence (stray continuation bytes,
// overlong forms, surrogates, values past U+10FFFF, a cut tail) replaced by
// one U+FFFD per maximal invalid part.
std::string valid_utf8(const std::string& bytes);

} // namespace phone
