// An IPv4 address input: four decimal parts of 0..255 separated by dots, and
// nothing else. Keys that would make anything else are dropped as they are
// typed; the text counts as an address only once all four parts are there.
#pragma once

#include <QLineEdit>

#include <array>
#include <cstdint>
#include <optional>

namespace ui {

class Ipv4Field final : public QLineEdit {
  public:
    explicit Ipv4Field(QWidget* parent = nullptr);
    // The four numbers, or nothing while the text is not a whole address.
    std::optional<std::array<std::uint8_t, 4>> address() const;
};

} // namespace ui
