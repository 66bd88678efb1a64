// The audio editing tab ("音声編集"): the recording switches, sizes and
// paths of both directions with their file choosers, the echo and repeat
// effects of the played and the captured sound, the file-type indicators,
// and the launchers of the Ogg mixer and player. Every control carries its
// id as objectName ("id1231"). Clicks and edits become the core's commands
// (Page::audio_edit); the core answers through the view. The file choosers
// and "保存"'s question are the window's own.
#pragma once

#include "phone/core/audio_edit_tab.h"
#include "phone/core/commands.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>

class QLineEdit;

namespace phone_window {

// How a file chooser starts, from the text of its edit.
struct FileChooserStart {
    bool save = false;
    QString directory; // the folder shown first
    QString file;      // the name proposed (save) or empty (open)
};
// `empty_name` is what a save dialog proposes for an empty edit.
FileChooserStart file_chooser_start(bool save, const QString& text, const QString& empty_name);
// The filters the choosers offer, the first selected.
QStringList file_chooser_filters();

class AudioEditTab final : public QWidget {
    Q_OBJECT
  public:
    using Runner = std::function<void(const phone::Command&)>;
    struct Hooks {
        Runner run;
        // Writes zelko.ini from the settings in memory; false when it cannot.
        std::function<bool()> write_settings;
    };
    explicit AudioEditTab(Hooks hooks, QWidget* parent = nullptr);

    // The tools the launchers open (the main window sets them): the player
    // with its file, the mixer with its files and mode (0 mix, 1 copy).
    // Each must call player_finished() or mixer_finished(mode) on the GUI
    // thread when its dialog closes. Unset, a launch ends at once.
    std::function<void(const std::string& file)> play;
    std::function<void(const std::string& input, const std::string& second,
                       const std::string& output, int mode)>
        mix;

    // The core's launcher: opens the tool it names.
    void launch(const phone::ToolLaunch& launch);
    // The tool's dialog closed: its lamp turns green again.
    void player_finished();
    void mixer_finished(int mode);

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void build();
    QWidget* build_recording();
    QWidget* build_effect(phone::EffectSide side);
    QWidget* build_mixer();
    QWidget* build_player();
    void command(int id, int flag = 0, const std::string& text = {});
    void bar_action(int bar, int action);
    void choose_file(int edit, bool save, const QString& empty_name);
    void save();
    QLineEdit* edit(int id) const;

    Hooks m_hooks;
    bool m_positioning = false; // a bar is put back where it was
};

} // namespace phone_window
