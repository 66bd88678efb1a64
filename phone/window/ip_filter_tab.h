// The allow and deny lists' page ("接続IP"): who may call this phone. It
// edits the phone's working copy of both lists and the mode; "保存" asks,
// then makes them the lists that callers are checked against and writes
// them to zelko.ini. Every control carries its id as objectName ("id1232").
// The page runs on the window thread; a hit that the called side counts
// reaches its row's count label through the view.
#pragma once

#include "phone/core/phone.h"

#include <QWidget>

#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace ui {
class Ipv4Field;
}

namespace phone_window {

// The control ids of one list: the address input, its two buttons, and the
// first id of each column of rows (the deny list's last check box is apart).
struct FilterListIds {
    int input, add, remove;
    int number, address, count, enabled;
    int rows;
    int last_enabled; // the last row's check box
    int enabled_id(int row) const { return row == rows - 1 ? last_enabled : enabled + row; }
};
inline constexpr FilterListIds allow_ids{1232, 1414, 1415, 1281, 1261, 1271, 1233, 10, 1242};
inline constexpr FilterListIds deny_ids{1230, 1002, 1003, 1321, 1291, 1306, 1216, 15, 1231};
inline constexpr int allow_all_mode = 1011; // "全て許可": mode 1, the deny list
inline constexpr int chosen_mode = 1012;    // "選択": mode 0, the allow list
inline constexpr int save_button = 1104;

class IpFilterTab final : public QWidget {
    Q_OBJECT
  public:
    explicit IpFilterTab(phone::Phone& phone, QWidget* parent = nullptr);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Row {
        QLabel* number = nullptr;
        QLabel* address = nullptr;
        QLabel* count = nullptr;
        QCheckBox* enabled = nullptr;
    };
    struct List {
        bool allow = true;
        ui::Ipv4Field* input = nullptr;
        QPushButton* add = nullptr;
        QPushButton* remove = nullptr;
        std::vector<Row> rows;
        int selected = -1; // the row drawn cyan, -1 for none
    };

    QWidget* build_list(List& list, const FilterListIds& ids, const QString& title);
    void show_record(const phone::FilterRecord& record);
    void show_entry(const Row& row, const phone::FilterEntry& entry);
    void show_mode(std::int32_t mode);
    void choose_mode(std::int32_t mode);
    void select(List& list, int row);
    void register_address(List& list);
    void remove_selected(List& list);
    void save();

    phone::Phone& m_phone;
    List m_allow, m_deny;
    QRadioButton* m_allow_all = nullptr;
    QRadioButton* m_chosen = nullptr;
};

} // namespace phone_window
