/*
 * Builds the page of line settings and keeps the core's settings, the page's controls and the
 * telephone tab's line buttons in step. Button clicks and lamp presses meet in command(), which
 * sends each id to its handler, while the bars and the sound device lists have handlers of their
 * own. The format, bar and line mode handlers change the settings first and then show the result.
 * Further commands that a format change calls for are queued with post() and come back through
 * command(). Controls are looked up by object name, so the handlers need build() to have run.
 */
#include "phone/window/line_settings_tab.h"

#include "phone/window/control_name.h"
#include "audio/sonorel_audio.h"
#include "phone/window/lamp_colours.h"
#include "phone/window/save_question.h"
#include "phone/window/telephone_tab.h"
#include "platform/socket.h"
#include "platform/wave_setting.h"
#include "ui/lamp_button.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>


namespace phone_window {

namespace {

using namespace phone::line_control;
using phone::BarMove;
using phone::LineBar;
using phone::LineMode;

QGroupBox* group(const QString& title, QLayout* layout) {
    auto* g = new QGroupBox(title);
    g->setLayout(layout);
    return g;
}

QString qt(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Both bar tables are indexed by the numeric value of LineBar, so their order must follow its
// enumerators: buffer time, quality, wait.
constexpr int bar_ids[] = {buffer_bar, quality_bar, wait_bar};
constexpr int bar_label_ids[] = {buffer_label, quality_label, wait_label};
// Index 0 is the connect mode and 1 the receive mode. m_blink uses the same index, as does the
// choice of the current lamp in show_line_mode().
constexpr int lamp_ids[] = {connect_mode, receive_mode};

// A combo entry of the sound device lists: the PortAudio device's name, or
// one of these for the system's default and the virtual device.
const QString default_device = QString(QChar(1)) + QStringLiteral("default");
// The leading character 1 keeps these markers apart from a real device that is simply called
// "default" or "virtual". choose_sound_device() compares the entries' data with them, not the
// captions.
const QString virtual_device = QString(QChar(1)) + QStringLiteral("virtual");

} // namespace

LineSettingsTab::LineSettingsTab(phone::Phone& phone, phone::View& view, TelephoneTab& telephone,
                                 QWidget* parent)
    : QWidget(parent), m_phone(phone), m_view(view), m_telephone(telephone) {
    build();
}

LineSettingsTab::~LineSettingsTab() {
    m_timer.stop();
}

void LineSettingsTab::build() {
    // A copy, so the controls below start from the values stored before refresh_format() changes
    // the settings.
    const phone::Settings s = m_phone.settings();

    auto radios = [this](const QString& title,
                         std::initializer_list<std::pair<int, const char*>> buttons) {
        auto* box = new QVBoxLayout;
        for (auto [id, caption] : buttons) {
            auto* b = named(new QRadioButton(QString::fromUtf8(caption)), id);
            // The signal clicked comes from the user's click and not from setChecked(), so
            // format_radio() can set the buttons without starting another command. The id is
            // captured by an initialiser because a structured binding cannot be captured by name
            // everywhere.
            connect(b, &QRadioButton::clicked, this, [this, id = id] { command(id); });
            box->addWidget(b);
        }
        // Radio buttons exclude each other among the children of one parent, so each group box
        // makes its own independent set.
        return group(title, box);
    };
    auto* format = new QHBoxLayout;
    format->addWidget(radios("MODE", {{mono, "MONO"}, {stereo, "STEREO"}}));
    format->addWidget(radios("ビット", {{bits8, " 8 BIT"}, {bits16, "16 BIT"}}));
    format->addWidget(radios("サンプル", {{rate11, "11 KHZ"}, {rate22, "22 KHZ"}, {rate44, "44 KHZ"}}));
    format->addWidget(radios("FORMAT", {{pcm, "PCM"}, {ogg, "OGG"}}));

    // The three bars; each move is mapped to its rule, not left to Qt.
    auto make_bar = [this](LineBar which, int single, int page) {
        const auto i = static_cast<std::size_t>(which);
        auto* b = named(new QScrollBar(Qt::Horizontal), bar_ids[i]);
        b->setRange(phone::bar_low(which), phone::bar_high(which));
        b->setSingleStep(single);
        b->setPageStep(page);
        b->setMinimumWidth(160);
        // Qt emits actionTriggered after moving the slider position but before changing the value.
        // That gap lets bar_action() replace the position with the one its rule gives.
        connect(b, &QAbstractSlider::actionTriggered, this,
                [this, which](int action) { bar_action(which, action); });
        auto* l = named(new QLabel, bar_label_ids[i]);
        l->setMinimumWidth(90);
        return std::pair{b, l};
    };
    auto [buffer, buffer_text] = make_bar(LineBar::buffer_time, 10, 50);
    auto [quality, quality_text] = make_bar(LineBar::quality, 1, 1);
    auto [wait, wait_text] = make_bar(LineBar::wait, 1, 1);
    auto pair_row = [](QWidget* a, QWidget* b, QWidget* c = nullptr) {
        auto* r = new QHBoxLayout;
        r->addWidget(a, 1);
        r->addWidget(b);
        if (c) r->addWidget(c);
        return r;
    };

    // The line mode lamps: green when shown normally, cyan with the focus.
    auto* modes = new QHBoxLayout;
    for (auto [id, caption] : {std::pair{connect_mode, "接続モード"}, std::pair{receive_mode, "受信モード"}}) {
        auto* l = named(new QLabel(QString::fromUtf8(caption)), id);
        l->setAlignment(Qt::AlignCenter);
        l->setMinimumSize(88, 26);
        ui::MyBottin_Set(l, green, black, green, cyan, black, cyan);
        modes->addWidget(l);
    }

    auto* answering = new QHBoxLayout;
    for (auto [id, caption] : {std::pair{automatic, "自動接続"}, std::pair{manual, "手動接続"}}) {
        auto* b = named(new QRadioButton(QString::fromUtf8(caption)), id);
        connect(b, &QRadioButton::clicked, this, [this, id = id] { command(id); });
        answering->addWidget(b);
    }

    m_address = named(new QLineEdit(qt(s.ip_addr)), own_address);
    m_address->setMaxLength(phone::own_address_edit_chars);
    m_port = named(new QLineEdit(qt(s.port_no)), own_port);
    m_port->setMaxLength(phone::own_port_edit_chars);
    QStringList addresses;
    for (const std::string& a : platform::own_ipv4_addresses())
        addresses << qt(a);
    auto* hint = new QLabel(addresses.join(QStringLiteral("  ")));
    hint->setObjectName("own_addresses");
    // Selectable, so that one of the machine's own addresses can be copied into the address field
    // above it.
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* own = new QGridLayout;
    own->addWidget(m_address, 0, 0);
    own->addWidget(m_port, 0, 1);
    own->addWidget(hint, 1, 0, 1, 2);

    auto* presets = new QHBoxLayout;
    for (const phone::FormatPreset& p : phone::format_presets) {
        auto* b = named(new QPushButton(QString::fromUtf8(p.caption)), p.control);
        connect(b, &QPushButton::clicked, this, [this, id = p.control] { command(id); });
        presets->addWidget(b);
    }
    auto* save_button = named(new QPushButton("保存"), save);
    connect(save_button, &QPushButton::clicked, this, [this] { command(save); });

    auto* settings_column = new QVBoxLayout;
    settings_column->addLayout(format);
    settings_column->addWidget(group("音声時間", pair_row(buffer, buffer_text)));
    settings_column->addWidget(
        group("VBR quality mode.  The usable range is  0.1 -> 1.0", pair_row(quality, quality_text)));
    settings_column->addWidget(group("回線モード", modes));
    settings_column->addWidget(group(QString(), answering));
    settings_column->addWidget(group("接続待時間", pair_row(wait, wait_text, new QLabel("秒"))));
    settings_column->addWidget(group("自ＩＰアドレス　ポート番号", own));
    settings_column->addWidget(group("Default 設定値", presets));
    settings_column->addWidget(save_button, 0, Qt::AlignRight);
    settings_column->addStretch(1);

    // Installing this layout makes the widgets collected so far children of the page. The
    // findChildren() loop, bar(), lamp() and the other lookups by name find nothing before that,
    // so the steps that show the settings must stay below.
    auto* page = new QHBoxLayout(this);
    page->addLayout(settings_column, 3);
    page->addWidget(build_sound_devices(), 2, Qt::AlignTop);

    // A lamp inside a group box tells the box; the box passes it on here.
    for (QGroupBox* box : findChildren<QGroupBox*>())
        box->installEventFilter(this);

    // The bars start at the stored values, then the format is shown.
    for (LineBar b : {LineBar::buffer_time, LineBar::quality, LineBar::wait})
        show_bar(b, std::clamp(phone::bar_setting(s, b), phone::bar_low(b), phone::bar_high(b)));
    // Only queues the commands that set the format radios. They run from the event loop, after
    // build() has returned.
    refresh_format();
    show_line_mode(phone::line_mode_of(s));
    m_telephone.stack_line_buttons();
    findChild<QRadioButton*>(QStringLiteral("id%1").arg(s.autorecv ? automatic : manual))
        ->setChecked(true);
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &LineSettingsTab::tick);
    m_timer.start();
}

// Inputs and outputs as PortAudio lists them, the system's default first,
// and the virtual device; the choice takes effect at the next stream start.
QWidget* LineSettingsTab::build_sound_devices() {
    m_sound_in = new QComboBox;
    m_sound_in->setObjectName("sound_input");
    m_sound_out = new QComboBox;
    m_sound_out->setObjectName("sound_output");
    // The number beside each list is the direction handed to the sound library: 0 asks for inputs,
    // 1 for outputs. Both lists get the same shape, with the default entry first and the virtual
    // device last, and other code here relies on those two positions.
    for (auto [box, output] : {std::pair{m_sound_in, 0u}, std::pair{m_sound_out, 1u}}) {
        box->addItem("既定のデバイス", default_device);
        char name[512];
        // Asks for index 0, 1, 2 and so on until the library returns zero. A device named
        // "default" is left out because the first entry already stands for it.
        for (std::uint32_t i = 0; Com_Sound_Device_Name(output, i, name, sizeof name); ++i)
            if (std::string(name) != "default") box->addItem(QString::fromUtf8(name), QString::fromUtf8(name));
        box->addItem("仮想デバイス", virtual_device);
    }

    // The lists show the stored choice.
    const std::string setting = m_phone.settings().sound_device;
    const platform::WaveSetting parts = platform::split_wave_setting(setting);
    // Picks the first device whose name contains the stored part, so a fragment is enough. The
    // search skips the first and last entries: with default, A, B and virtual, i takes 1 and 2. An
    // empty part or one that matches nothing gives 0, the default device.
    auto select = [](QComboBox* box, const std::string& name_part) {
        int found = 0;
        for (int i = 1; !name_part.empty() && i < box->count() - 1; ++i)
            if (box->itemData(i).toString().contains(qt(name_part))) {
                found = i;
                break;
            }
        box->setCurrentIndex(found);
    };
    // The virtual device is a backend of its own and not a name to search for. A setting with
    // neither this backend nor options leaves both lists on their first entry.
    if (parts.backend == "virtual") {
        m_sound_in->setCurrentIndex(m_sound_in->count() - 1);
        m_sound_out->setCurrentIndex(m_sound_out->count() - 1);
    } else if (parts.options) {
        const std::optional<platform::PortAudioSetup> chosen =
            platform::parse_portaudio_setup(*parts.options);
        select(m_sound_in, chosen ? chosen->input : std::string());
        select(m_sound_out, chosen ? chosen->output : std::string());
    }
    // The signal activated is emitted for a user's choice only, even if it is the entry already
    // shown. Setting the index from code does not emit it, so the selection above and the coupling
    // in choose_sound_device() cause no further call.
    connect(m_sound_in, &QComboBox::activated, this, [this] { choose_sound_device(false); });
    connect(m_sound_out, &QComboBox::activated, this, [this] { choose_sound_device(true); });

    // The canceller's switch goes through the core, as the headless phone's
    // "echo-cancel" does; like the lists it is kept with "保存".
    auto* canceller = named(new QCheckBox("エコーキャンセル"), echo_cancel);
    canceller->setChecked(m_phone.settings().echo_cancel != 0);
    // The status label is created further down. The lambda reads the member when the box is
    // clicked, and by then it is set.
    connect(canceller, &QCheckBox::clicked, this, [this](bool on) {
        phone::Command c;
        c.page = phone::Page::line;
        c.id = echo_cancel;
        c.flag = on ? 1 : 0;
        m_phone.run(c);
        m_sound_status->setText("次の通話から使います");
    });

    auto* test = new QPushButton("テスト音");
    test->setObjectName("sound_test");
    connect(test, &QPushButton::clicked, this, &LineSettingsTab::test_beep);
    m_sound_status = new QLabel;
    m_sound_status->setObjectName("sound_status");
    m_sound_status->setWordWrap(true);

    auto* box = new QGridLayout;
    box->addWidget(new QLabel("入力"), 0, 0);
    box->addWidget(m_sound_in, 0, 1);
    box->addWidget(new QLabel("出力"), 1, 0);
    box->addWidget(m_sound_out, 1, 1);
    box->addWidget(canceller, 2, 0, 1, 2);
    box->addWidget(test, 3, 1, Qt::AlignRight);
    box->addWidget(m_sound_status, 4, 0, 1, 2);
    return group("サウンドデバイス", box);
}

bool LineSettingsTab::event(QEvent* e) {
    if (e->type() == ui::CommandEvent::kind()) {
        command(static_cast<ui::CommandEvent*>(e)->id());
        return true;
    }
    return QWidget::event(e);
}

// Installed on the group boxes, this sees their events before they do. Returning true ends the
// delivery of a command there; all other events go on to the box as usual.
bool LineSettingsTab::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == ui::CommandEvent::kind()) {
        command(static_cast<ui::CommandEvent*>(e)->id());
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

// Runs the command from the event loop, once the present handler has finished, so a format change
// never nests inside another. With the page as context object, a call still waiting is dropped if
// the page is destroyed.
void LineSettingsTab::post(int id) {
    QMetaObject::invokeMethod(this, [this, id] { command(id); }, Qt::QueuedConnection);
}

// Ids of the radio groups and presets are recognised through the core's tables, before the switch.
// An id that nothing here knows is ignored.
void LineSettingsTab::command(int id) {
    if (!phone::radio_group(id).empty()) return format_radio(id);
    if (const phone::FormatPreset* p = phone::format_preset(id)) return preset(*p);
    switch (id) {
    case connect_mode: line_mode(LineMode::connect); break;
    case receive_mode: line_mode(LineMode::receive); break;
    case automatic:
    case manual: {
        // The answering mode belongs to the core: the headless phone has it too.
        phone::Command c;
        c.page = phone::Page::line;
        c.id = id;
        m_phone.run(c);
        break;
    }
    case save: save_own_address(); break;
    default: break;
    }
}

// Serves both a click and a command queued by post(). In the second case no button has been
// pressed, so the whole group is set from the id: the member equal to it is checked and the others
// are cleared.
void LineSettingsTab::format_radio(int id) {
    std::vector<int> posted;
    m_phone.change_settings([&](phone::Settings& s) { posted = phone::apply_format_radio(s, id); });
    for (int member : phone::radio_group(id))
        if (auto* b = findChild<QRadioButton*>(QStringLiteral("id%1").arg(member)))
            b->setChecked(member == id);
    // Only the two format ids touch this button: PCM makes 44 KHZ available and OGG greys it out.
    // A mode, bit or rate id leaves it as it was.
    QWidget* rate44_button = findChild<QWidget*>(QStringLiteral("id%1").arg(rate44));
    if (id == pcm) rate44_button->setEnabled(true);
    if (id == ogg) rate44_button->setEnabled(false);
    for (int next : posted)
        post(next);
    m_phone.show_own_format();
}

// Lets the core look over the stored format and queues the ids it returns. The radios are not yet
// up to date on return; each is set when its command reaches format_radio().
void LineSettingsTab::refresh_format() {
    std::vector<int> posted;
    m_phone.change_settings([&](phone::Settings& s) { posted = phone::format_refresh(s); });
    for (int id : posted)
        post(id);
}

// The settings must hold the preset before refresh_format() reads them. The radios then follow
// through the queue, while the two bars move at once; the wait bar is not part of a preset and
// stays put.
void LineSettingsTab::preset(const phone::FormatPreset& p) {
    m_phone.change_settings([&](phone::Settings& s) { phone::apply_preset(s, p); });
    refresh_format();
    show_bar(LineBar::buffer_time, p.rectime);
    show_bar(LineBar::quality, p.mpgrate);
}

QScrollBar* LineSettingsTab::bar(LineBar which) const {
    return findChild<QScrollBar*>(QStringLiteral("id%1").arg(bar_ids[static_cast<std::size_t>(which)]));
}

void LineSettingsTab::show_bar(LineBar which, int value) {
    QScrollBar* b = bar(which);
    // Outside a running slider action, setSliderPosition() on a tracking bar makes Qt emit a
    // SliderMove action, which lands in bar_action(). The flag turns that call back, so showing a
    // value is not taken for a drag and written to the settings again.
    m_positioning = true;
    b->setSliderPosition(value);
    b->setValue(value);
    m_positioning = false;
    auto* l = findChild<QLabel*>(
        QStringLiteral("id%1").arg(bar_label_ids[static_cast<std::size_t>(which)]));
    l->setText(qt(phone::bar_text(which, value)));
    b->update();
    l->update();
}

// Qt has already moved the slider by its own step when this runs; the
// page's rule decides where it ends, and moves it there.
void LineSettingsTab::bar_action(LineBar which, int action) {
    if (m_positioning) return;
    // The starting point comes from the settings, since the slider position already includes Qt's
    // own step.
    const int current = phone::bar_setting(m_phone.settings(), which);
    std::optional<BarMove> move;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: move = BarMove::line_left; break;
    case QAbstractSlider::SliderSingleStepAdd: move = BarMove::line_right; break;
    case QAbstractSlider::SliderPageStepSub: move = BarMove::page_left; break;
    case QAbstractSlider::SliderPageStepAdd: move = BarMove::page_right; break;
    case QAbstractSlider::SliderMove: move = BarMove::thumb; break;
    default: break;
    }
    if (!move) {
        // Other moves (the ends, the keyboard's home and end) are ignored.
        QScrollBar* b = bar(which);
        // The value still holds the old position, because Qt copies the slider position into it
        // only after this handler. With the bar at 3, Home has moved the slider to the low end;
        // setting it back to 3 leaves the value at 3. The flag matters here as it does in
        // show_bar().
        m_positioning = true;
        b->setSliderPosition(b->value());
        m_positioning = false;
        return;
    }
    // The rule gets both the stored value and the position the slider has reached; the latter is
    // where a drag has taken the thumb.
    const int value = phone::bar_value(which, *move, current, bar(which)->sliderPosition());
    m_phone.change_settings([&](phone::Settings& s) { phone::set_bar_setting(s, which, value); });
    show_bar(which, value);
}

QLabel* LineSettingsTab::lamp(int id) const {
    return findChild<QLabel*>(QStringLiteral("id%1").arg(id));
}

// The core's rule decides from the present mode, the wanted one and whether the phone is listening
// or in a call. A refusal returns before anything is stored or shown, so settings, lamps and line
// buttons stay in agreement.
void LineSettingsTab::line_mode(LineMode wanted) {
    const phone::CallState& state = m_phone.state();
    if (!phone::line_mode_may_change(phone::line_mode_of(m_phone.settings()), wanted,
                                     state.listening.load(), state.call_up.load()))
        return;
    const bool receive = wanted == LineMode::receive;
    m_phone.change_settings([&](phone::Settings& s) { s.prgmode = receive ? 1 : 0; });
    show_line_mode(wanted);
    // On the main window the lamp of the chosen mode blinks and the other stops: 1210 belongs to
    // connecting, 1211 to receiving.
    m_view.set_blink(phone::Page::main, 1210, receive ? phone::Blink::off : phone::Blink::blinking);
    m_view.set_blink(phone::Page::main, 1211, receive ? phone::Blink::blinking : phone::Blink::off);
}

// The current mode's lamp is disabled, which leaves only the other mode to choose, and starts
// blinking from its green phase. A lamp that was blinking is marked 2 for tick() to settle. Going
// from connect to receive turns entry 0 from state 1 to 2 and sets entry 1 to {1, 1}; an idle lamp
// stays at 0.
void LineSettingsTab::show_line_mode(LineMode mode) {
    const int current = mode == LineMode::connect ? 0 : 1;
    for (int i = 0; i < 2; ++i) {
        QLabel* l = lamp(lamp_ids[i]);
        BlinkEntry& entry = m_blink[static_cast<std::size_t>(i)];
        const bool on = i == current;
        l->setEnabled(!on);
        if (on) {
            entry = {1, 1};
            ui::MyBottin_Chng(l, green, black, green);
        } else {
            if (entry.state == 1) entry.state = 2;
            ui::MyBottin_Chng(l, cyan, black, cyan);
        }
    }
    for (const phone::ModeControl& c : phone::mode_controls(mode)) {
        QWidget* w = m_telephone.findChild<QWidget*>(QStringLiteral("id%1").arg(c.control));
        // A control that the telephone tab does not have is passed over.
        if (!w) continue;
        w->setEnabled(c.enabled);
        w->setVisible(c.shown);
    }
}

// A blinking lamp starts at phase 1, green. The first tick makes it 0 and yellow, the next 1 and
// green again, so at one tick a second a full cycle takes two seconds. State 2 is cleared to {0,
// 0} in one tick with a last cyan, and idle lamps are not repainted.
void LineSettingsTab::tick() {
    for (int i = 0; i < 2; ++i) {
        BlinkEntry& entry = m_blink[static_cast<std::size_t>(i)];
        QLabel* l = lamp(lamp_ids[i]);
        if (entry.state == 1) {
            entry.phase = entry.phase ? 0 : 1;
            const QColor face = entry.phase ? green : yellow;
            ui::MyBottin_Chng(l, face, black, face);
        } else if (entry.state == 2) {
            entry = {0, 0};
            ui::MyBottin_Chng(l, cyan, black, cyan);
        }
    }
}

// Both fields are checked before either is stored, so a wrong port also leaves the old address in
// place.
void LineSettingsTab::save_own_address() {
    const std::string address = m_address->text().left(phone::own_address_edit_chars).toStdString();
    const std::string port = m_port->text().left(phone::own_port_edit_chars).toStdString();
    if (!phone::valid_own_address(address)) {
        QMessageBox::warning(this, "ファイル保存",
                             "自ＩＰアドレスが正しくありません。\n"
                             "0～255 の数字４つを「.」で区切って入力してください。");
        return;
    }
    if (!phone::valid_own_port(port)) {
        QMessageBox::warning(this, "ファイル保存",
                             "ポート番号が正しくありません。\n1～65535 の数字を入力してください。");
        return;
    }
    // Kept even when the file is not written: the next listening period
    // uses them.
    m_phone.change_settings([&](phone::Settings& s) {
        s.ip_addr = address;
        s.port_no = port;
    });
    ask_and_save(this, [this] { return m_phone.write_settings_file(); });
}

// The virtual device serves both directions at once: choosing it on one
// side chooses it on the other, and leaving it on one side leaves it on
// both for the system's default.
void LineSettingsTab::choose_sound_device(bool output) {
    QComboBox* chosen = output ? m_sound_out : m_sound_in;
    QComboBox* other = output ? m_sound_in : m_sound_out;
    const bool is_virtual = chosen->currentData().toString() == virtual_device;
    const bool other_virtual = other->currentData().toString() == virtual_device;
    // Moves the other list before the setting is built, since both lists are read below. If the
    // output goes from virtual to a device X, the input falls back to entry 0, and the setting is
    // made from an empty input name and X.
    if (is_virtual && !other_virtual) other->setCurrentIndex(other->count() - 1);
    if (!is_virtual && other_virtual) other->setCurrentIndex(0);

    std::string setting;
    if (is_virtual) {
        // A virtual setting already stored keeps its tone and file.
        const std::string stored = m_phone.settings().sound_device;
        setting = platform::split_wave_setting(stored).backend == "virtual" ? stored : "virtual";
    } else {
        // An empty name stands for the system's default, matching select() in
        // build_sound_devices(), which shows entry 0 for an empty part.
        auto name = [](QComboBox* box) {
            const QString data = box->currentData().toString();
            return data == default_device ? std::string() : data.toStdString();
        };
        setting = platform::portaudio_setting(name(m_sound_in), name(m_sound_out));
    }
    // The sound library is asked first, and a zero return means it refused. The stored setting
    // then stays as it was, so a refused choice cannot reach the file through "保存".
    if (!Com_Sound_Device(setting.c_str())) {
        m_sound_status->setText("このサウンドデバイスは選べません");
        return;
    }
    m_phone.change_settings([&](phone::Settings& s) { s.sound_device = setting; });
    m_sound_status->setText("次の通話から使います");
}

void LineSettingsTab::test_beep() {
    // The beep skips an output that does not open without telling; the text
    // says what to look at when nothing is heard.
    Audio_Beep(0);
    m_sound_status->setText("テスト音を鳴らしました（聞こえないときは出力デバイスを確かめてください）");
}

} // namespace phone_window
