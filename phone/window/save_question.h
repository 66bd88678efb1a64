// The pages' "保存": the one question before zelko.ini is written, and the
// one message when it cannot be.
#pragma once

#include <functional>

class QWidget;

namespace phone_window {

// Asks; on yes runs `write` and tells the user when it fails. True when the
// file was written.
bool ask_and_save(QWidget* parent, const std::function<bool()>& write);

} // namespace phone_window
