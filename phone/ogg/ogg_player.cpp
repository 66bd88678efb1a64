/*
 * Plays one Ogg Vorbis file for a dialog. The dialog calls the press, scroll and check methods;
 * press_start only asks for the job, and play_job then decodes on the thread it is called on,
 * writing the sound into m_output together with a function that draws its envelope. Stop, pause
 * and the two bars reach a running job through atomics and through m_output itself, which is
 * paused, restarted or reset from outside. m_lock guards the names, the request and the results,
 * m_view_lock the view. job_done ends each job by setting the buttons back.
 */
#include "phone/ogg/ogg_player.h"

#include "phone/ogg/envelope.h"

#include <algorithm>
#include <filesystem>

namespace phone::ogg {

namespace pc = player_control;
namespace pt = player_text;

namespace {

// The name as the dialog shows it: the full path split after its last "/".
struct ShownName {
    std::string directory, name;
};

// A name that cannot be made absolute is split as it stands; without a slash it is all name.
// "/music/a.ogg" gives "/music/" and "a.ogg".
ShownName shown_name(const std::string& file) {
    std::error_code error;
    std::string full = std::filesystem::absolute(file, error).string();
    if (error) full = file;
    const std::size_t slash = full.rfind('/');
    if (slash == std::string::npos) return {"", full};
    return {full.substr(0, slash + 1), full.substr(slash + 1)};
}

const char* output_text(PlayerOutput::Opened opened) {
    switch (opened) {
    case PlayerOutput::Opened::no_memory:
        return pt::no_memory;
    case PlayerOutput::Opened::no_device:
        return pt::no_device;
    case PlayerOutput::Opened::no_semaphore:
        return pt::no_semaphore;
    case PlayerOutput::Opened::ok:
        break;
    }
    return "";
}

// The value after a step of a bar of 1..10.
int stepped(int value, ScrollStep step, int position) {
    // The step is made first and then limited: from 9, page_down gives 11 and so 10; a thumb
    // position of 0 gives 1.
    switch (step) {
    case ScrollStep::line_up:
        value -= 1;
        break;
    case ScrollStep::line_down:
        value += 1;
        break;
    case ScrollStep::page_up:
        value -= 2;
        break;
    case ScrollStep::page_down:
        value += 2;
        break;
    case ScrollStep::thumb:
        value = position;
        break;
    }
    return std::clamp(value, lowest_setting, highest_setting);
}

} // namespace

void OggPlayer::set_file(const std::string& name) {
    if (name.empty()) return;
    std::string path = tool_file_path(name);
    std::lock_guard guard(m_lock);
    m_file = std::move(path);
}

std::string OggPlayer::file() const {
    std::lock_guard guard(m_lock);
    return m_file;
}

void OggPlayer::set_device(const std::string& setting) {
    std::lock_guard guard(m_lock);
    m_device = setting;
}

std::string OggPlayer::device() const {
    std::lock_guard guard(m_lock);
    return m_device;
}

void OggPlayer::set_job_request(std::function<void()> request) {
    std::lock_guard guard(m_lock);
    m_request = std::move(request);
}

void OggPlayer::set_output_faults(const OutputFaults& faults) {
    std::lock_guard guard(m_lock);
    m_faults = faults;
}

PlayOutcome OggPlayer::last_outcome() const {
    std::lock_guard guard(m_lock);
    return m_outcome;
}

std::string OggPlayer::device_error() const {
    std::lock_guard guard(m_lock);
    return m_device_error;
}

void OggPlayer::text(int control, const std::string& t) {
    with_view([&](PlayerView& v) { v.set_text(control, t); });
}

void OggPlayer::enable(int control, bool on) {
    with_view([&](PlayerView& v) { v.set_enabled(control, on); });
}

void OggPlayer::progress(int percent) {
    with_view([&](PlayerView& v) { v.show_progress(percent); });
}

// Both bars start at their defaults with each opening. False means that no file is named, so there
// is nothing to check.
bool OggPlayer::open_dialog(PlayerView* view) {
    {
        std::lock_guard guard(m_view_lock);
        m_view = view;
    }
    m_dialog_open.store(true);
    m_level.store(default_level);
    m_scale.store(default_scale);
    with_view([](PlayerView& v) {
        v.set_scroll(pc::level, default_level);
        v.set_scroll(pc::scale, default_scale);
    });
    const std::string path = file();
    if (path.empty()) {
        text(pc::directory, "");
        text(pc::name, "");
        text(pc::status, pt::no_name);
        enable(pc::start, false);
        enable(pc::stop, false);
        return false;
    }
    const ShownName shown = shown_name(path);
    text(pc::name, shown.name);
    text(pc::directory, shown.directory);
    enable(pc::stop, false);
    return true;
}

// Uses a reader of its own and leaves the start button alone on success; an empty name counts as a
// file that cannot be opened.
bool OggPlayer::check() {
    const std::string path = file();
    OggVorbisReader reader;
    const HeaderResult result = path.empty() ? HeaderResult::no_file : reader.open(path);
    if (result == HeaderResult::ok) {
        text(pc::info, stream_info_text(reader.info()));
        return true;
    }
    text(pc::status, result == HeaderResult::no_file ? pt::no_file : pt::not_vorbis);
    enable(pc::start, false);
    enable(pc::stop, false);
    return false;
}

void OggPlayer::press_start() {
    std::function<void()> request;
    {
        std::lock_guard guard(m_lock);
        request = m_request;
    }
    // A job still ending after an earlier abort would take this request as
    // its own: the press waits for the buttons it re-enables.
    if (!request || m_job_running.load()) return;
    enable(pc::start, false);
    enable(pc::close, false);
    enable(pc::stop, true);
    // Cleared here rather than when the job begins: an abort or a close
    // while the job still waits for the tool thread must not be lost.
    m_stop.store(false);
    // Set already here, so a second press is refused before the job begins. The request is called
    // without m_lock, which play_job takes itself.
    m_job_running.store(true);
    request();
}

void OggPlayer::press_pause() {
    if (!m_playing.load()) return;
    if (!m_paused.load()) {
        // The job is not told: its decode loop looks only at m_stop, so the halt comes from the
        // output alone.
        m_output.pause();
        m_paused.store(true);
        text(pc::pause, pt::resume_caption);
    } else {
        m_paused.store(false);
        m_output.restart();
        text(pc::pause, pt::pause_caption);
    }
}

void OggPlayer::press_stop() {
    enable(pc::stop, false);
    // Before the reset: the job let go by it must find the stop when it next asks whether to go
    // on.
    m_stop.store(true);
    // Every queued buffer comes back at once, so the job cannot stay
    // waiting for a free one.
    if (m_playing.load()) m_output.reset();
}

void OggPlayer::scroll(int control, ScrollStep step, int position) {
    std::atomic<int>& value = control == pc::level ? m_level : m_scale;
    // Needed after the choice above, which takes m_scale for whatever is not the level bar.
    if (control != pc::level && control != pc::scale) return;
    const int now = stepped(value.load(), step, position);
    value.store(now);
    with_view([&](PlayerView& v) { v.set_scroll(control, now); });
}

// Asks the job to stop but does not wait for its end; press_stop comes first, while the view is
// still there to take the button change.
void OggPlayer::close_dialog() {
    if (m_job_running.load()) press_stop();
    m_dialog_open.store(false);
    std::lock_guard guard(m_view_lock);
    m_view = nullptr;
}

void OggPlayer::play_job() {
    m_job_running.store(true);
    text(pc::pause, pt::pause_caption);
    m_paused.store(false);
    std::string path, setting;
    {
        std::lock_guard guard(m_lock);
        path = m_file;
        setting = m_device;
    }
    // play_file has several early returns; with job_done here the buttons come back after each of
    // them.
    play_file(path, setting);
    job_done();
}

void OggPlayer::play_file(const std::string& path, const std::string& setting) {
    {
        std::lock_guard guard(m_lock);
        // An early return below then leaves no result of an earlier play behind.
        m_outcome = {};
    }
    OggVorbisReader reader;
    const HeaderResult headers = reader.open(path);
    if (headers == HeaderResult::no_file) {
        text(pc::status, pt::no_file);
        return;
    }
    progress(0);
    // Headers cut short were accepted by the check but give no decoder.
    if (headers != HeaderResult::ok || reader.headers_read() < 3) {
        text(pc::status, pt::not_vorbis);
        return;
    }
    const StreamInfo info = reader.info();
    m_channels = info.channels;
    text(pc::info, stream_info_text(info));
    text(pc::status, pt::playing);

    OutputFaults faults;
    {
        std::lock_guard guard(m_lock);
        faults = m_faults;
    }
    const PlayerOutput::Opened opened = m_output.open(setting, info.channels, info.rate, faults);
    {
        std::lock_guard guard(m_lock);
        m_device_error = m_output.device_error();
    }
    if (opened != PlayerOutput::Opened::ok) {
        text(pc::status, output_text(opened));
        return;
    }
    // Stored before m_stop is read, while press_stop stores m_stop before it reads m_playing:
    // whichever comes second sees the other, so a stop at this moment does reset the output.
    m_playing.store(true);
    // A stop pressed before the output opened finds no device to reset.
    if (m_stop.load()) m_output.reset();

    // Level and scale are read at each call, so a moved bar shows from the next block drawn.
    const PlayerOutput::Queued draw = [this](const std::uint8_t* pcm, std::size_t bytes) {
        with_view([&](PlayerView& v) {
            draw_envelope(v.envelope(), pcm, bytes, m_channels, 16, m_level.load(), m_scale.load());
        });
    };
    const OggVorbisReader::End end = reader.decode(
        [&](const std::uint8_t* pcm, std::size_t bytes) { m_output.write(pcm, bytes, draw); },
        [this] { return !m_stop.load(); }, [this](int percent) { progress(percent); });
    {
        std::lock_guard guard(m_lock);
        m_outcome = {true, end, reader.holes()};
    }
    // m_playing stays true through the flush, so pause and stop still act on the output then, and
    // a stop during it is shown as stopped.
    m_output.flush();
    reader.close();
    m_output.close();
    m_playing.store(false);
    text(pc::status, m_stop.load() ? pt::stopped : pt::finished);
}

void OggPlayer::job_done() {
    progress(0);
    enable(pc::start, true);
    enable(pc::close, true);
    enable(pc::stop, false);
    m_paused.store(false);
    text(pc::pause, pt::pause_caption);
    // Last, since press_start tests it: cleared earlier, a new press could have its button changes
    // overwritten by the ones above.
    m_job_running.store(false);
}

} // namespace phone::ogg
