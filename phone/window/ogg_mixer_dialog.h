// The Ogg file mixer's dialog "OGGファイル合成　Ver 1.0": the three files'
// folders and names, the inputs' formats, the output format buttons, the
// progress and status, "開始", "中止" and "終了". The engine decides; the
// dialog shows what it is told and passes the clicks on. The job runs on the
// tool worker thread, and what it shows reaches the dialog as queued calls.
#pragma once

#include "phone/core/job_thread.h"
#include "phone/ogg/ogg_mixer.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QButtonGroup;

namespace phone_window {

// The tool worker thread's job index for the mixer.
inline constexpr std::size_t mixer_job_index = 1;

// The one mixer of the program: it keeps the names set last.
phone::ogg::OggMixer& shared_ogg_mixer();

class OggMixerDialog final : public QDialog {
    Q_OBJECT
  public:
    // Shows `mixer`'s job and posts its check to itself.
    explicit OggMixerDialog(phone::ogg::OggMixer& mixer, QWidget* parent = nullptr);
    // A job still running (the program closing) is cancelled and waited for:
    // it shows through this dialog.
    ~OggMixerDialog() override;

    // Closing is refused while the job runs, as "終了" is disabled then.
    void reject() override;

    // GUI thread: what the engine's view calls become.
    void show_text(int id, const QString& text);
    void show_checked(int id, bool on);
    void show_enabled(int id, bool on);
    void show_progress(int percent);

  private:
    class View;
    QWidget* control(int id) const;

    phone::ogg::OggMixer& m_mixer;
    std::unique_ptr<View> m_view;
    QButtonGroup* m_channels = nullptr;
    QButtonGroup* m_rates = nullptr;
};

// Opens the dialog window-modal over `parent` and returns at once. Names
// follow the mixer's rules (empty keeps the last); mode 0 mixes, 1 copies.
// `finished` is called on the GUI thread when the dialog has closed.
void open_ogg_mixer(QWidget* parent, phone::JobThread& tools, const std::string& input1,
                    const std::string& input2, const std::string& output, int mode,
                    std::function<void()> finished);

} // namespace phone_window
