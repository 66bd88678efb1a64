// The send compression dialog "送信圧縮設定画面": the codecs that can
// compress camera pictures, one entry per FourCC, and the one in use. "設定"
// makes the chosen codec the SENDCOMP setting through the core (which also
// shows it on the video phone tab); "戻る" closes. The list is built when
// the dialog is made, so a dialog is made for each opening.
#pragma once

#include "phone/core/codec_table.h"
#include "phone/core/commands.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;

namespace phone_window {

class SendCompressionDialog final : public QDialog {
    Q_OBJECT
  public:
    using Runner = std::function<void(const phone::Command&)>;
    using Entries = std::function<std::vector<std::string>()>;
    // `current` is the SENDCOMP setting's four characters; `entries` gives
    // the codecs as GetCompDrvName lists them ("MSVC Microsoft Video 1").
    SendCompressionDialog(const std::string& current, Runner run,
                          Entries entries = phone::installed_codec_entries,
                          QWidget* parent = nullptr);

    // The codecs of the list, in its order.
    const std::vector<phone::CodecChoice>& choices() const { return m_choices; }

  private:
    void take_selected();

    Runner m_run;
    std::vector<phone::CodecChoice> m_choices;
    QLabel* m_current = nullptr;   // 1341
    QComboBox* m_codecs = nullptr; // 1055
};

} // namespace phone_window
