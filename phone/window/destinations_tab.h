// The destinations page ("接続先設定"): the address, port and name fields,
// the ten rows of the destination table, and "追加", "修正", "削除", "保存".
// The selected row is the telephone tab's destination: every change here
// refills that tab's line list (1055) and its address and port, and a pick
// in that list moves the selected row here. Controls carry their ids as
// objectName ("id1230"). Runs on the window thread.
#pragma once

#include "phone/core/destination_table.h"
#include "phone/core/phone.h"

#include <QPointer>
#include <QWidget>

#include <array>

class QComboBox;
class QLabel;
class QLineEdit;

namespace phone_window {

class DestinationsTab final : public QWidget {
    Q_OBJECT
  public:
    // `telephone_lines` is the telephone tab's line list; the page keeps it
    // in step with the table.
    DestinationsTab(phone::Phone& phone, const phone::Settings& settings,
                    QComboBox* telephone_lines, QWidget* parent = nullptr);

    // The telephone tab's list chose `index`: only the selected row moves;
    // the input fields keep what they hold.
    void select_destination(int index);
    const phone::DestinationTable& table() const { return m_table; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Row {
        std::array<QLabel*, 4> labels{}; // number, address, port, name
    };
    void build();
    void add();
    void modify();
    void remove();
    void save();
    void click_row(int row);
    bool read_inputs(phone::Destination* entry);
    void fill_inputs();
    void show_row(int row);
    void paint_row(int row, bool selected);
    void move_selection(int from, int to);
    void refresh_telephone();

    phone::Phone& m_phone;
    phone::DestinationTable m_table;
    QPointer<QComboBox> m_lines;
    QLineEdit* m_address = nullptr; // 1230
    QLineEdit* m_port = nullptr;    // 1061
    QLineEdit* m_name = nullptr;    // 1408
    std::array<Row, phone::max_destinations> m_rows{};
};

} // namespace phone_window
