// The colours of the phone's lamps: what each lamp meaning looks like, and
// the main window's lamps with their lit colours.
#pragma once

#include "phone/core/view.h"

#include <QColor>

namespace phone_window {

struct LampLook {
    QColor background;
    QColor text;
};

inline const QColor black{0, 0, 0}, white{255, 255, 255}, grey{128, 128, 128}, cyan{0, 255, 255},
    green{0, 255, 0}, yellow{255, 255, 0}, red{200, 0, 0}, teal{0, 128, 128};
// The classic desktop's inactive window border: captions not in use.
inline const QColor inactive_border{180, 180, 180};

inline LampLook look_of(phone::Lamp lamp) {
    switch (lamp) {
    case phone::Lamp::unlit: return {grey, white};
    case phone::Lamp::available: return {cyan, black};
    case phone::Lamp::active: return {green, black};
    case phone::Lamp::pending: return {yellow, black};
    case phone::Lamp::refused: return {red, white};
    case phone::Lamp::inactive: return {inactive_border, white};
    }
    return {grey, white};
}

// A blinking lamp's other phase.
inline const LampLook blink_dark{black, white};

struct MainLamp {
    int control;
    const char* caption;
    LampLook lit;
};

// The status lamps along the bottom of the main window, in their order.
inline const MainLamp main_lamps[] = {
    {1110, "接続待", {yellow, black}},   {1111, "接続", {green, black}},
    {1112, "切断", {red, white}},        {1113, "音声送信中", {yellow, black}},
    {1149, "映像送信中", {yellow, black}}, {1145, "MAIL", {red, white}},
    {1146, "CHAT", {yellow, black}},     {1210, "接続ﾓｰﾄﾞ", {green, black}},
    {1211, "受信ﾓｰﾄﾞ", {green, black}},   {1130, "呼出", {red, white}},
};

} // namespace phone_window
