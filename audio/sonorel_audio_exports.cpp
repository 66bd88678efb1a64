// The exported audio functions: thin wrappers over the process's one
// sender, receiver, capture and playback, level meters and envelope views,
// wired to the sessions here.
#include "audio/sonorel_audio.h"

#include "audio/bar_meter.h"
#include "audio/beeper.h"
#include "audio/capture.h"
#include "audio/envelope_view.h"
#include "audio/playback.h"
#include "audio/receiver.h"
#include "audio/sender.h"
#include "platform/wave_device.h"
#include "transport/media_routes.h"
#include "transport/sonorel_sessions.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// The flag alone picks the session, so the sender needs no knowledge of the two session classes.
// It is looked up again for each message, and no session pointer is kept here.
int send_wave(bool listening_side, const void* message, int length) {
    return listening_side ? transport::process_listening_session().send_wave(message, length)
                          : transport::process_connecting_session().send_wave(message, length);
}

// Same choice of session as send_wave, but this one is handed to the capture, so an Ogg header
// goes from the capture to the session without entering the sender's queue call.
int send_ogg_header(bool listening_side, const void* block, int length) {
    return listening_side ? transport::process_listening_session().send_ogg_header(block, length)
                          : transport::process_connecting_session().send_ogg_header(block, length);
}

// Declared ahead because Engine's receiver takes it as a constructor argument, while its body
// needs the complete Engine.
int play_message(const std::uint8_t* payload, std::uint32_t length);

// feed_display below names engine() before Engine is defined. That works because the member access
// depends on the template argument and is resolved only when Engine's members instantiate it.
struct Engine;
Engine& engine();

// The sound paths' hooks take plain functions: one per display.
template <auto Member>
void feed_display(const audio::FormatRecord& format, std::uint32_t bytes, const std::uint8_t* pcm) {
    (engine().*Member).feed(format, bytes, pcm);
}

using audio::Feed;
using audio::Side;

// Never destroyed: session threads may still hand in frames while static
// objects are torn down at exit. The unload hook below ends the streams.
struct Engine {
    // Members are constructed in the order they are declared. The capture is built with a
    // reference to this sender, so the sender has to stay above it.
    audio::AudioSender sender{send_wave};
    audio::AudioPlayback playback;
    audio::AudioReceiver receiver{play_message};
    audio::AudioCapture capture{sender, send_ogg_header};
    audio::Beeper beeper;
    std::atomic<std::uint16_t> media_kind{0};

    // The feed slot and the template argument must name the same display. The two playback meters
    // share their log table and side, so a mix-up between them would still compile and send one
    // meter's sound to the other.
    audio::BarMeter mixer_wav{
        audio::mixer_wav_log, Side::playback,
        audio::FeedHook{Feed::playback_meter, feed_display<&Engine::mixer_wav>}};
    audio::BarMeter mixer_wav2{
        audio::mixer_wav_log, Side::playback,
        audio::FeedHook{Feed::second_meter, feed_display<&Engine::mixer_wav2>}};
    audio::BarMeter mixer_win{
        audio::mixer_win_log, Side::capture,
        audio::FeedHook{Feed::capture_meter, feed_display<&Engine::mixer_win>}};
    audio::EnvelopeView mix_in{
        Side::capture, audio::FeedHook{Feed::capture_envelope, feed_display<&Engine::mix_in>}};
    audio::EnvelopeView mix_ot{
        Side::playback, audio::FeedHook{Feed::playback_envelope, feed_display<&Engine::mix_ot>}};
    audio::EnvelopeView draw_wave{
        Side::playback, audio::FeedHook{Feed::second_envelope, feed_display<&Engine::draw_wave>}};
};

// The first call builds the engine and installs the handlers; the language makes other threads
// wait until that is done. The lambdas capture nothing and call engine() again, so a frame that
// arrives early on a session thread waits for the finished object. The setters must not call a
// handler on the installing thread, as that would re-enter the initialization of the static.
Engine& engine() {
    static Engine* instance = [] {
        auto* e = new Engine;
        transport::set_media_handlers(
            [](const std::uint8_t* f, int n) { engine().receiver.on_wave_frame(f, n); },
            [](const std::uint8_t* f, int n) { engine().receiver.on_mpeg_frame(f, n); });
        transport::set_video_chunk_accounting(
            [](std::uint32_t size) { engine().sender.account_video_chunk(size); });
        return e;
    }();
    return *instance;
}

// The receiver's way into the playback. Audio_Ot_Start ends in the same play call, so messages
// from the network and from the caller take one path and share its result codes.
int play_message(const std::uint8_t* payload, std::uint32_t length) {
    return engine().playback.play(payload, length);
}

// The media handlers are in place from the moment the library is loaded.
[[maybe_unused]] const bool g_wired = (engine(), true);

// When the library is unloaded, capture, playback and the beeper's thread
// are ended if they run.
__attribute__((destructor)) void end_streams_on_unload() {
    // Nothing deletes the Engine, so no member destructor would end these threads; each has to be
    // ended by name. A new member with a thread of its own needs a line here too. The envelope
    // views need none, since they draw on the thread that feeds them.
    engine().capture.thread_end();
    engine().playback.thread_end();
    engine().beeper.end();
    // The meters' drawing threads run code of this library.
    for (audio::BarMeter* meter : {&engine().mixer_wav, &engine().mixer_wav2, &engine().mixer_win})
        if (meter->is_started()) meter->thread_end();
}

// Filled by position. All six values are 16-bit words, so a swapped pair would compile without a
// warning; keep the order in step with both structures and with the reverse copy in Recv_Wave_Inf.
audio::FormatRecord to_record(const Audio_Format& f) {
    return {f.channel_mode, f.sample_size, f.rate_index, f.buffer_time, f.form, f.quality};
}

Audio_Device_Format to_device(const platform::WaveFormat& w) {
    return {w.format_tag,  w.channels,        w.samples_per_second, w.average_bytes_per_second,
            w.block_align, w.bits_per_sample, w.extra_size};
}

// The path becomes a std::string, so the caller's buffer may go away after the start. A null path
// is turned into "" first, because building a std::string from null is undefined. The size limit
// passes through without a range check.
audio::StreamParams to_params(const Audio_Stream_Params& p) {
    audio::StreamParams s;
    s.format = to_record(p.format);
    s.recording = p.recording != 0;
    s.size_limit_mb = p.size_limit;
    s.time_stamped_names = p.naming != 0;
    s.path = p.path ? p.path : "";
    return s;
}

// Null parameters return 0 before the stream or the output is touched. Otherwise the device format
// is written whatever the result, so callers must go by the result and not by a filled structure.
template <class Stream>
int start_stream(Stream& stream, const Audio_Stream_Params* params, Audio_Device_Format* out) {
    if (!params) return 0;
    platform::WaveFormat device;
    int result = stream.thread_start(to_params(*params), &device);
    if (out) *out = to_device(device);
    return result;
}

} // namespace

extern "C" {

int Com_Sound_Device(const char* setting) {
    return platform::select_wave_devices(setting ? setting : "") ? 1 : 0;
}

int Com_Sound_Device_Name(uint32_t output, uint32_t index, char* name, uint32_t size) {
    if (!name || size == 0) return 0;
    // The list is asked for on each call, so an index is only meaningful while the set of devices
    // stays the same. Callers list the names by counting up from 0 until the result is 0.
    const auto devices = platform::portaudio_devices(output ? platform::WaveDirection::output
                                                            : platform::WaveDirection::input);
    if (index >= devices.size()) return 0;
    const std::string& text = devices[index].name;
    // One byte is kept for the terminator: with size 8, "Built-in Audio" (14 bytes) is cut to the
    // 7 bytes "Built-i". The test for size 0 above matters here, since size - 1 would wrap to a
    // huge value. The cut counts bytes and can split a multi-byte character.
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
    return 1;
}

int Audio_In_Thread_Start(const Audio_Stream_Params* params, Audio_Device_Format* device_format) {
    return start_stream(engine().capture, params, device_format);
}
int Audio_In_Start(void) {
    return engine().capture.start();
}
int Audio_In_Stop(void) {
    return engine().capture.stop();
}
int Audio_In_Thread_End(void) {
    return engine().capture.thread_end();
}
int Audio_In_EchoCoontSet(uint32_t enable, uint32_t delay) {
    engine().capture.set_echo(enable, delay);
    return 1;
}
int Audio_In_WaveCoontSet(uint32_t enable, uint32_t count) {
    engine().capture.set_wave(enable, count);
    return 1;
}
int Audio_In_Echo_Cancel(uint32_t enable) {
    engine().capture.set_echo_cancel(enable != 0);
    return 1;
}
int Audio_In_MixerType(uint32_t kind) {
    // One value selects either the bar meter (1) or the envelope view (2), so choosing one drops
    // the other. Any other kind, such as 3, is stored as 0.
    engine().capture.set_mixer(kind == 1 || kind == 2 ? kind : 0);
    return 1;
}
int Audio_In_Ogg_Hsnd(int32_t side) {
    return engine().capture.send_ogg_header(side != 0);
}
int Audio_In_Get_Inf(Audio_In_Info* info) {
    std::uint32_t out[4];
    engine().capture.info().take(out);
    if (info) *info = {out[0], out[1], out[2], out[3]};
    return 1;
}

int Audio_Ot_Thread_Start(const Audio_Stream_Params* params, Audio_Device_Format* device_format) {
    // The ring's last beep may still be playing when the call's sound starts
    // (a loaded machine runs the beeper late); the call's sound comes first,
    // and a device that serves one stream at a time then serves it.
    engine().beeper.end();
    // The beep is ended before the parameters are looked at, so even a call with null parameters
    // silences it.
    return start_stream(engine().playback, params, device_format);
}
int Audio_Ot_Thread_End(void) {
    return engine().playback.thread_end();
}
int Audio_Ot_Start(const Audio_Ot_Input* input, int32_t) {
    if (!input) return -1;
    return engine().playback.play(static_cast<const std::uint8_t*>(input->payload), input->length);
}
int Audio_Ot_Get_Inf(Audio_Ot_Info* info) {
    std::uint32_t out[8];
    engine().playback.info().take(out);
    if (info)
        for (int i = 0; i < 8; ++i)
            info->words[i] = out[i];
    return 1;
}
int Audio_Ot_Set_Volume(uint32_t left, uint32_t right) {
    return engine().playback.set_volume(left, right);
}
int Audio_Ot_Get_Volume(uint32_t* left, uint32_t* right) {
    if (!left || !right) return 0;
    return engine().playback.get_volume(left, right);
}
int Audio_Ot_Init_Set_Volume(uint32_t left, uint32_t right) {
    return engine().playback.init_set_volume(left, right);
}
int Audio_Ot_Init_Get_Volume(uint32_t* left, uint32_t* right) {
    if (!left || !right) return 0;
    return engine().playback.init_get_volume(left, right);
}
int Audio_Ot_EchoCoontSet(uint32_t enable, uint32_t delay) {
    engine().playback.set_echo(enable, delay);
    return 1;
}
int Audio_Ot_WaveCoontSet(uint32_t enable, uint32_t count) {
    engine().playback.set_wave(enable, count);
    return 1;
}
int Audio_Ot_MixerType(uint32_t kind) {
    engine().playback.set_mixer(kind == 1 || kind == 2 ? kind : 0);
    return 1;
}
int Audio_Ot_SubMixerSet(uint32_t kind) {
    // Unlike Audio_Ot_MixerType, the kind is passed on unchanged and the playback's own result is
    // returned.
    return engine().playback.set_sub_mixer(kind);
}

int Audio_Beep(uint32_t kind) {
    return engine().beeper.beep(kind) ? 1 : 0;
}

int Send_Init_Wsock(uint32_t side) {
    // Only the low 16 bits count: 1 selects the listening side, while 0x10000 is masked to 0 and
    // selects the connecting side.
    return engine().sender.init((side & 0xFFFF) != 0);
}
int Send_Close_Wsock(void) {
    return engine().sender.close();
}
int Send_Audio_Start(void) {
    engine().sender.start_sending();
    return 1;
}
int Send_Audio_Stop(void) {
    engine().sender.stop_sending();
    return 1;
}
int Send_Audio_Wsock(uint32_t payload_size, const void* payload, uint32_t header_size,
                     const void* header) {
    // A null pointer is accepted only with a size of 0, so a message may lack a header or a
    // payload. A mismatch in either part rejects the whole message before anything is queued.
    if ((payload_size && !payload) || (header_size && !header)) return 0;
    return engine().sender.queue(payload_size, payload, header_size, header);
}
int Send_mesg_read_Wsock(uint32_t counters[11]) {
    return counters ? engine().sender.read_statistics(counters) : 0;
}
int Send_Media_Set(uint32_t kind) {
    engine().media_kind.store(static_cast<std::uint16_t>(kind));
    return 1;
}

int Recv_Init_Wsock(void) {
    return engine().receiver.init();
}
int Recv_Close_Wsock(void) {
    return engine().receiver.close();
}
int Recv_Set_Form_Wsock(const Audio_Format* format) {
    // A null format keeps the earlier expectation and still gives 1.
    if (format) engine().receiver.set_expected_format(to_record(*format));
    return 1;
}
int Recv_Set_Picture_Sink(Recv_Picture_Sink sink) {
    engine().receiver.set_picture_sink(sink);
    return 1;
}
int Recv_mesg_read_Wsock(uint32_t counters[12]) {
    // Null skips the read, so the counters that a read clears keep their values. The result is 1
    // even then, whereas Send_mesg_read_Wsock gives 0 for null.
    if (counters) engine().receiver.read_statistics(counters);
    return 1;
}
int Recv_Wave_Inf(Recv_Wave_Info* info) {
    // Byte 0 is the new-message mark and the 12-byte format record fills bytes 4 to 15, exactly to
    // the end of the array. The record is taken even when info is null.
    std::uint8_t bytes[16];
    engine().receiver.take_wave_info(bytes);
    if (info) {
        info->new_message = bytes[0];
        info->zero = 0;
        info->format = {0, 0, 0, 0, 0, 0};
        audio::FormatRecord f = audio::read_format(bytes + 4);
        info->format = {f.channel_mode, f.sample_size, f.rate_index,
                        f.buffer_time,  f.form,        f.quality};
    }
    return 1;
}

int MixerWav_Thread_Start(const Mixer_Params* params) {
    // Null parameters are refused here because the meter takes a reference. A null window inside
    // them is allowed.
    return params ? engine().mixer_wav.thread_start(*params) : 0;
}
int MixerWav_Thread_End(void) {
    return engine().mixer_wav.thread_end();
}
int MixerWav_Scale_Change(float scale) {
    return engine().mixer_wav.scale_change(scale);
}
int MixerWav_Data_Get(uint32_t* count1, uint32_t* count2) {
    return engine().mixer_wav.data_get(count1, count2);
}
int MixerWav_Repaint(void) {
    return engine().mixer_wav.repaint();
}

int MixerWav2_Thread_Start(const Mixer_Params* params) {
    return params ? engine().mixer_wav2.thread_start(*params) : 0;
}
int MixerWav2_Thread_End(void) {
    return engine().mixer_wav2.thread_end();
}
int MixerWav2_Scale_Change(float scale) {
    return engine().mixer_wav2.scale_change(scale);
}
int MixerWav2_Data_Get(uint32_t* count1, uint32_t* count2) {
    return engine().mixer_wav2.data_get(count1, count2);
}
int MixerWav2_Repaint(void) {
    return engine().mixer_wav2.repaint();
}

int MixerWin_Thread_Start(const Mixer_Params* params) {
    return params ? engine().mixer_win.thread_start(*params) : 0;
}
int MixerWin_Thread_End(void) {
    return engine().mixer_win.thread_end();
}
int MixerWin_Scale_Change(float scale) {
    return engine().mixer_win.scale_change(scale);
}
int MixerWin_Data_Get(uint32_t* count1, uint32_t* count2) {
    return engine().mixer_win.data_get(count1, count2);
}
int MixerWin_Repaint(void) {
    return engine().mixer_win.repaint();
}

int MixIn_Draw_Start(Audio_Canvas* window) {
    return engine().mix_in.start(window);
}
int MixIn_Draw_Stop(void) {
    return engine().mix_in.stop();
}
int MixIn_Draw_Vlvl(uint32_t level) {
    return engine().mix_in.vlvl(level);
}
int MixIn_Draw_Hlvl(uint32_t level) {
    return engine().mix_in.hlvl(level);
}

int MixOt_Draw_Start(Audio_Canvas* window) {
    return engine().mix_ot.start(window);
}
int MixOt_Draw_Stop(void) {
    return engine().mix_ot.stop();
}
int MixOt_Draw_Vlvl(uint32_t level) {
    return engine().mix_ot.vlvl(level);
}
int MixOt_Draw_Hlvl(uint32_t level) {
    return engine().mix_ot.hlvl(level);
}

int Audi_Draw_Wave_Start(Audio_Canvas* window) {
    // Starting the view only gives it a surface; sound reaches it once Audio_Ot_SubMixerSet(2) is
    // chosen. That setting is separate from the one for MixOt_Draw.
    return engine().draw_wave.start(window);
}
int Audi_Draw_Wave_Stop(void) {
    return engine().draw_wave.stop();
}
int Audi_Draw_Wave_Vlvl(uint32_t level) {
    return engine().draw_wave.vlvl(level);
}
int Audi_Draw_Wave_Hlvl(uint32_t level) {
    return engine().draw_wave.hlvl(level);
}

} // extern "C"
