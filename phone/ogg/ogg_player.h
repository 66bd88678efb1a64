// The Ogg player "OGG　ＰＬＡＹＥＲ": one Ogg Vorbis file played on the sound
// output, its envelope drawn block by block, with pause and abort. The
// engine knows its dialog only through PlayerView, so the window's dialog,
// zelko-ogg and the tests each supply their own.
//
// Threads: the dialog's operations (open_dialog, check, the presses, scroll,
// close_dialog) come from the dialog's thread; play_job() runs on the tool
// worker thread, which request_job() wakes. The player state flags are
// atomics: the dialog writes stop requested and paused, the job playing.
// Locks: m_lock guards the file name, the device setting and the job
// request; m_view_lock guards the attached view and is held while the view
// is called or its envelope drawn, so that once close_dialog() returns the
// job never reaches the dialog again. Each is taken alone.
#pragma once

#include "phone/ogg/ogg_reader.h"
#include "phone/ogg/player_output.h"

#include "audio/sonorel_audio.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace phone::ogg {

namespace player_control {
inline constexpr int directory = 1001; // edit after "ファイル名"
inline constexpr int name = 1002;      // the name without its directory
inline constexpr int start = 1407;     // "開始"
inline constexpr int pause = 1006;     // "停止", "開始" while paused
inline constexpr int stop = 1005;      // "中止"
inline constexpr int close = 1406;     // "終了"
inline constexpr int status = 1252;
inline constexpr int info = 1253;
inline constexpr int envelope = 1254;
inline constexpr int progress = 1255;
inline constexpr int level = 1052; // vertical scroll bar
inline constexpr int scale = 1165; // horizontal scroll bar "Wave Scale"
} // namespace player_control

namespace player_text {
inline constexpr const char* title = "OGG　ＰＬＡＹＥＲ　Ver 1.0";
inline constexpr const char* no_name = "ＯＧＧファイル名が未入力です";
inline constexpr const char* no_file = "OGG ファイルが有りません";
inline constexpr const char* not_vorbis = "OGG ファイルでは有りません";
inline constexpr const char* playing = "ＯＧＧファイル再生中です";
inline constexpr const char* no_memory = "メモリの確保に失敗";
inline constexpr const char* no_device = "デバイスをオープンできない";
inline constexpr const char* no_semaphore = "セマフォの作成に失敗";
inline constexpr const char* stopped = "ＯＧＧファイル再生中止";
inline constexpr const char* finished = "ＯＧＧファイル再生終了";
inline constexpr const char* pause_caption = "停止";
inline constexpr const char* resume_caption = "開始";
} // namespace player_text

// What the engine shows. Called from the dialog's thread and from the job's;
// an implementation takes each call to its own thread if it must, and never
// waits there for the engine, nor calls it back.
class PlayerView {
  public:
    virtual ~PlayerView() = default;
    virtual void set_text(int control, const std::string& text) = 0;
    virtual void set_enabled(int control, bool enabled) = 0;
    virtual void set_scroll(int control, int value) = 0;
    // The bar over `percent` of the area; 0 leaves it white.
    virtual void show_progress(int percent) = 0;
    // The envelope's surface, drawn from the job's thread while the view is
    // attached; null for none.
    virtual Audio_Canvas* envelope() = 0;
};

enum class ScrollStep { line_up, line_down, page_up, page_down, thumb };

// How the last play job's decoding ended, for a caller that reports more
// than the status line says.
struct PlayOutcome {
    bool decoded = false; // the decoder ran
    OggVorbisReader::End end = OggVorbisReader::End::broken;
    std::uint64_t holes = 0; // damaged or missing data skipped
};

class OggPlayer {
  public:
    static constexpr int default_level = 5;
    static constexpr int default_scale = 1;

    OggPlayer() = default;
    // The owner makes sure the job has ended (close_dialog, then the tool
    // thread's end) before the player goes.
    ~OggPlayer() = default;
    OggPlayer(const OggPlayer&) = delete;
    OggPlayer& operator=(const OggPlayer&) = delete;

    // An empty name keeps the one set before; a name without a directory
    // ("/") is taken from the system's temporary directory.
    void set_file(const std::string& name);
    std::string file() const;
    // The sound output as the SOUNDDEV setting names it ("" the system's
    // default); read at each start of playing.
    void set_device(const std::string& setting);
    std::string device() const;
    // What "開始" does to have play_job() run on the tool thread.
    void set_job_request(std::function<void()> request);
    // For tests: the next outputs fail as if memory or the semaphore could
    // not be had.
    void set_output_faults(const OutputFaults& faults);

    // Dialog side. open_dialog() attaches the view and returns whether the
    // dialog should post itself the check (a file name is set).
    bool open_dialog(PlayerView* view);
    // Reads the headers; true when the file can be played.
    bool check();
    void press_start();
    void press_pause();
    void press_stop();
    void scroll(int control, ScrollStep step, int position = 0);
    // "終了" or the window closing: a playing job is stopped as by "中止",
    // and the view is let go.
    void close_dialog();

    // Tool thread.
    void play_job();

    bool dialog_open() const { return m_dialog_open.load(); }
    bool playing() const { return m_playing.load(); }
    bool stop_requested() const { return m_stop.load(); }
    bool paused() const { return m_paused.load(); }
    bool job_running() const { return m_job_running.load(); }
    int level() const { return m_level.load(); }
    int scale() const { return m_scale.load(); }
    // Why the last output did not open, as the device said.
    std::string device_error() const;
    PlayOutcome last_outcome() const;

  private:
    template <typename F> void with_view(F&& f) {
        std::lock_guard guard(m_view_lock);
        if (m_view) f(*m_view);
    }
    void text(int control, const std::string& t);
    void enable(int control, bool on);
    void progress(int percent);
    void play_file(const std::string& path, const std::string& setting);
    // The job's last step, whatever happened before.
    void job_done();

    mutable std::mutex m_lock;
    std::string m_file;              // guarded by m_lock
    std::string m_device;            // guarded by m_lock
    std::function<void()> m_request; // guarded by m_lock
    OutputFaults m_faults;           // guarded by m_lock
    std::string m_device_error;      // guarded by m_lock
    PlayOutcome m_outcome;           // guarded by m_lock

    std::mutex m_view_lock;
    PlayerView* m_view = nullptr; // guarded by m_view_lock

    std::atomic<bool> m_dialog_open{false};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_job_running{false};
    std::atomic<int> m_level{default_level};
    std::atomic<int> m_scale{default_scale};
    int m_channels = 0; // job thread only

    PlayerOutput m_output;
};

} // namespace phone::ogg
