/*
 * Builds the codec list once, in the constructor, and sends the chosen codec on as a command. The
 * raw entries are reduced to the choices, whose order the visible box follows, and take_selected()
 * uses the row number to find the FourCC. Taking a codec leaves the dialog open, so another can be
 * tried.
 */
#include "phone/window/send_compression_dialog.h"

#include "phone/core/video_tab.h"
#include "phone/window/control_name.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace phone_window {

namespace {

QString qt(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

SendCompressionDialog::SendCompressionDialog(const std::string& current, Runner run,
                                             Entries entries, QWidget* parent)
    : QDialog(parent), m_run(std::move(run)) {
    setObjectName("SENDCOMP");
    setWindowTitle("送信圧縮設定画面");

    m_current = named(new QLabel(qt(current)), phone::video_control::compression_label);
    m_current->setFrameShape(QFrame::Panel);
    m_current->setFrameShadow(QFrame::Sunken);
    m_current->setMinimumWidth(64);
    m_current->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Without an entries function the list is empty and the dialog still opens; take_selected()
    // then finds no valid row.
    const std::vector<std::string> raw = entries ? entries() : std::vector<std::string>{};
    // The codec wrapper's list as it came, kept out of sight.
    auto* listed = named(new QComboBox, 1340);
    for (const std::string& entry : raw)
        listed->addItem(qt(entry));
    listed->hide();

    m_choices = phone::codec_choices(raw);
    m_codecs = named(new QComboBox, 1055);
    // The width is kept to about 28 characters, so a long codec description does not widen the
    // dialog.
    m_codecs->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_codecs->setMinimumContentsLength(28);
    // Row n must stay m_choices[n], so do not sort, skip or insert rows here alone.
    for (const phone::CodecChoice& c : m_choices) {
        // A codec without a description would be an empty row: its FourCC
        // names it instead.
        m_codecs->addItem(c.description.empty() ? qt(phone::fourcc_text(c.fourcc))
                                                : qt(c.description));
    }
    m_codecs->setCurrentIndex(phone::codec_choice_index(m_choices, phone::fourcc_of(current)));

    auto* take = named(new QPushButton("設定"), 1002);
    auto* back = named(new QPushButton("戻る"), 1005);
    // Keeps Enter from pressing a button, which could change the setting unintentionally.
    take->setAutoDefault(false);
    back->setAutoDefault(false);
    connect(take, &QPushButton::clicked, this, &SendCompressionDialog::take_selected);
    connect(back, &QPushButton::clicked, this, &QDialog::reject);

    auto* now = new QHBoxLayout;
    now->addWidget(new QLabel("現在の圧縮形式"));
    now->addWidget(m_current);
    now->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(take);
    buttons->addWidget(back);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(now);
    layout->addWidget(m_codecs);
    layout->addWidget(listed);
    layout->addLayout(buttons);
}

void SendCompressionDialog::take_selected() {
    const int index = m_codecs->currentIndex();
    // currentIndex() is -1 when nothing is selected, as in an empty list; the sign is tested
    // before the cast, which would turn -1 into a huge number.
    if (index < 0 || static_cast<std::size_t>(index) >= m_choices.size()) return;
    const std::string fourcc =
        phone::fourcc_text(m_choices[static_cast<std::size_t>(index)].fourcc);
    // The codec travels as its FourCC text, not as a row number, so the receiver needs no
    // knowledge of this list.
    phone::Command c;
    c.page = phone::Page::video;
    c.id = phone::video_control::choose_codec;
    c.text = fourcc;
    if (m_run) m_run(c);
    // The label is updated from the selection itself, after the command has been handed to the
    // runner.
    m_current->setText(qt(fourcc));
}

} // namespace phone_window
