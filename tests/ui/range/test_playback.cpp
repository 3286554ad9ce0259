// Playing the range in the real window, with the counting video, whose every frame tells its
// number by its colour: where play starts and stops, which frame shows for which time, the play
// keys, and playing without a sound device (the tests run with none).
#include "gui_fixture.h"

#include "frame_steps.h"
#include "media_fixtures.h"
#include "player.h"
#include "qtest_main.h"
#include "seconds_slider.h"
#include "timeline_strip.h"
#include "viewer.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace velmora;
using namespace velmora::testing;

namespace {

constexpr double RATE = 25.0;

int frame_of(const QImage& picture) {
    const QColor colour = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    return counted_frame(colour.red(), colour.green(), colour.blue());
}

struct Shown {
    double seconds;
    int frame;
};

QList<Shown> shown_of(const QSignalSpy& spy) {
    QList<Shown> shown;
    for (const QList<QVariant>& call : spy)
        shown.append({call[1].toDouble(), frame_of(call[0].value<QImage>())});
    return shown;
}

} // namespace

class TestPlayback : public GuiFixture {
    Q_OBJECT

    Player* player() const { return find<Player>("player"); }
    void wait_until_stopped() { QTRY_VERIFY_WITH_TIMEOUT(!player()->playing(), PATIENCE_MS); }
    // The keys act where no time field has the focus: here, on the start slider.
    void press_play_key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        activate_window();
        find<QWidget>("start_slider")->setFocus();
        QTest::keyClick(find<QWidget>("start_slider"), key, modifiers);
    }
    // Every picture shown is the frame of its time, and its time lies in [from, to).
    static void expect_frames_of_their_times(const QList<Shown>& shown, double from, double to) {
        QVERIFY(!shown.isEmpty());
        for (const Shown& picture : shown) {
            QCOMPARE(picture.frame, int(std::lround(picture.seconds * RATE)));
            QVERIFY2(picture.seconds >= from - 1e-9 && picture.seconds < to,
                     qPrintable(QString::number(picture.seconds)));
        }
    }

public:
    // No sound device, wherever the tests run: the sound server is one that is not there (under
    // wine, tests/CMakeLists.txt switches wine's sound drivers off).
    static void initMain() { qputenv("PULSE_SERVER", "unix:/nonexistent/velmora-test"); }

private slots:
    void init() {
        open_window();
        load(make_counting_video(media_dir()));
    }
    void cleanup() { close_window(); }

    // Play stops at End, where its head then stands; each picture is the frame of its time, the
    // first of them the frame at Start.
    void plays_from_start_to_end() {
        set_range("1", "2");
        QSignalSpy pictures(player(), &Player::picture);
        press_widget(find<QPushButton>("play_btn"));
        QVERIFY(player()->playing());
        QCOMPARE(find<QPushButton>("play_btn")->text(), QStringLiteral("■ Stop"));
        wait_until_stopped();
        QCOMPARE(player()->position(), 2.0);
        QCOMPARE(find<TimelineStrip>("timeline")->play_head(), 2.0);
        QCOMPARE(find<QPushButton>("play_btn")->text(), QStringLiteral("▶ Play"));
        const QList<Shown> shown = shown_of(pictures);
        expect_frames_of_their_times(shown, 1.0, 2.0);
        QCOMPARE(shown.first().frame, 25);
        QCOMPARE(player()->shown_frames() + player()->dropped_frames(), 25);
        QCOMPARE(frame_of(find<Viewer>("viewer")->shown()), shown.last().frame);
    }

    // Two seconds either side of the handle, within the file.
    void plays_around_a_handle_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::newRow("around Start, near the file's start") << "play_around_start" << 0.0 << 3.6;
        QTest::newRow("around End, near the file's end") << "play_around_end" << 1.0 << 4.0;
    }

    void plays_around_a_handle() {
        QFETCH(QString, button);
        QFETCH(double, from);
        QFETCH(double, to);
        set_range("1.6", "3");
        QSignalSpy pictures(player(), &Player::picture);
        QSignalSpy stops(player(), &Player::stopped);
        press_widget(find<QPushButton>(button));
        wait_until_stopped();
        QCOMPARE(stops.size(), 1);
        QCOMPARE(stops.first().first().toDouble(), to);
        const QList<Shown> shown = shown_of(pictures);
        expect_frames_of_their_times(shown, from, to);
        QCOMPARE(shown.first().seconds, from);
    }

    // Space plays the selection and stops it; with End moved last, the stretch before End.
    void space_plays_from_the_handle_moved_last() {
        set_range("1", "3");
        press_widget(find<QPushButton>("start_frame_forward"));
        QSignalSpy pictures(player(), &Player::picture);
        press_play_key(Qt::Key_Space);
        QVERIFY(player()->playing());
        QTRY_VERIFY_WITH_TIMEOUT(!pictures.isEmpty(), PATIENCE_MS);
        press_play_key(Qt::Key_Space);
        QVERIFY(!player()->playing());
        QCOMPARE(shown_of(pictures).first().seconds, 1.04);
        pictures.clear();
        press_widget(find<QPushButton>("end_frame_back"));
        press_play_key(Qt::Key_Space);
        wait_until_stopped();
        QCOMPARE(shown_of(pictures).first().seconds, 1.04);
        QCOMPARE(player()->position(), 2.96);
    }

    // L forwards from the handle moved last and faster, K stops, J backwards; I and O put Start
    // and End where play stands, on a frame.
    void shuttle_keys_and_marks() {
        press_widget(find<QPushButton>("start_frame_forward"));
        press_play_key(Qt::Key_L);
        QCOMPARE(player()->speed(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(player()->position() > 0.5, PATIENCE_MS);
        press_play_key(Qt::Key_K);
        QVERIFY(!player()->playing());
        const double first = player()->position();
        press_play_key(Qt::Key_I);
        QCOMPARE(text_of("start_entry"), format_time(FrameGrid(RATE).snap(first)));
        press_play_key(Qt::Key_L);
        press_play_key(Qt::Key_L);
        QCOMPARE(player()->speed(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(player()->position() > first + 0.5 || !player()->playing(), PATIENCE_MS);
        press_play_key(Qt::Key_K);
        const double second = player()->position();
        QVERIFY(second > first);
        press_play_key(Qt::Key_O);
        QCOMPARE(text_of("end_entry"), format_time(FrameGrid(RATE).snap(second)));
        QSignalSpy moves(player(), &Player::moved);
        press_play_key(Qt::Key_J);
        QCOMPARE(player()->speed(), -1);
        QTRY_VERIFY_WITH_TIMEOUT(moves.size() > 3, PATIENCE_MS);
        press_play_key(Qt::Key_K);
        QVERIFY(player()->position() < second);
        for (qsizetype i = 1; i < moves.size(); ++i)
            QVERIFY(moves[i].first().toDouble() <= moves[i - 1].first().toDouble());
    }

    // In a time field Space is typed, not played; Ctrl+Space plays from there.
    void a_field_keeps_space_and_ctrl_space_plays() {
        type_into("start_entry", "1");
        QTest::keyClick(find<QLineEdit>("start_entry"), Qt::Key_Space);
        QCOMPARE(text_of("start_entry"), QStringLiteral("1 "));
        QVERIFY(!player()->playing());
        QTest::keyClick(find<QLineEdit>("start_entry"), Qt::Key_Space, Qt::ControlModifier);
        QVERIFY(player()->playing());
    }

    // A sound file plays with the line moving over its waveform, and stops where it should.
    void a_sound_file_plays_with_the_line_on_its_waveform() {
        load(make_mp3(media_dir(), "song.mp3", 3.0));
        set_range("0.5", "1.5");
        QSignalSpy moves(player(), &Player::moved);
        QSignalSpy pictures(player(), &Player::picture);
        press_widget(find<QPushButton>("play_btn"));
        wait_until_stopped();
        QCOMPARE(player()->position(), 1.5);
        QCOMPARE(find<TimelineStrip>("timeline")->play_head(), 1.5);
        QVERIFY(moves.size() > 2);
        for (const QList<QVariant>& move : moves)
            QVERIFY(move.first().toDouble() >= 0.5 && move.first().toDouble() <= 1.5);
        QCOMPARE(pictures.size(), 0);
        QVERIFY(find<TimelineStrip>("timeline")->shows_waveform());
    }

    // Without a sound device the pictures play all the same, and the status line says so once.
    void plays_silently_without_a_sound_device() {
        set_range("1", "1.5");
        QSignalSpy notices(player(), &Player::no_sound);
        press_widget(find<QPushButton>("play_btn"));
        wait_until_stopped();
        QVERIFY(player()->silent());
        QCOMPARE(player()->position(), 1.5);
        QVERIFY2(text_of("status_label").startsWith(QStringLiteral("No sound output")),
                 qPrintable(text_of("status_label")));
        QVERIFY(text_of("status_label").endsWith(QStringLiteral("playing without sound.")));
        // Every build makes the sound module, Windows' too: what is missing is the device.
        QVERIFY2(!text_of("status_label").contains(QStringLiteral("module")), qPrintable(text_of("status_label")));
        press_widget(find<QPushButton>("play_btn"));
        wait_until_stopped();
        QCOMPARE(notices.size(), 1);
    }
};

VELMORA_TEST_MAIN(TestPlayback)
#include "test_playback.moc"
