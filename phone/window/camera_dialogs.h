// The camera driver's dialogs, as the video engine asks for them through
// Lumexo_Def_Rtn: 3 the source (which camera the VIDEODEV setting names),
// 4 the send compression, 5 the display, 6 the format (the picture size and
// pixel format of the connected camera). Each is modal and returns once it
// was closed: the engine calls show() on the GUI thread, from the core's
// command handler, and classifies the camera format again afterwards.
#pragma once

#include "phone/core/settings.h"
#include "platform/camera.h"
#include "video/lumexo.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace phone_window {

// One camera the source dialog offers: the VIDEODEV text and its name.
struct CameraSource {
    std::string setting;
    QString name;
};
// The cameras to choose from: the V4L2 devices present, the test pattern in
// both picture sizes, and `current` first when it is none of those.
std::vector<CameraSource> camera_sources(const std::vector<std::string>& v4l2_devices,
                                         const std::string& current);

// The picture sizes the format dialog offers: 160 x 120 and 320 x 240 first
// (the sizes the phone sends), then the camera's other sizes, each once.
std::vector<std::pair<int, int>> offered_sizes(const std::vector<platform::CameraFormat>& formats);

class CameraDialogs {
  public:
    struct Hooks {
        std::function<phone::Settings()> settings;
        std::function<void(const std::function<void(phone::Settings&)>&)> change_settings;
        // Request 4: the send compression dialog, shown modally.
        std::function<void()> compression;
    };
    // Installs itself in the engine (Lumexo_Dialogs_Set); the dialogs are
    // children of `parent`.
    CameraDialogs(QWidget* parent, Hooks hooks);
    // Takes itself out of the engine again.
    ~CameraDialogs();
    CameraDialogs(const CameraDialogs&) = delete;
    CameraDialogs& operator=(const CameraDialogs&) = delete;

    // The VIDEODEV text the camera is being connected with: the format
    // dialog lists that camera's sizes, even after the source dialog chose
    // another one for the next connect.
    void connecting(std::string setting) { m_connected = std::move(setting); }
    // The VIDEODEV text the format dialog opens: the one of the last
    // connect, or the setting when none was seen.
    std::string connected_setting() const;

    void show(int request);

  private:
    void choose_source();
    void choose_format();
    void tell_display();

    QWidget* m_parent;
    Hooks m_hooks;
    std::optional<std::string> m_connected;
    Lumexo_Dialogs m_table{};
};

} // namespace phone_window
