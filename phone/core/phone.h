// The phone without its window: start-up and shutdown, the three pipe
// readers, both sides of a call, the telephone tab's call logic, chat and
// mail. It shows everything through a View and runs posted commands through
// a Dispatcher on its window thread (Phone::run). One phone per process: the
// sessions, capture and playback of libsonorel.so exist once.
//
// Threads: the window thread (run), the calling-side reader, the two
// called-side readers, the reply timer, the two statistics threads, the
// video tab's and the audio editing tab's ticks and the timed activities
// (ring, bell, the wait for a caller's first command).
//
// Locks, in this order: the call lock, then the settings lock, then the IP
// filter's; the engine's and the sessions' own locks come after these.
// Every procedure that starts, changes or ends a call holds the call lock
// while it runs. Nobody holding it waits for a pipe reader or for the window
// thread, and a procedure that ends a call cuts the connection before it
// takes the lock, so that a reader blocked in a send to a stalled peer lets
// go of it.
#pragma once

#include "audio/sonorel_audio.h"
#include "phone/core/audio_edit_tab.h"
#include "phone/core/call_state.h"
#include "phone/core/commands.h"
#include "phone/core/ip_filter.h"
#include "phone/core/job_thread.h"
#include "phone/core/log_book.h"
#include "phone/core/mail_box.h"
#include "phone/core/reply_timer.h"
#include "phone/core/settings.h"
#include "phone/core/statistics.h"
#include "phone/core/timed_activity.h"
#include "phone/core/video_tab.h"
#include "phone/core/view.h"
#include "platform/event.h"
#include "platform/worker.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace phone {

// A notification pipe: the ends of Com_Pipe_Create and its reader.
struct NotificationPipe {
    int read_end = -1;
    int write_end = -1;
    std::atomic<bool> running{false};
    platform::Worker reader;
};

// The own receive format, the [IPWAVE] numbers of the settings.
transport::FormatNumbers own_format(const Settings& settings);
// What a status line shows of a frame: its bytes up to the first zero, with
// anything that is not printable ASCII as '?'.
std::string shown_frame(const std::uint8_t* frame, std::size_t length);

// The log texts of one way of stopping the own sending (audio_control.cpp).
struct SendPathTexts;

// What a user is told when zelko.ini cannot be written.
inline constexpr const char* settings_not_written =
    "設定ファイル zelko.ini に書き込めません。設定は保存されていません。";

// The engine's calls of every capture start, in this order: the echo
// canceller's switch, then the stream's start. The phone makes SONOREL's;
// a test gives recorders that pass them on.
struct CaptureStartCalls {
    std::function<int(std::uint32_t enable)> echo_cancel;
    std::function<int(const Audio_Stream_Params*, Audio_Device_Format*)> thread_start;
};
CaptureStartCalls sonorel_capture_start_calls();

// The main window's connection lamps "接続待", "接続", "切断" together.
enum class LampSet { disconnected, waiting, connected, all_off };

class Phone {
  public:
    // `directory` holds zelko.ini (and the log file when it is switched on).
    Phone(View& view, Dispatcher& dispatcher, std::string directory);
    ~Phone();
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    // Everything before the window opens; false when the window must not
    // run (no socket layer or no pipes), and then shut_down() follows.
    bool start();
    // The window is closing (any thread): a ring or bell ends now rather
    // than after its last cycle. The close itself is the command
    // command::close_window, which ends a call and the listening period.
    void begin_close();
    // Everything after the window ended; the readers get "KILL" last.
    void shut_down();

    // Runs one command on the window thread.
    void run(const Command& command);

    const CallState& state() const { return m_state; }
    Settings settings() const;
    // Changes the settings and writes the file (a tab's save).
    bool save_settings(const Settings& settings);
    // Changes the settings in memory only (a tab's edit, in effect at once);
    // `change` runs under the settings lock and must not call back.
    void change_settings(const std::function<void(Settings&)>& change);
    // Writes the settings in memory to zelko.ini; false when it cannot be
    // written (the page that saves tells the user).
    bool write_settings_file();
    // Keeps the window's place in zelko.ini, leaving the file's other
    // values as they are there (a tab's unsaved edit stays unsaved).
    bool save_window_place(int x, int y, int width, int height);
    // Told, in Japanese, when zelko.ini cannot be read at start, or cannot
    // be written where no page asked for it (start, the window's place), on
    // the thread that found it; set before start().
    void set_settings_trouble(std::function<void(const std::string&)> tell) {
        m_settings_trouble = std::move(tell);
    }
    std::string log_view_text() const { return m_log.text(); }
    const MailBox& mail() const { return m_mail; }
    std::int32_t filter_hits(IpFilter::List list, int index) const;
    // The allow and deny lists' page: the working copy, an edit of it, and
    // the save that makes it the active copy at once and writes zelko.ini
    // (false: the file could not be written; the lists apply all the same).
    FilterRecord filter_working() const { return m_filter.working(); }
    void edit_filter(const std::function<void(FilterRecord&)>& change) { m_filter.edit(change); }
    bool save_filter();
    // Job threads of the tool dialogs; their jobs come with the tools.
    JobThread& dialog_thread() { return m_dialog_thread; }
    JobThread& tool_thread() { return m_tool_thread; }

    // The write ends of the calling-side and the called-side pipes, where
    // the sessions put what they read; a fuzz harness writes frames there.
    int calling_pipe_input() const { return m_calling_pipe.write_end; }
    int called_pipe_input() const { return m_called_pipe.write_end; }

    // Status lines: the text on the line and, as an entry, in the log view.
    void show_send(const std::string& text);
    void show_receive(const std::string& text);
    // The telephone tab's display of the own receive format, after a page
    // changed it.
    void show_own_format();

    // The audio editing tab: what it holds, and who opens the Ogg tools'
    // dialogs for its launchers (window thread, before the tab is used).
    const AudioEditTab& audio_edit() const { return m_audio_edit; }
    void set_tool_launcher(std::function<void(const ToolLaunch&)> launcher) {
        m_audio_edit.set_launcher(std::move(launcher));
    }
    // Whom a capture start calls; set before start(), never during calls.
    void set_capture_start_calls(CaptureStartCalls calls) { m_capture_calls = std::move(calls); }

  private:
    // Start-up and shutdown.
    bool start_called_side_readers();
    void start_reader(NotificationPipe& pipe, const char* text, platform::Priority priority,
                      void (Phone::*reader)());
    void stop_called_side_readers();
    void stop_reader(NotificationPipe& pipe, const char* log_text);
    void on_timer_expiry(int command);
    void post(int id, int flag = 0, Page page = Page::telephone);

    // Call-control frames.
    bool send_command(int index);
    bool send_ack(bool ok, const std::uint8_t* command);
    bool send_udp_ack(bool ok, const std::uint8_t* command);
    bool send_frame(const std::uint8_t* frame, std::size_t length);
    void start_timer(std::uint32_t ms, int command);
    void stop_timer();

    // Calling side.
    void connect_procedure();
    void disconnect_procedure(int flag);
    void calling_reader();
    void calling_frame(std::uint8_t* frame, int length);
    void calling_connected(const std::string& shown);
    void calling_disconnected(const std::string& shown);
    void calling_ack(const std::uint8_t* frame);
    void calling_command(const std::uint8_t* frame);
    void send_step(int step, std::uint32_t reply_ms);

    // Called side.
    void listen_procedure();
    void receive_stop_procedure();
    void called_reader();
    bool called_frame(std::uint8_t* frame, int length);
    bool address_check(const std::uint8_t* frame, int length);
    void control_reader();
    void control_frame(const std::uint8_t* frame, int length);
    void control_command_connecting(const std::uint8_t* frame);
    void control_command_connected(const std::uint8_t* frame);
    void control_ack(const std::uint8_t* frame);
    void called_disconnected();
    void post_receive_stop_and_restart();

    // Shared by both sides.
    void text_frame_received(const std::uint8_t* frame, int length, bool call_in_progress);
    std::unique_lock<std::mutex> call_guard() { return std::unique_lock(m_call_lock); }
    void cancel_call_activities();
    void start_ring(const std::uint8_t* command);
    void start_bell(const std::uint8_t* command);
    void start_first_command_watch(bool accepted);
    int cntl_start();
    void stop_send_path(const SendPathTexts& texts);
    int cntl_stop();
    int cntl_chng(const std::uint8_t* body);
    void recv_afmt_set();
    int disconnect_routine();
    bool start_capture();
    bool start_playback();
    void playback_started();
    // Ends the playback stream when it runs, and tells the audio editing tab.
    void end_playback();
    void store_requested(const std::uint8_t* body);
    int ring(TimedActivity& activity);
    int bell(TimedActivity& activity);
    bool cycle_wait(TimedActivity& activity, int ms);
    void stop_main_polling();
    bool own_command(TabCommand which);

    // Telephone tab.
    void connection_lamps(LampSet form);
    void show_initial_tab();
    void main_lamp(int control, Blink blink);
    void show_requested_format(const transport::FormatNumbers& format);
    void show_handset(bool lifted);
    void command_result(int id);
    void tab_command(const Command& command);
    void send_resume();
    void send_pause();
    void chat_send(const std::string& text);
    void mail_send(const std::string& sender, const std::string& body);
    void mail_log_replace(int id, const std::string& text);
    void show_send_failure();
    void clear_send_failure();
    void show_receive_failure(ReceiveFailure form);
    void clear_receive_failure();
    void chat_lamps(Lamp lamp, bool enabled);
    void set_tab_command(TabCommand which);
    void lamps_grey(std::initializer_list<int> controls);
    void light_call_lamps();
    void select_line(int index);
    void end_call_for_close();
    bool call_in_progress() const;

    // Line settings page.
    void answering_mode(int id);
    void echo_cancel_switch(bool on);

    View& m_view;
    Dispatcher& m_dispatcher;
    const std::string m_directory;
    const std::string m_settings_path;
    std::function<void(const std::string&)> m_settings_trouble;
    // Under the settings lock. A failed write is logged; the second also
    // tells the user, for writes that no page of the window asked for.
    bool write_logged(const Settings& settings);
    bool write_or_tell(const Settings& settings);

    // Guards the settings, the dialled destination and the format given to
    // the receiver; only the filter's lock is taken under it (a save).
    mutable std::mutex m_settings_lock;
    Settings m_settings;
    std::string m_dialled_address;
    int m_dialled_port = 0;
    transport::FormatNumbers m_receive_format{1, 0, 0, 0, 0, 0};

    std::mutex m_call_lock; // see the lock order above
    CallState m_state;
    IpFilter m_filter;
    LogBook m_log;
    MailBox m_mail;
    ReplyTimer m_timer;
    StatisticsThread m_main_thread;    // receive statistics
    StatisticsThread m_message_thread; // send statistics
    JobThread m_dialog_thread;
    JobThread m_tool_thread;
    NotificationPipe m_calling_pipe, m_called_pipe, m_control_pipe;
    VideoTab m_video;
    AudioEditTab m_audio_edit;
    CaptureStartCalls m_capture_calls = sonorel_capture_start_calls();
    // Callers whose "DISC" the called-side reader has taken; the call-control
    // reader drops frames it reads before the matching mark in its pipe.
    std::atomic<unsigned> m_calls_ended{0};
    // The call's activities; each ends with the call it belongs to.
    TimedActivity m_ring, m_bell, m_first_command;
    platform::Event m_quitting{platform::Reset::manual}; // ends rings and bells at shutdown
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_socket_layer{false};
};

} // namespace phone
