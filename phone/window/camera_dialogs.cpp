/*
 * Answers the engine's numbered dialog requests with Qt dialogs. The constructor registers a table
 * whose callback leads back to show(), which picks the dialog, and the destructor takes the table
 * away. Choosing a source only changes the stored setting, while choosing a format is handed to
 * the engine at once and the dialog stays open if it is refused. Two helper functions build the
 * lists shown, and both make sure the present choice can be found in them.
 */
#include "phone/window/camera_dialogs.h"

#include "phone/window/lamp_colours.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace phone_window {

namespace {

// The length is passed along, so the text needs no terminating zero and is read as UTF-8 whatever
// the locale.
QString qt(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const char* const synthetic_sizes[] = {"synthetic:160x120@15", "synthetic:320x240@15"};

// What a person reads for a VIDEODEV text.
QString source_name(const std::string& setting) {
    if (setting.empty()) return "自動（最初に見つかったカメラ）";
    if (setting.starts_with("v4l2:")) return "カメラ " + qt(setting.substr(5));
    if (setting.starts_with("synthetic:")) {
        const std::string size = setting.substr(10);
        // "synthetic:160x120@15" loses its first 10 characters and everything from the '@', which
        // leaves "160x120". Without an '@' find() gives npos and the whole rest is shown.
        return "テスト映像 " + qt(size.substr(0, size.find('@')));
    }
    return qt(setting);
}

// "設定" and "戻る" at the bottom right of a dialog.
QPushButton* add_buttons(QDialog* dialog, QVBoxLayout* layout) {
    auto* take = new QPushButton("設定");
    auto* back = new QPushButton("戻る");
    take->setObjectName("take");
    back->setObjectName("back");
    // Return in the dialog presses this button.
    take->setDefault(true);
    QObject::connect(back, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(take);
    buttons->addWidget(back);
    layout->addLayout(buttons);
    return take;
}

QString size_text(int width, int height) {
    return QStringLiteral("%1*%2").arg(width).arg(height);
}

} // namespace

// The result contains `current` in every case, so choose_source() can preselect it. If the saved
// setting is v4l2:/dev/video2 and only /dev/video0 is present, the list has five entries with the
// saved one in front.
std::vector<CameraSource> camera_sources(const std::vector<std::string>& v4l2_devices,
                                         const std::string& current) {
    std::vector<CameraSource> sources{{"", source_name("")}};
    for (const std::string& device : v4l2_devices)
        sources.push_back({"v4l2:" + device, source_name("v4l2:" + device)});
    for (const char* setting : synthetic_sizes)
        sources.push_back({setting, source_name(setting)});
    const bool listed = std::any_of(sources.begin(), sources.end(),
                                    [&](const CameraSource& s) { return s.setting == current; });
    if (!listed) sources.insert(sources.begin(), CameraSource{current, source_name(current)});
    return sources;
}

// The two fixed sizes come first and are there even for an empty list. Formats that differ only in
// pixel format or rate add one size: 640x480, 320x240 and 640x480 again give three entries in all.
// Sizes with a zero or negative side are left out.
std::vector<std::pair<int, int>> offered_sizes(const std::vector<platform::CameraFormat>& formats) {
    std::vector<std::pair<int, int>> sizes{{160, 120}, {320, 240}};
    for (const platform::CameraFormat& f : formats) {
        const std::pair<int, int> size{f.width, f.height};
        if (f.width > 0 && f.height > 0 &&
            std::find(sizes.begin(), sizes.end(), size) == sizes.end())
            sizes.push_back(size);
    }
    return sizes;
}

CameraDialogs::CameraDialogs(QWidget* parent, Hooks hooks)
    : m_parent(parent), m_hooks(std::move(hooks)) {
    // The callback is a plain function without captures, so the object travels as `context`. The
    // table holds this object's address and must not stay registered after the object is gone.
    m_table.context = this;
    m_table.show = [](void* context, std::int32_t request) {
        static_cast<CameraDialogs*>(context)->show(request);
    };
    Lumexo_Dialogs_Set(&m_table);
}

CameraDialogs::~CameraDialogs() {
    Lumexo_Dialogs_Set(nullptr);
}

// The connected camera and the saved setting can differ, because choose_source() changes the
// setting while the old camera keeps running. m_connected therefore comes first.
std::string CameraDialogs::connected_setting() const {
    if (m_connected) return *m_connected;
    return m_hooks.settings ? m_hooks.settings().video_device : std::string();
}

// The numbers are the engine's request codes; one that is not listed opens nothing. Request 4 is
// passed to the compression hook instead of a dialog of this class.
void CameraDialogs::show(int request) {
    switch (request) {
    case 3:
        choose_source();
        break;
    case 4:
        if (m_hooks.compression) m_hooks.compression();
        break;
    case 5:
        tell_display();
        break;
    case 6:
        choose_format();
        break;
    default:
        break;
    }
}

// The camera for the next connect: the one connected now keeps running.
void CameraDialogs::choose_source() {
    const std::string current = m_hooks.settings ? m_hooks.settings().video_device : std::string();
    const std::vector<CameraSource> sources = camera_sources(platform::v4l2_devices(), current);

    QDialog dialog(m_parent);
    dialog.setObjectName("SOURCE");
    dialog.setWindowTitle("ソース切替");
    auto* layout = new QVBoxLayout(&dialog);
    auto* note =
        new QLabel("使うカメラを選んでください。\n次に「ｶﾒﾗ接続」したときから使われます。");
    layout->addWidget(note);
    auto* list = new QComboBox;
    list->setObjectName("sources");
    // Items go in in the order of `sources`, so a list index is also an index into `sources`. The
    // preselection and the button's handler both depend on that.
    for (const CameraSource& s : sources)
        list->addItem(s.name);
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (sources[i].setting == current) list->setCurrentIndex(static_cast<int>(i));
    layout->addWidget(list);
    QPushButton* take = add_buttons(&dialog, layout);
    // The handler captures locals by reference. That holds because exec() does not return until
    // the dialog has closed, so they outlive every click.
    QObject::connect(take, &QPushButton::clicked, &dialog, [&] {
        const int i = list->currentIndex();
        if (i < 0 || static_cast<std::size_t>(i) >= sources.size()) return;
        const std::string chosen = sources[static_cast<std::size_t>(i)].setting;
        if (m_hooks.change_settings)
            m_hooks.change_settings([&](phone::Settings& s) { s.video_device = chosen; });
        dialog.accept();
    });
    dialog.exec();
}

// The connected camera's picture size and pixel format; the engine takes
// them while it is not streaming (the core opens this dialog only then).
void CameraDialogs::choose_format() {
    // A return of 1 means `now` was filled in. Otherwise it stays zeroed, and the dialog starts at
    // the first size with RGB.
    Video_Bitmap_Header now{};
    const bool known = Lumexo_Cap_Format_Get(&now) == 1;
    // The camera is asked again for its sizes; one that cannot be opened a
    // second time still offers the sizes the phone sends.
    std::string why;
    std::vector<platform::CameraFormat> formats;
    // `camera` exists only within this if statement, so its handle is gone before the dialog opens
    // and the user chooses.
    if (auto camera = platform::open_camera(connected_setting(), &why)) formats = camera->formats();
    // Adds the size in use so that the lookup below finds it; offered_sizes() reads only the width
    // and height of this entry. With 640x480 in use and no formats reported, the list is 160x120,
    // 320x240, 640x480 and index 2 is selected.
    if (known) formats.push_back({now.width, now.height, platform::PixelFormat::rgb24, 15});
    const std::vector<std::pair<int, int>> sizes = offered_sizes(formats);

    QDialog dialog(m_parent);
    dialog.setObjectName("FORMAT");
    dialog.setWindowTitle("映像形式");
    auto* layout = new QVBoxLayout(&dialog);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("画像サイズ"), 0, 0);
    auto* size_list = new QComboBox;
    size_list->setObjectName("sizes");
    for (const auto& [w, h] : sizes)
        size_list->addItem(size_text(w, h));
    grid->addWidget(size_list, 0, 1, 1, 2);
    grid->addWidget(new QLabel("画素形式"), 1, 0);
    auto* rgb = new QRadioButton("RGB");
    auto* i420 = new QRadioButton("I420");
    rgb->setObjectName("rgb");
    i420->setObjectName("i420");
    auto* pixels = new QButtonGroup(&dialog);
    pixels->addButton(rgb);
    pixels->addButton(i420);
    grid->addWidget(rgb, 1, 1);
    grid->addWidget(i420, 1, 2);
    layout->addLayout(grid);
    auto* trouble = new QLabel;
    trouble->setObjectName("trouble");
    QPalette warning = trouble->palette();
    warning.setColor(QPalette::WindowText, red);
    trouble->setPalette(warning);
    trouble->hide();
    layout->addWidget(trouble);

    size_list->setCurrentIndex(0);
    rgb->setChecked(true);
    if (known) {
        const auto at = std::find(sizes.begin(), sizes.end(), std::pair{now.width, now.height});
        size_list->setCurrentIndex(static_cast<int>(at - sizes.begin()));
        // Zero compression stands for RGB, matching what the handler below writes; other values
        // select I420.
        if (now.compression != 0) i420->setChecked(true);
    }

    QPushButton* take = add_buttons(&dialog, layout);
    QObject::connect(take, &QPushButton::clicked, &dialog, [&] {
        const int i = size_list->currentIndex();
        if (i < 0 || static_cast<std::size_t>(i) >= sizes.size()) return;
        Video_Bitmap_Header h{};
        h.size = 40;
        h.width = sizes[static_cast<std::size_t>(i)].first;
        h.height = sizes[static_cast<std::size_t>(i)].second;
        h.planes = 1;
        if (i420->isChecked()) {
            // I420 keeps 8 bits of brightness per pixel and two colour planes at a quarter of the
            // size: 8 + 2 + 2 = 12. A 320x240 picture takes 115200 bytes, against 230400 at 24
            // bits.
            h.bit_count = 12;
            h.compression = VIDEO_FOURCC('I', '4', '2', '0');
        } else {
            // compression keeps the zero from h{}, which marks the picture as RGB.
            h.bit_count = 24;
        }
        // The engine decides whether the format is possible. On a refusal the dialog stays open
        // with the message, so another size or pixel format can be tried.
        if (Lumexo_Cap_Format_Set(&h) == 1)
            dialog.accept();
        else {
            trouble->setText("カメラがこの形式に対応していません。");
            trouble->show();
        }
    });
    dialog.exec();
}

void CameraDialogs::tell_display() {
    QMessageBox::information(m_parent, "表示画面", "表示画面に設定する項目はありません。");
}

} // namespace phone_window
