// The sound output that the player loads (Qt Multimedia's on Linux, WASAPI on Windows), on the
// system's own device, and the window playing with it. Without a sound device there is nothing to
// test and the program is skipped; the Windows suite under wine plays into a null sink of a sound
// server of its own (scripts/windows).
#include "gui_fixture.h"

#include "media_fixtures.h"
#include "patience.h"
#include "playback.h"
#include "player.h"
#include "qtest_main.h"
#include "sound_output.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;

class TestSoundOutput : public GuiFixture {
    Q_OBJECT

    std::unique_ptr<SoundOutput> _output;

    Player* player() const { return find<Player>("player"); }

    // Writes the sound as fast as the output takes it. What it has heard, written less queued,
    // never goes back, never passes what was written, and cannot run ahead of the wall's clock by
    // more than what a device takes in at once.
    void write_all(const QByteArray& pcm) {
        QElapsedTimer wall;
        wall.start();
        qsizetype written = 0;
        double heard_before = 0.0;
        while (written < pcm.size()) {
            const qsizetype taken = _output->write(QByteArrayView(pcm).sliced(written));
            QVERIFY2(taken >= 0 && taken % 4 == 0 && taken <= pcm.size() - written, qPrintable(QString::number(taken)));
            written += taken;
            const qint64 queued = _output->queued_microseconds();
            const double heard = double(written) / PLAYBACK_BYTES_PER_SECOND - double(queued) / 1e6;
            QVERIFY2(queued >= 0 && heard >= heard_before - 0.001, qPrintable(QString::number(heard)));
            QVERIFY2(heard <= double(wall.nsecsElapsed()) / 1e9 + 0.25, qPrintable(QString::number(heard)));
            heard_before = heard;
            QVERIFY(wall.elapsed() < PATIENCE_MS);
            QTest::qWait(4);
        }
    }

private slots:
    void initTestCase() {
        SoundOpening opening = open_sound_output();
        if (!opening.output)
            QSKIP(qPrintable(QStringLiteral("No sound output here: ") + opening.failure));
        _output = std::move(opening.output);
    }
    void cleanup() {
        if (_output)
            _output->stop();
        close_window();
    }

    // A second of silence (nothing to hear at a desk with speakers), then the queue empties, and
    // a stop and a start begin again from nothing.
    void plays_what_it_takes_and_starts_again() {
        QVERIFY(_output->start(PLAYBACK_SAMPLE_RATE));
        const QByteArray second(PLAYBACK_BYTES_PER_SECOND, '\0');
        write_all(second);
        QTRY_COMPARE_WITH_TIMEOUT(_output->queued_microseconds(), 0, PATIENCE_MS);
        QVERIFY(_output->start(PLAYBACK_SAMPLE_RATE));
        QVERIFY(_output->write(QByteArrayView(second).first(PLAYBACK_BYTES_PER_SECOND / 10)) > 0);
        _output->stop();
        QCOMPARE(_output->queued_microseconds(), 0);
        QVERIFY(_output->start(PLAYBACK_SAMPLE_RATE));
        write_all(QByteArray(PLAYBACK_BYTES_PER_SECOND / 10, '\0'));
    }

    // The window plays a video with its sound, which is then the clock, and stops at End.
    void the_window_plays_with_sound() {
        open_window();
        load(make_counting_video(media_dir()));
        set_range("1", "2");
        QSignalSpy notices(player(), &Player::no_sound);
        press_widget(find<QPushButton>("play_btn"));
        QTRY_VERIFY_WITH_TIMEOUT(!player()->playing(), PATIENCE_MS);
        QVERIFY(!player()->silent());
        QCOMPARE(notices.size(), 0);
        QCOMPARE(player()->position(), 2.0);
        QVERIFY(player()->shown_frames() > 0);
        QCOMPARE(player()->shown_frames() + player()->dropped_frames(), 25);
    }
};

VELMORA_TEST_MAIN(TestSoundOutput)
#include "test_sound_output.moc"
