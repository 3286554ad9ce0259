/*
 * Generates media files in a temporary directory and probes them back, checking that tests using
 * these fixtures get the expected duration and streams.
 */
#include "media_fixtures.h"

#include <QTemporaryDir>
#include <QtTest>

class TestSmoke : public QObject {
    Q_OBJECT
private slots:
    void fixtures_are_playable() {
        QTemporaryDir dir;
        const QString mp4 = velmora::testing::make_mp4(dir.path());
        QVERIFY(qAbs(velmora::testing::probed_duration(mp4) - 3.0) < 0.2);
        QCOMPARE(velmora::testing::probed_codec_types(mp4), (QStringList{"video", "audio"}));
        const QString mp3 = velmora::testing::make_mp3(dir.path(), "c.mp3", 2.0, true);
        // Comparing whole lists fixes stream order too: this file must report audio first, the
        // reverse of the MP4.
        QCOMPARE(velmora::testing::probed_codec_types(mp3), (QStringList{"audio", "video"}));
        const QString dual = velmora::testing::make_two_audio(dir.path());
        QCOMPARE(velmora::testing::probed_codec_types(dual), (QStringList{"video", "audio", "audio"}));
    }
};

QTEST_GUILESS_MAIN(TestSmoke)
#include "test_smoke.moc"
