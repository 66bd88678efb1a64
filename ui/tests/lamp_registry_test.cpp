// The lamp registry's limit: 1000 takeovers in the life of a process, and an
// entry given back is never used again.
#include "ui/lamp_button.h"

#include <QLabel>

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

const QColor green(0, 160, 0);
const QColor black(0, 0, 0);
const QColor cyan(0, 200, 200);

void set_lamp(QWidget* w) {
    ui::MyBottin_Set(w, green, black, green, cyan, black, cyan);
}

std::unique_ptr<QLabel> numbered_label(int n) {
    auto label = std::make_unique<QLabel>("L");
    label->setObjectName(QString("id%1").arg(n));
    return label;
}

TEST(LampRegistry, TakesOverAThousandWidgetsAndNoMore) {
    std::vector<std::unique_ptr<QLabel>> labels;
    for (int n = 0; n < 1000; ++n) {
        labels.push_back(numbered_label(n));
        set_lamp(labels.back().get());
    }
    EXPECT_EQ(ui::MyBottin_Chng(labels.front().get(), green, black, green), 1);
    EXPECT_EQ(ui::MyBottin_Chng(labels.back().get(), green, black, green), 1);

    const auto late = numbered_label(1000);
    set_lamp(late.get());
    EXPECT_EQ(ui::MyBottin_Chng(late.get(), green, black, green), 0);
    EXPECT_EQ(late->focusPolicy(), Qt::NoFocus) << "left as it was";

    // A freed entry is not used again, nor are all of them after End.
    EXPECT_EQ(ui::MyBottin_Del(labels.front().get()), 1);
    set_lamp(late.get());
    EXPECT_EQ(ui::MyBottin_Chng(late.get(), green, black, green), 0);
    ui::MyBottin_End();
    set_lamp(labels.back().get());
    EXPECT_EQ(ui::MyBottin_Chng(labels.back().get(), green, black, green), 0);
}

} // namespace
