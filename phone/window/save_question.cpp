/*
 * Asks first and calls `write` only on Yes; No, a closed question and a failed write all return
 * false, but only the failure shows the warning.
 */
#include "phone/window/save_question.h"

#include "phone/core/phone.h"

#include <QMessageBox>

namespace phone_window {

bool ask_and_save(QWidget* parent, const std::function<bool()>& write) {
    if (QMessageBox::question(parent, "ファイル保存", "！設定データをファイルに保存しますか？",
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return false;
    if (write()) return true;
    QMessageBox::warning(parent, "ファイル保存", QString::fromUtf8(phone::settings_not_written));
    return false;
}

} // namespace phone_window
