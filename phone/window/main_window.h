// The phone's main window "ZELKO電話（Ogg音声版）　Ver 2.0": nine pages in a
// tab control, ten status lamps along the bottom, the menu, and the close
// that ends a call before the window goes.
#pragma once

#include "phone/core/phone.h"
#include "phone/window/qt_view.h"

#include <QMainWindow>

#include <memory>

class QTabWidget;

namespace phone_window {

class AudioEditTab;
class CameraDialogs;
class DesktopNotifier;
class TelephoneTab;
class VideoTab;

class MainWindow final : public QMainWindow {
    Q_OBJECT
  public:
    MainWindow(phone::Phone& phone, QtView& view, const phone::Settings& settings);
    ~MainWindow() override;
    QTabWidget* tabs() const { return m_tabs; }
    // The audio editing tab, whose play and mix hooks open the Ogg tools.
    AudioEditTab* audio_edit_page() const { return m_audio_edit; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void tab_clicked(int index);
    void switch_page(int index);
    void ask_to_quit();
    void place_as_kept(const phone::Settings& settings);
    void notify(QtView::Notice notice, const QString& text);
    void show_help();

    phone::Phone& m_phone;
    QtView& m_view;
    std::unique_ptr<DesktopNotifier> m_notifier;
    std::unique_ptr<CameraDialogs> m_camera_dialogs;
    QTabWidget* m_tabs = nullptr;
    TelephoneTab* m_telephone = nullptr;
    VideoTab* m_video = nullptr;
    AudioEditTab* m_audio_edit = nullptr;
    int m_shown = 0; // the page on show
    bool m_closed = false;
};

// The captions of the nine pages, in their order.
inline constexpr const char* page_captions[] = {"TEL 接続", "テレビ電話", "メール画面",
                                                "音声編集", "回線設定", "接続先設定",
                                                "接続IP",   "回線情報　", "ログ情報"};

} // namespace phone_window
