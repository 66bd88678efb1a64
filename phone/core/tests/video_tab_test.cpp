// The video phone tab over the real video engine with the synthetic camera:
// the camera format classes, the refusals of a capture start and the lamps
// they blink, what is locked while capturing, codec and JPEG mode, a camera
// that is not there, the send gate of the call, and the stop paths.
#include "phone/core/video_tab.h"

#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace vc = phone::video_control;
using phone::Blink;
using phone::Lamp;
using phone::Page;

// What the tab last showed of each control.
class RecordingView final : public phone::View {
  public:
    // Each override records under the lock because pictures arrive from another thread while the
    // test reads: wait_for_pictures sees the count rise without running any command.
    void set_text(Page page, int control, const std::string& text) override {
        std::lock_guard guard(m_lock);
        m_texts[{page, control}] = text;
    }
    void set_enabled(Page page, int control, bool enabled) override {
        std::lock_guard guard(m_lock);
        m_enabled[{page, control}] = enabled;
    }
    void set_lamp(Page page, int control, Lamp lamp) override {
        std::lock_guard guard(m_lock);
        m_lamps[{page, control}] = lamp;
    }
    void set_blink(Page page, int control, Blink blink) override {
        std::lock_guard guard(m_lock);
        m_blinks[{page, control}] = blink;
    }
    void set_checked(Page page, int control, bool checked) override {
        std::lock_guard guard(m_lock);
        m_checked[{page, control}] = checked;
    }
    void append_text(Page, int, const std::string&) override {}
    void append_log(const std::string&) override {}
    // Only counts calls, the pixels are not kept. A width of 0 or less counts as the picture being
    // emptied, so a test can tell clearing from drawing.
    void draw_picture(Page page, int control, int width, int, const std::uint8_t*, int) override {
        std::lock_guard guard(m_lock);
        if (width > 0)
            ++m_pictures[{page, control}];
        else
            ++m_emptied[{page, control}];
    }

    // This and the readers below look at the video page only, and a control the tab has never set
    // reads as disabled, unlit, not blinking or empty.
    bool enabled(int control) { return get(m_enabled, control, false); }
    Lamp lamp(int control) { return get(m_lamps, control, Lamp::unlit); }
    bool blinking(int control) { return get(m_blinks, control, Blink::off) == Blink::blinking; }
    // The sending lamp lives on the main page, which get does not look at, so this searches the
    // map itself.
    bool main_blinking(int control) {
        std::lock_guard guard(m_lock);
        auto it = m_blinks.find({Page::main, control});
        return it != m_blinks.end() && it->second == Blink::blinking;
    }
    std::string text(int control) { return get(m_texts, control, std::string()); }
    int pictures(int control) { return get(m_pictures, control, 0); }
    int emptied(int control) { return get(m_emptied, control, 0); }
    // The error lamps that blink now.
    std::set<int> blinking_lamps() {
        std::set<int> out;
        // Each lamp is read under its own short lock, so the set is not one snapshot. The tests
        // read it after click has returned, when the posted commands have run.
        for (int id : {vc::format_error, vc::camera_error, vc::start_error, vc::compression_error,
                       vc::compression_failing, vc::display_error})
            if (blinking(id)) out.insert(id);
        return out;
    }
    // The format labels lit cyan.
    std::set<int> lit_format_labels() {
        std::set<int> out;
        for (int id : {vc::size_small, vc::size_large, vc::pixels_rgb, vc::pixels_yuv,
                       vc::pixels_i420})
            if (lamp(id) == Lamp::available) out.insert(id);
        return out;
    }

  private:
    // Takes the lock itself, so no caller may hold it: std::mutex is not recursive. The map is
    // passed by reference and read only once the lock is held.
    template <typename T>
    T get(const std::map<std::pair<Page, int>, T>& from, int control, T otherwise) {
        std::lock_guard guard(m_lock);
        auto it = from.find({Page::video, control});
        return it == from.end() ? otherwise : it->second;
    }
    std::mutex m_lock;
    std::map<std::pair<Page, int>, std::string> m_texts;
    std::map<std::pair<Page, int>, bool> m_enabled, m_checked;
    std::map<std::pair<Page, int>, Lamp> m_lamps;
    std::map<std::pair<Page, int>, Blink> m_blinks;
    std::map<std::pair<Page, int>, int> m_pictures, m_emptied;
};

// Commands wait until the test runs them, as on a window thread.
class QueueDispatcher final : public phone::Dispatcher {
  public:
    // May be called from any thread. The command is only queued, nothing runs until the test calls
    // pump.
    void post(phone::Command command) override {
        std::lock_guard guard(m_lock);
        m_queue.push_back(std::move(command));
    }
    // Hands out the oldest command, or nothing when the queue is empty. The lock is released on
    // return, before the command runs, so a running command can post another without a deadlock.
    std::optional<phone::Command> take() {
        std::lock_guard guard(m_lock);
        if (m_queue.empty()) return std::nullopt;
        phone::Command c = std::move(m_queue.front());
        m_queue.pop_front();
        return c;
    }

  private:
    std::mutex m_lock;
    std::deque<phone::Command> m_queue;
};

// Holds a tab with its settings, view and queue. The test thread plays the window thread: click
// and pump run the commands on it, while pictures come in beside it.
class VideoTabTest : public ::testing::Test {
  protected:
    // The tab is already built here, but it reads the settings through a callback, so a device set
    // before the connect click still counts.
    void SetUp() override { settings.video_device = "synthetic:160x120@15"; }
    // Closes the tab after a failed ASSERT too, while the view, the queue and the settings it uses
    // still exist.
    void TearDown() override { tab.close(); }

    void open() {
        tab.open(false);
        pump();
    }
    // Runs what was posted, the tab's own follow-ups included.
    void pump() {
        // Takes one command at a time until none is left, so a command posted by a running one is
        // handled in the same call.
        while (std::optional<phone::Command> c = dispatcher.take())
            tab.run(*c);
    }
    // Runs the command directly, then whatever it posted. It doesn't ask whether the view shows
    // the control as enabled, so a test can also click a button that is locked.
    void click(int id, const std::string& text = {}, int flag = 0) {
        phone::Command c;
        c.page = Page::video;
        c.id = id;
        c.text = text;
        c.flag = flag;
        tab.run(c);
        pump();
    }
    // Returns a copy made under the lock, so the caller's values stay the same while the tab
    // changes the settings.
    phone::Settings current() {
        std::lock_guard guard(settings_lock);
        return settings;
    }
    // The function runs with the lock held, so it must not call current or change again.
    void change(const std::function<void(phone::Settings&)>& f) {
        std::lock_guard guard(settings_lock);
        f(settings);
    }
    // Polls the total number of pictures since the view was made, not the new ones: a caller that
    // wants three more passes the old count plus 3. It does not pump, so posted commands stay
    // queued meanwhile.
    bool wait_for_pictures(int control, int count, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (view.pictures(control) < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // The order of these members matters. The tab comes last, so it is built after what it refers
    // to and destroyed before it.
    std::mutex settings_lock;
    phone::Settings settings;
    RecordingView view;
    QueueDispatcher dispatcher;
    // The tab gets one function to read the settings and one to change them, and both take
    // settings_lock.
    phone::VideoTab tab{view, dispatcher,
                        {[this] { return current(); },
                         [this](const std::function<void(phone::Settings&)>& f) { change(f); }}};
};

// The class numbers are 1 to 3 for the small size and 11 to 13 for the large one, in the order
// RGB, YUV, I420. Any other size or pixel format gives the empty class.
TEST(CameraFormatClass, EachSizeAndPixelFormatHasItsClass) {
    struct Case {
        int width, height;
        std::uint32_t compression;
        phone::FormatClass expected;
    };
    // Two codes for planar 4:2:0 pictures, yet they get classes of their own and light different
    // labels. A compression of 0 is plain RGB.
    const std::uint32_t iyuv = VIDEO_FOURCC('I', 'Y', 'U', 'V'), i420 = VIDEO_FOURCC('I', '4', '2', '0');
    const Case cases[] = {
        {160, 120, 0, {1, vc::size_small, vc::pixels_rgb, 1}},
        {160, 120, iyuv, {2, vc::size_small, vc::pixels_yuv, 1}},
        {160, 120, i420, {3, vc::size_small, vc::pixels_i420, 1}},
        {320, 240, 0, {11, vc::size_large, vc::pixels_rgb, 2}},
        {320, 240, iyuv, {12, vc::size_large, vc::pixels_yuv, 2}},
        {320, 240, i420, {13, vc::size_large, vc::pixels_i420, 2}},
        {176, 144, 0, {}},
        {640, 480, 0, {}},
        {240, 320, 0, {}},
        {160, 120, VIDEO_FOURCC('Y', 'U', 'Y', '2'), {}},
    };
    for (const Case& c : cases) {
        // The remaining fields stay zero, so the class has to come from width, height and
        // compression alone.
        Video_Bitmap_Header h{};
        h.width = c.width;
        h.height = c.height;
        h.compression = c.compression;
        const phone::FormatClass got = phone::classify_camera_format(&h);
        EXPECT_EQ(got.number, c.expected.number) << c.width << "x" << c.height;
        EXPECT_EQ(got.size_label, c.expected.size_label) << c.width << "x" << c.height;
        EXPECT_EQ(got.pixel_label, c.expected.pixel_label) << c.width << "x" << c.height;
        EXPECT_EQ(got.bmmsize, c.expected.bmmsize) << c.width << "x" << c.height;
    }
    // With no header at all the result is the same number 0 as for an unknown format.
    EXPECT_EQ(phone::classify_camera_format(nullptr).number, 0);
}

// The rows the synthetic camera can deliver, as the tab lights them.
TEST_F(VideoTabTest, TheCamerasFormatLightsItsLabels) {
    struct Case {
        const char* camera;
        bool i420;
        std::set<int> lit;
        int bmmsize;
    };
    const Case cases[] = {
        {"synthetic:160x120@15", false, {vc::size_small, vc::pixels_rgb}, 1},
        {"synthetic:160x120@15", true, {vc::size_small, vc::pixels_i420}, 1},
        {"synthetic:320x240@15", false, {vc::size_large, vc::pixels_rgb}, 2},
        {"synthetic:320x240@15", true, {vc::size_large, vc::pixels_i420}, 2},
        {"synthetic:176x144@15", false, {}, 0},
    };
    open();
    for (const Case& c : cases) {
        // The device is read from the settings at the connect click, so each row changes it first.
        // The tab stays open over all rows.
        change([&](phone::Settings& s) { s.video_device = c.camera; });
        click(vc::camera_connect);
        ASSERT_TRUE(tab.camera_connected()) << c.camera;
        if (c.i420) {
            Video_Bitmap_Header h{};
            // Reads the current format and changes only the pixel layout, so the size stays that
            // of the camera in this row.
            ASSERT_EQ(Lumexo_Cap_Format_Get(&h), 1);
            h.compression = VIDEO_FOURCC('I', '4', '2', '0');
            // I420 has 12 bits per pixel: a full plane of brightness and two quarter planes of
            // colour, 160 x 120 x 12 / 8 = 28800 bytes.
            h.bit_count = 12;
            ASSERT_EQ(Lumexo_Cap_Format_Set(&h), 1) << c.camera;
            click(vc::format_dialog); // classifies again once the dialog closed
        }
        EXPECT_EQ(view.lit_format_labels(), c.lit) << c.camera << (c.i420 ? " I420" : "");
        // The format lamp is the counterpart of the labels: it blinks just when no label is lit.
        EXPECT_EQ(view.blinking(vc::format_error), c.lit.empty()) << c.camera;
        // The size class is also stored in the settings. The 176x144 row follows one that stored
        // 2, so its 0 shows that an unknown format overwrites the old value.
        EXPECT_EQ(current().bmmsize, c.bmmsize) << c.camera;
        // Disconnects so that the next row's connect opens the new device.
        click(vc::camera_disconnect);
    }
}

TEST_F(VideoTabTest, ACaptureStartIsRefusedWithItsLamps) {
    struct Case {
        const char* camera;
        int sendfmt;
        const char* codec;
        std::set<int> lamps; // blinking afterwards; empty: capture runs
    };
    // An unknown size is refused even with a good codec, the large size is refused in JPEG mode
    // but runs in codec mode, and an unusable codec is refused in JPEG mode as well as in codec
    // mode.
    const Case cases[] = {
        {"synthetic:176x144@15", 1, "MSVC", {vc::format_error, vc::start_error}},
        {"synthetic:320x240@15", 0, "MSVC", {vc::format_error, vc::compression_error}},
        {"synthetic:320x240@15", 1, "MSVC", {}},
        {"synthetic:160x120@15", 1, "XVID", {vc::compression_error}},
        {"synthetic:160x120@15", 0, "XVID", {vc::compression_error}},
        {"synthetic:160x120@15", 1, "ZZZZ", {vc::compression_error}},
        {"synthetic:160x120@15", 0, "MSVC", {}},
    };
    open();
    for (const Case& c : cases) {
        const std::string what = std::string(c.camera) + " " + c.codec + " sendfmt " +
                                 std::to_string(c.sendfmt);
        // Writes the codec straight into the settings. The mode is not set here but by the click
        // below, as a user would do it, and that click stores sendfmt.
        change([&](phone::Settings& s) {
            s.video_device = c.camera;
            s.sendcomp = c.codec;
        });
        click(c.sendfmt ? vc::codec_mode : vc::jpeg_mode);
        click(vc::camera_connect);
        click(vc::capture_start);
        EXPECT_EQ(view.blinking_lamps(), c.lamps) << what;
        // An empty lamp set stands for a capture that runs, so the same column decides both
        // checks.
        EXPECT_EQ(tab.capturing(), c.lamps.empty()) << what;
        // A refused start leaves the start button to try again.
        EXPECT_EQ(view.enabled(vc::capture_start), !tab.capturing()) << what;
        EXPECT_EQ(view.enabled(vc::capture_stop), tab.capturing()) << what;
        // The rows that did start are still capturing here. Disconnecting has to end that and put
        // out the lamps of a refused row, or they would show up in the next row's set.
        click(vc::camera_disconnect);
        EXPECT_TRUE(view.blinking_lamps().empty()) << what;
    }
}

TEST_F(VideoTabTest, WhileCapturingTheModeAndTheDialogsAreLocked) {
    // Controls that would change the format or the codec under a running capture. They are checked
    // both locked and free again after the stop.
    const int locked[] = {vc::jpeg_mode, vc::codec_mode, vc::source_dialog, vc::format_dialog,
                          vc::display_dialog, vc::compression_dialog};
    open();
    click(vc::camera_connect);
    click(vc::capture_start);
    ASSERT_TRUE(tab.capturing());
    for (int id : locked)
        EXPECT_FALSE(view.enabled(id)) << id;
    // Disconnecting is locked as well, so on the screen the way out is to stop the capture first.
    EXPECT_FALSE(view.enabled(vc::camera_disconnect));
    click(vc::capture_stop);
    for (int id : locked)
        EXPECT_TRUE(view.enabled(id)) << id;
    EXPECT_TRUE(view.enabled(vc::camera_disconnect));
}

TEST_F(VideoTabTest, JpegModeTakesTheCompressionDialogAway) {
    open();
    // The label shows the codec as soon as the tab is open, before any camera is connected.
    EXPECT_EQ(view.text(vc::compression_label), "MSVC");
    click(vc::camera_connect);
    // Checked with a camera connected, so that the loss of the button below is due to JPEG mode
    // and not to a missing camera.
    EXPECT_TRUE(view.enabled(vc::compression_dialog));
    click(vc::jpeg_mode);
    EXPECT_EQ(view.text(vc::compression_label), "JPG");
    EXPECT_FALSE(view.enabled(vc::compression_dialog));
    EXPECT_EQ(current().sendfmt, 0);
    // A codec chosen in JPEG mode still shows on the label.
    click(vc::choose_codec, "FMP4");
    EXPECT_EQ(view.text(vc::compression_label), "FMP4");
    // The codec is stored although JPEG mode is on, which is why the return to codec mode below
    // shows FMP4 and not MSVC.
    EXPECT_EQ(current().sendcomp, "FMP4");
    // Clicking the mode that is already on sets the label back to JPG and leaves the stored codec
    // alone.
    click(vc::jpeg_mode);
    EXPECT_EQ(view.text(vc::compression_label), "JPG");
    click(vc::codec_mode);
    EXPECT_EQ(view.text(vc::compression_label), "FMP4");
    EXPECT_TRUE(view.enabled(vc::compression_dialog));
    EXPECT_EQ(current().sendfmt, 1);
    // Not four characters: nothing changes.
    click(vc::choose_codec, "MP4");
    // The three-character code was dropped and the last good one is still stored.
    EXPECT_EQ(current().sendcomp, "FMP4");
}

// Uncompressed YUV at 320 x 240 outgrows a video message: every picture
// fails, the tick blinks "圧縮異常", and stopping the capture puts it out.
TEST_F(VideoTabTest, ACodecFailingOnPicturesBlinksTheCompressionLamp) {
    // The start itself succeeds with this codec, the failure shows only once pictures are
    // compressed. That is why the test waits for a lamp instead of expecting a refusal.
    change([](phone::Settings& s) {
        s.video_device = "synthetic:320x240@15";
        s.sendcomp = "yuv4";
    });
    open();
    click(vc::camera_connect);
    click(vc::capture_start);
    ASSERT_TRUE(tab.capturing());
    // The lamp depends on the camera's pace and on the ticks, so the loop polls for up to 10
    // seconds. Running out of time is caught by the check after it.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!view.blinking(vc::compression_failing) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        pump(); // the ticks
    }
    EXPECT_TRUE(view.blinking(vc::compression_failing));
    click(vc::capture_stop);
    EXPECT_FALSE(view.blinking(vc::compression_failing));
    EXPECT_TRUE(view.enabled(vc::capture_start)); // a later start may try again
}

TEST_F(VideoTabTest, AMissingCameraBlinksAndALaterConnectWorks) {
    // A device path that does not exist, so opening the camera fails at the connect click.
    change([](phone::Settings& s) { s.video_device = "v4l2:/dev/zelko-no-such-camera"; });
    open();
    click(vc::camera_connect);
    EXPECT_FALSE(tab.camera_connected());
    EXPECT_TRUE(view.blinking(vc::camera_error));
    EXPECT_FALSE(view.text(vc::camera_message).empty());
    // The connect button must stay usable, or the user could not try again. Capture stays locked
    // because there is no camera to start.
    EXPECT_TRUE(view.enabled(vc::camera_connect));
    EXPECT_FALSE(view.enabled(vc::capture_start));
    click(vc::camera_error); // the user puts the lamp out
    EXPECT_FALSE(view.blinking(vc::camera_error));

    // Only the setting changes. The tab is not reopened, so the second connect must pick up the
    // new device and clear the old message.
    change([](phone::Settings& s) { s.video_device = "synthetic:160x120@15"; });
    click(vc::camera_connect);
    EXPECT_TRUE(tab.camera_connected());
    EXPECT_EQ(view.lamp(vc::camera_ok), Lamp::active);
    EXPECT_TRUE(view.text(vc::camera_message).empty());
}

// A camera that goes away while capturing: the lamp and the reason show,
// and a new start after the stop streams again.
TEST_F(VideoTabTest, AnUnpluggedCameraIsShownAndALaterStartWorks) {
    change([](phone::Settings& s) { s.video_device = "synthetic:160x120@15,unplug=8"; });
    open();
    click(vc::camera_connect);
    // The camera is connected once, before the loop. The second round starts capture on the same
    // connection after the loss and the stop, and then loses the camera again.
    for (int round = 0; round < 2; ++round) {
        // The picture count runs on over both rounds, so each round compares with its own starting
        // value.
        const int before = view.pictures(vc::own_picture);
        click(vc::capture_start);
        ASSERT_TRUE(tab.capturing()) << round;
        // In the second round this shows that the start took back the unlit lamp, and the next
        // check that it removed the old message.
        EXPECT_EQ(view.lamp(vc::camera_ok), Lamp::active) << round;
        EXPECT_TRUE(view.text(vc::camera_message).empty()) << round;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!view.blinking(vc::camera_error) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            pump();
        }
        EXPECT_TRUE(view.blinking(vc::camera_error)) << round;
        EXPECT_NE(view.text(vc::camera_message).find("カメラが止まりました"), std::string::npos)
            << view.text(vc::camera_message);
        EXPECT_EQ(view.lamp(vc::camera_ok), Lamp::unlit) << round;
        // The camera delivered something in this round before it went away, so the start really
        // streamed.
        EXPECT_GT(view.pictures(vc::own_picture), before) << round;
        click(vc::capture_stop);
        EXPECT_TRUE(view.enabled(vc::capture_start)) << round;
    }
}

TEST_F(VideoTabTest, TheEndOfACallWithoutACameraLeavesTheButtonsAlone) {
    open();
    // The stop that comes with the end of a call must not act as if a capture had run: enabling
    // the start button here would offer a capture without a camera.
    click(vc::capture_stop);
    EXPECT_FALSE(view.enabled(vc::capture_start));
    EXPECT_FALSE(view.enabled(vc::camera_disconnect));
    EXPECT_TRUE(view.enabled(vc::camera_connect));
}

TEST_F(VideoTabTest, PicturesAreSentOnlyWhileTheCallIsUp) {
    open();
    click(vc::camera_connect);
    click(vc::capture_start);
    ASSERT_TRUE(tab.capturing());
    EXPECT_FALSE(view.main_blinking(phone::video_sending_lamp)); // no call: nothing leaves
    // The lamp needs three things at once: a running capture, the line up and sending switched on.
    // Capture already runs, so this step supplies the missing one.
    tab.line_state(true, false);
    pump();
    EXPECT_EQ(view.lamp(vc::line_up_label), Lamp::active);
    EXPECT_TRUE(view.main_blinking(phone::video_sending_lamp));
    // Switching sending off puts out the lamp with the line still up and capture still running.
    click(vc::send_off);
    EXPECT_FALSE(view.main_blinking(phone::video_sending_lamp));
    click(vc::send_on);
    EXPECT_TRUE(view.main_blinking(phone::video_sending_lamp));
    // Sending is still switched on here, so it is the line alone that ends it.
    tab.line_state(false, false);
    pump();
    EXPECT_EQ(view.lamp(vc::line_down_label), Lamp::refused);
    EXPECT_FALSE(view.main_blinking(phone::video_sending_lamp));
}

TEST_F(VideoTabTest, TheOwnPicturesAreDrawnUntilTheOwnDisplayIsSwitchedOff) {
    open();
    click(vc::camera_connect);
    click(vc::capture_start);
    ASSERT_TRUE(wait_for_pictures(vc::own_picture, 5));
    click(vc::own_off);
    // Switching off clears the picture exactly once, so the last frame does not stay on the
    // screen.
    EXPECT_EQ(view.emptied(vc::own_picture), 1);
    std::this_thread::sleep_for(300ms); // a picture under way when it was switched off
    // Counted after the pause, so a late picture belongs to the old total and does not fail the
    // comparison below.
    const int shown = view.pictures(vc::own_picture);
    // At 15 pictures a second about nine would arrive in this time if drawing went on.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(view.pictures(vc::own_picture), shown);
    click(vc::own_on);
    EXPECT_TRUE(wait_for_pictures(vc::own_picture, shown + 3));
}

// Every round starts the camera, capture and the display and ends them
// again, as a user switching video on and off during a call does.
TEST_F(VideoTabTest, VideoSwitchedOnAndOffLeavesNoThreadOrDescriptor) {
    open();
    // Counted after the tab is open, so whatever the tab keeps for its whole life is part of the
    // baseline and only what a round leaves behind shows.
    const int threads = test_support::settled_thread_count();
    const int descriptors = test_support::open_descriptor_count();
    // With 50 rounds even one thread or descriptor left per round adds up to 50.
    for (int round = 0; round < 50; ++round) {
        click(vc::display_start);
        click(vc::camera_connect);
        click(vc::capture_start);
        // Stops at the first round that fails to start, since the counts would mean nothing
        // without all three parts having run.
        ASSERT_TRUE(tab.capturing() && tab.display_running()) << round;
        // Capture ends before the camera it reads from is disconnected, and the display, which was
        // started first, ends last.
        click(vc::capture_stop);
        click(vc::camera_disconnect);
        click(vc::display_stop);
        ASSERT_FALSE(tab.camera_connected() || tab.display_running()) << round;
    }
    // Exact equality: one thread too many or too few fails, and so does one descriptor below.
    EXPECT_EQ(test_support::settled_thread_count(), threads);
    EXPECT_EQ(test_support::open_descriptor_count(), descriptors);
}

} // namespace
