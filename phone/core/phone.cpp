// Start-up, shutdown, the status writers and the window thread's commands.
#include "phone/core/phone.h"

#include "audio/sonorel_audio.h"
#include "phone/core/line_settings.h"
#include "phone/core/phone_log.h"
#include "platform/pipe.h"

#include <filesystem>

#include <unistd.h>

namespace phone {

namespace {
constexpr int calling_pipe_size = 256;
constexpr int called_pipe_size = 4096;
constexpr platform::Millis service_thread_grace{2000};
constexpr const char* unreadable_settings =
    "設定ファイル zelko.ini を読み込めません。既定の設定で動作し、ファイルはそのままにします。";
} // namespace

// The view and the dispatcher are kept as references and must outlive the phone. m_settings_path
// is built from m_directory, so m_directory has to stay declared before it. The tabs get the
// settings as copies and change them through change_settings(), so neither needs to know the
// settings lock.
Phone::Phone(View& view, Dispatcher& dispatcher, std::string directory)
    : m_view(view), m_dispatcher(dispatcher), m_directory(std::move(directory)),
      m_settings_path(m_directory + "/zelko.ini"),
      m_timer([this](int command) { on_timer_expiry(command); }),
      m_main_thread({nullptr,
                     [this] {
                         if (m_state.receiver_ready.load()) show_receive_statistics(m_view);
                     }}),
      m_message_thread({[this] { show_send_statistics(m_view, true); },
                        [this] { show_send_statistics(m_view); }}),
      m_video(view, dispatcher,
              {[this] { return settings(); },
               [this](const std::function<void(Settings&)>& change) { change_settings(change); }}),
      m_audio_edit(view, dispatcher,
                   {[this] { return settings(); },
                    [this](const std::function<void(Settings&)>& change) { change_settings(change); },
                    [this] { return m_state.requested(); },
                    [this] { return !m_state.listening.load() && !m_state.call_up.load(); },
                    sonorel_effect_setters()}) {}

// shut_down() returns at once for a phone that was not started or is already shut down, so an
// explicit call before this one does no harm.
Phone::~Phone() {
    shut_down();
}

// A failed socket layer or pipe is noted in ok but does not break off the sequence: the remaining
// parts still start, and shut_down() can take the same steps back whether this returned true or
// false.
bool Phone::start() {
    // Test and claim are one atomic step, so of two starts at the same time only one goes on.
    if (m_started.exchange(true)) return false;
    // The event is manual-reset and stays signalled after a close; without the reset it would
    // still announce that close to the rings and bells of this start.
    m_quitting.reset();
    Wave_Log_Open("waveout.log", 2000, 2);
    log_text("[WinMain] TOLMARI.EXE 開始");

    // A missing file is written at once with the defaults; one that is there
    // but cannot be read is left alone, so nothing of it is lost.
    Settings settings;
    if (!read_settings(m_settings_path, settings)) {
        std::error_code error;
        // read_settings() gives the same false for a missing and an unreadable file, so the file's
        // presence decides between telling the user and writing the defaults.
        if (std::filesystem::exists(m_settings_path, error)) {
            log_text("[WinMain] zelko.ini ★★★ ERROR: not readable, the defaults are used");
            if (m_settings_trouble) m_settings_trouble(unreadable_settings);
        } else {
            write_or_tell(settings);
        }
    }
    Com_Log_Switch(settings.log_switch, settings.log_level);
    // A refused device is only logged and does not make start() fail.
    if (!Com_Sound_Device(settings.sound_device.c_str()))
        log_text("[WinMain] Com_Sound_Device () ★★★ ERROR: the system's default devices are used");
    // The filter and m_settings are filled before the readers start below, so no frame is handled
    // with settings that have not been loaded.
    m_filter.load(settings);
    {
        std::lock_guard guard(m_settings_lock);
        m_settings = settings;
    }

    log_text("[WinMain] Com_Wsock1_Start () CALL");
    bool ok = Com_Wsock1_Start() != 0;
    // Kept apart from ok, which a failed pipe also clears: shut_down() must call Com_Wsock1_End()
    // exactly when this start succeeded.
    m_socket_layer.store(ok);
    if (!ok) log_text("[WinMain] Com_Wsock1_Start () ERROR --> STOP");

    Com_Pipe_Record record{-1, -1, calling_pipe_size};
    if (Com_Pipe_Create(&record)) {
        m_calling_pipe.read_end = record.read_end;
        m_calling_pipe.write_end = record.write_end;
    } else {
        log_text("[WinMain] Com_Pipe_Create () ERROR --> STOP");
        ok = false;
    }

    log_text("[WinMain] Main_Thread 起動開始");
    m_main_thread.begin();
    log_text("[WinMain] Dialog_Thread 起動開始");
    m_dialog_thread.begin();
    m_tool_thread.begin();
    start_reader(m_calling_pipe, "[WinMain] Pipe_Thread 起動開始", platform::Priority::lowest,
                 &Phone::calling_reader);
    log_text("[WinMain] Timer_Thread 起動開始");
    m_timer.begin();
    if (!start_called_side_readers()) ok = false;
    show_initial_tab();
    // Posted, so that the tabs open through run() on the window thread. The video tab's flag is 1
    // when the phone is in listening mode at this point.
    post(video_control::open_tab, m_state.mode.load() == Mode::listening ? 1 : 0, Page::video);
    post(audio_edit_control::open_tab, 0, Page::audio_edit);
    if (ok) log_text("[WinMain] Main_Proc Window  開始");
    return ok;
}

// A pipe that cannot be created keeps its ends at -1, and start_reader() then leaves its reader
// out; the other pipe and the statistics thread start all the same.
bool Phone::start_called_side_readers() {
    bool ok = true;
    for (NotificationPipe* pipe : {&m_called_pipe, &m_control_pipe}) {
        Com_Pipe_Record record{-1, -1, called_pipe_size};
        if (Com_Pipe_Create(&record)) {
            pipe->read_end = record.read_end;
            pipe->write_end = record.write_end;
        } else {
            log_text("[WAVEIN:WinMain] Com_Pipe_Create () ★★★ ERROR --> STOP");
            ok = false;
        }
    }
    log_text("[WAVEIN:WinMain] Message_Thread 起動開始");
    m_message_thread.begin(platform::Priority::lowest);
    start_reader(m_called_pipe, "[WAVEIN:WinMain] Srv_Pipe_Thread 起動開始",
                 platform::Priority::highest, &Phone::called_reader);
    start_reader(m_control_pipe, "[WAVEIN:WinMain] Cntl_Pipe_Thread 起動開始",
                 platform::Priority::highest, &Phone::control_reader);
    return ok;
}

// A reader counts as running from before its start returns, so that a stop
// right after the start still sends it "KILL" instead of waiting for it
// forever; it stops counting when its loop ends.
void Phone::start_reader(NotificationPipe& pipe, const char* text, platform::Priority priority,
                         void (Phone::*reader)()) {
    if (pipe.read_end < 0) return;
    log_text(text);
    pipe.running.store(true);
    pipe.reader.start(priority, [this, &pipe, reader](platform::Event& ready) {
        // Signalled before the loop, which returns only when the reader is finished; after it, the
        // signal would come too late for anyone waiting for the start.
        ready.signal();
        (this->*reader)();
        pipe.running.store(false);
    });
}

void Phone::begin_close() {
    m_quitting.signal();
    cancel_call_activities();
}

// The order follows who can still use what. The tabs close first, then the readers stop, then the
// activities the readers could start, then the timer and the other threads. The socket layer ends
// after the last of them, and the log closes at the very end so that each step's text falls before
// it.
void Phone::shut_down() {
    if (!m_started.exchange(false)) return;
    m_quitting.signal();
    log_text("[WinMain] Main_Proc Window  終了");
    m_video.close(); // when the window thread did not get to it
    m_audio_edit.close();
    stop_called_side_readers();
    stop_reader(m_calling_pipe, "[WAVEIN:WinMain] Cntl_Pipe_Thread  起動停止要求発行");
    // The readers are gone, so nothing starts another ring or bell.
    for (TimedActivity* activity : {&m_ring, &m_bell, &m_first_command})
        activity->stop();
    log_text("[WinMain] Timer_Thread ext_event発行");
    m_timer.end();
    log_text("[WinMain] Daialog_Thread ext_event発行");
    m_dialog_thread.end(service_thread_grace);
    m_tool_thread.end(service_thread_grace);
    log_text("[WinMain] Main_Thread ext_event発行");
    m_main_thread.end();
    if (m_socket_layer.exchange(false)) {
        log_text("[WinMain] Com_Wsock1_End () CALL");
        Com_Wsock1_End();
    }
    log_text("[WinMain] TOLMARI.EXE 終了");
    Wave_Log_Close();
}

// The reverse of start_called_side_readers(): the control reader, started last, stops first, and
// the send statistics end after both readers.
void Phone::stop_called_side_readers() {
    stop_reader(m_control_pipe, "[WAVEIN:WinMain] Cntl_Pipe_Thread  起動停止要求発行");
    stop_reader(m_called_pipe, "[WAVEIN:WinMain] Srv_Pipe_Thread  起動停止要求発行");
    log_text("[WAVEIN:WinMain] Message_Thread  起動停止要求発行");
    m_message_thread.end();
}

// A reader that still runs gets "KILL" and is waited for; one that ended on
// a read failure is only joined. Then both ends are closed.
void Phone::stop_reader(NotificationPipe& pipe, const char* text) {
    if (pipe.running.load() && pipe.write_end >= 0) {
        log_text(text);
        // "KILL" with the length "0008" is a complete header-only frame, so the reader waits for
        // no body. It queues behind the frames already in the pipe, which are read first.
        platform::pipe_write_all(pipe.write_end, "KILL0008", 8, nullptr);
    }
    pipe.reader.join();
    // Closed only after the join, so the reader does not lose its descriptor in the middle of a
    // read. The -1 keeps a second stop from closing a number that the process has since given to
    // another file.
    for (int* end : {&pipe.read_end, &pipe.write_end}) {
        if (*end >= 0) ::close(*end);
        *end = -1;
    }
}

// The copy can be out of date as soon as the lock is released. A change that depends on the
// current values belongs in change_settings(), not in a copy that is written back.
Settings Phone::settings() const {
    std::lock_guard guard(m_settings_lock);
    return m_settings;
}

// Memory takes the new settings even when the write fails; false means only that the file is
// behind. The inner block releases the lock before the display is refreshed, because the lock is
// not recursive and settings() takes it too.
bool Phone::save_settings(const Settings& settings) {
    bool written;
    {
        std::lock_guard guard(m_settings_lock);
        m_settings = settings;
        written = write_logged(m_settings);
    }
    show_own_format();
    return written;
}

void Phone::change_settings(const std::function<void(Settings&)>& change) {
    std::lock_guard guard(m_settings_lock);
    change(m_settings);
}

bool Phone::write_settings_file() {
    std::lock_guard guard(m_settings_lock);
    return write_logged(m_settings);
}

bool Phone::write_logged(const Settings& settings) {
    if (write_settings(m_settings_path, settings)) return true;
    log_text("[WinMain] zelko.ini ★★★ ERROR: not written");
    return false;
}

bool Phone::write_or_tell(const Settings& settings) {
    if (write_logged(settings)) return true;
    if (m_settings_trouble) m_settings_trouble(settings_not_written);
    return false;
}

// The lock is held from reading the file to rewriting it, so another save of this phone cannot
// fall in between and be undone. The trouble callback is called under this lock too and must not
// call settings() or anything else that takes it.
bool Phone::save_window_place(int x, int y, int width, int height) {
    std::lock_guard guard(m_settings_lock);
    m_settings.window_x = x, m_settings.window_y = y;
    m_settings.window_width = width, m_settings.window_height = height;
    Settings on_disk;
    // A file that cannot be read is not replaced by the window's place alone.
    if (!read_settings(m_settings_path, on_disk)) return false;
    on_disk.window_x = x, on_disk.window_y = y;
    on_disk.window_width = width, on_disk.window_height = height;
    return write_or_tell(on_disk);
}

std::int32_t Phone::filter_hits(IpFilter::List list, int index) const {
    // The size test and the read use this one copy, so an edit of the lists in between cannot
    // invalidate the index. A negative index or one past the end gives 0.
    FilterRecord record = m_filter.working();
    if (index < 0) return 0;
    auto at = static_cast<std::size_t>(index);
    if (list == IpFilter::List::allow && at < record.allow.size()) return record.allow[at].count;
    if (list == IpFilter::List::deny && at < record.deny.size()) return record.deny[at].count;
    return 0;
}

// The settings lock, then the filter's: the file holds what became active.
bool Phone::save_filter() {
    std::lock_guard guard(m_settings_lock);
    m_filter.activate(m_settings);
    return write_logged(m_settings);
}

// The status line gets the text as it is, the log view the entry that m_log.append() makes of it.
void Phone::show_send(const std::string& text) {
    m_view.set_text(Page::telephone, send_status_line, text);
    m_view.append_log(m_log.append(Direction::sent, text, platform::local_time_now()));
}

void Phone::show_receive(const std::string& text) {
    m_view.set_text(Page::telephone, receive_status_line, text);
    m_view.append_log(m_log.append(Direction::received, text, platform::local_time_now()));
}

// The way for other threads to reach the call procedures: the command comes back through run() on
// the window thread. Without a page it goes to the telephone tab, as the timer's commands do.
void Phone::post(int id, int flag, Page page) {
    Command c;
    c.page = page;
    c.id = id;
    c.flag = flag;
    m_dispatcher.post(std::move(c));
}

// The expiry is posted only for the side a call is on; the commands it
// posts do nothing once the call they were for has gone.
void Phone::on_timer_expiry(int command) {
    // Read once, so that the branch taken and its log text agree even if the mode changes
    // meanwhile. In a mode that is neither of the two the expiry is dropped.
    Mode mode = m_state.mode.load();
    if (mode == Mode::calling) {
        post(command);
        log_text("[Timer_Thread] Accept Time Over");
    } else if (mode == Mode::listening) {
        post(command);
        log_text("[Timer_Thread] Connect Time Over");
    }
}

void Phone::start_timer(std::uint32_t ms, int command) {
    m_timer.start(ms, command);
}

void Phone::stop_timer() {
    m_timer.stop();
}

// The page is tested before the id and each page's branch returns, so ids need to be unique only
// within their page.
void Phone::run(const Command& c) {
    if (c.page == Page::main) {
        if (c.id == command::close_window) {
            end_call_for_close();
            m_video.close();
            m_audio_edit.close();
        }
        return;
    }
    if (c.page == Page::video) {
        m_video.run(c);
        return;
    }
    if (c.page == Page::audio_edit) {
        m_audio_edit.run(c);
        return;
    }
    if (c.page == Page::mail) {
        if (c.id == command::mail_send) mail_send(c.detail, c.text);
        // Reached for each mail command, mail_send and mail_acknowledge included, so
        // mail_log_replace() has to tell its own ids from theirs.
        mail_log_replace(c.id, c.text);
        if (c.id == command::mail_acknowledge) {
            m_mail.acknowledge();
            m_view.set_lamp(Page::mail, command::mail_acknowledge, Lamp::active);
            m_view.set_enabled(Page::mail, command::mail_acknowledge, false);
        }
        return;
    }
    if (c.page == Page::line) {
        if (c.id == line_control::echo_cancel)
            echo_cancel_switch(c.flag != 0);
        else
            answering_mode(c.id);
        return;
    }
    if (c.page != Page::telephone) return;
    // The procedures that start or end a call take the call lock themselves, so run() must be
    // entered without it.
    switch (c.id) {
    case command::connect: connect_procedure(); break;
    case command::disconnect: disconnect_procedure(c.flag); break;
    case command::auto_receive: listen_procedure(); break;
    case command::receive_stop: receive_stop_procedure(); break;
    default: tab_command(c); break;
    }
}

} // namespace phone
