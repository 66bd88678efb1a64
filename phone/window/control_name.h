// Every control of the phone's pages carries its id as objectName ("id1057"),
// by which the view and the tests find it.
#pragma once

#include <QString>

namespace phone_window {

template <typename W> W* named(W* widget, int id) {
    widget->setObjectName(QStringLiteral("id%1").arg(id));
    return widget;
}

} // namespace phone_window
