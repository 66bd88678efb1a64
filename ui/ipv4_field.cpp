#include "ui/ipv4_field.h"

#include <QValidator>

namespace ui {

namespace {

constexpr int parts = 4;
constexpr int part_digits = 3;

// Intermediate while parts are missing, so that an address can be typed
// from left to right; only the part being typed may still be empty, and
// nothing past four parts or 255 stands in the field.
class Ipv4Validator final : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        const QStringList split = input.split(QLatin1Char('.'));
        if (split.size() > parts) return Invalid;
        bool whole = split.size() == parts;
        for (qsizetype i = 0; i < split.size(); ++i) {
            const QString& part = split[i];
            if (part.size() > part_digits || (part.isEmpty() && i + 1 < split.size()))
                return Invalid;
            // Only ASCII digits: QChar::isDigit would let other scripts' in.
            for (QChar c : part)
                if (c < QLatin1Char('0') || c > QLatin1Char('9')) return Invalid;
            if (part.isEmpty())
                whole = false;
            else if (part.toInt() > 255)
                return Invalid;
        }
        return whole ? Acceptable : Intermediate;
    }
};

} // namespace

Ipv4Field::Ipv4Field(QWidget* parent) : QLineEdit(parent) {
    setValidator(new Ipv4Validator(this));
    setMaxLength(parts * part_digits + parts - 1);
}

std::optional<std::array<std::uint8_t, 4>> Ipv4Field::address() const {
    if (!hasAcceptableInput()) return std::nullopt;
    const QStringList split = text().split(QLatin1Char('.'));
    std::array<std::uint8_t, 4> a{};
    for (int i = 0; i < parts; ++i)
        a[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(split[i].toInt());
    return a;
}

} // namespace ui
