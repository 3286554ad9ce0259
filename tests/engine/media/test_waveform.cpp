/*
 * Checks how the peaks of a sound file are worked out: planning the parts, turning raw samples
 * into one peak per bucket, and merging the parts. The planning, reader and merge tests work on
 * hand-made numbers and bytes. The last test takes a generated MP3 through waveform_of, which runs
 * FFmpeg once per part, feeds what it wrote to a PeakReader and merges the results. A reader's
 * peaks cover the whole file with silence outside its own part, so keeping the louder value is all
 * a merge has to do.
 */
#include "media_fixtures.h"
#include "patience.h"
#include "qtest_main.h"
#include "waveform.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>

using namespace velmora;
namespace fixtures = velmora::testing;

namespace {

// Bare names without a folder, so finding both programs is left to the search path.
const Tools TOOLS{QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")};

// Packs samples as 16-bit little-endian whatever the host's byte order: 16384 (0x4000) becomes the
// bytes 00 40. Values must lie within -32768 to 32767 to survive the cast.
QByteArray pcm(const QList<int>& samples) {
    QByteArray bytes;
    for (const int sample : samples) {
        char pair[2];
        qToLittleEndian<qint16>(qint16(sample), pair);
        bytes.append(pair, 2);
    }
    return bytes;
}

// The peaks of the whole file, read part by part as the window does.
Result<Waveform> waveform_of(const QString& path, double duration, int buckets,
                             const std::vector<WaveformPart>& parts) {
    Waveform whole;
    // Starts as silence in all buckets, so the merges below have a full-length waveform to raise.
    whole.peaks.assign(std::size_t(buckets), 0.0f);
    for (const WaveformPart& part : parts) {
        QProcess ffmpeg;
        const QStringList command = build_waveform_command(TOOLS, path, part);
        ffmpeg.start(command.first(), command.mid(1));
        // Waiting for the end first means the one read below gets the complete output of the part.
        // A timeout or a failure status ends the whole run with FFmpeg's own message.
        if (!ffmpeg.waitForFinished(fixtures::PATIENCE_MS) || ffmpeg.exitCode() != 0)
            return Failure{QString::fromUtf8(ffmpeg.readAllStandardError())};
        PeakReader reader(duration, buckets, part);
        reader.feed(ffmpeg.readAllStandardOutput());
        const Result<Waveform> read = reader.finish();
        if (!read)
            return read;
        // A bucket that straddles two parts gets a peak from both readers; merging keeps the
        // louder one.
        whole.merge(read.value());
    }
    return whole;
}

// Looks at the buckets from up to but not including to. The range must not be empty, since the
// iterator found is dereferenced unchecked; the same holds for quietest.
float loudest(const Waveform& waveform, int from, int to) {
    return *std::max_element(waveform.peaks.begin() + from, waveform.peaks.begin() + to);
}

float quietest(const Waveform& waveform, int from, int to) {
    return *std::min_element(waveform.peaks.begin() + from, waveform.peaks.begin() + to);
}

} // namespace

class TestWaveform : public QObject {
    Q_OBJECT

    QTemporaryDir _media;

private slots:
    // Qt Test runs parts() once for each row added here. 150 seconds make three parts although
    // four may run at once, while 600 seconds are held to the four allowed.
    void parts_data() {
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("parts");
        QTest::newRow("short: one") << 3.0 << 4 << 1;
        QTest::newRow("a minute: one") << 60.0 << 4 << 1;
        QTest::newRow("two and a half minutes: three") << 150.0 << 4 << 3;
        QTest::newRow("ten minutes: as many as run at once") << 600.0 << 4 << 4;
        QTest::newRow("one at a time") << 600.0 << 1 << 1;
        QTest::newRow("none asked for: one") << 600.0 << 0 << 1;
        QTest::newRow("no length: none") << 0.0 << 4 << 0;
        QTest::newRow("endless: none") << qInf() << 4 << 0;
    }

    // The parts follow each other without a gap and end with the file.
    void parts() {
        QFETCH(double, duration);
        QFETCH(int, parallel);
        const std::vector<WaveformPart> parts = plan_waveform(duration, parallel);
        QTEST(int(parts.size()), "parts");
        double next = 0.0;
        for (const WaveformPart& part : parts) {
            // With next starting at 0, this also requires the first part to begin at the start of
            // the file.
            QCOMPARE(part.start, next);
            QVERIFY(part.length > 0.0);
            next = part.start + part.length;
        }
        if (!parts.empty())
            QCOMPARE(next, duration);
    }

    void reader_data() {
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("start");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QList<float>>("peaks");
        QTest::addColumn<QString>("error");
        const int rate = WAVEFORM_SAMPLE_RATE;
        // One second in four spans of a quarter second: 2000 samples each.
        const auto second = [&](int a, int b, int c, int d) {
            QList<int> samples;
            for (const int level : {a, b, c, d})
                samples += QList<int>(rate / 4, level);
            return pcm(samples);
        };
        // Peaks are absolute values divided by 32768, so -32768 gives exactly 1.0 and 32767 falls
        // just short of it.
        QTest::newRow("levels per span") << 1.0 << 0.0 << second(0, 16384, -32768, 32767)
                                         << QList<float>{0.0f, 0.5f, 1.0f, 32767.0f / 32768.0f} << QString();
        // One sample decides its span: -8192 / 32768 gives 0.25 after dropping the sign. The three
        // extra samples push the last zeros past the duration.
        QTest::newRow("the loudest sample of a span") << 1.0 << 0.0 << pcm({100, -8192, 3}) + second(0, 0, 0, 0)
                                                      << QList<float>{0.25f, 0.0f, 0.0f, 0.0f} << QString();
        // Two seconds in four buckets make half a second each. A part starting at 1.0 therefore
        // fills buckets 2 and 3, and its loud first half second lands in bucket 2.
        QTest::newRow("a later part") << 2.0 << 1.0 << second(16384, 16384, 0, 0)
                                      << QList<float>{0.0f, 0.0f, 0.5f, 0.0f} << QString();
        QTest::newRow("nothing: silence") << 1.0 << 0.0 << QByteArray() << QList<float>{0, 0, 0, 0} << QString();
        // Half a second too much is still accepted, and its level of 8192 / 32768 counts for the
        // last bucket.
        QTest::newRow("past the duration: the last span")
            << 1.0 << 0.0 << second(0, 0, 0, 0) + pcm(QList<int>(rate / 2, 8192)) << QList<float>{0, 0, 0, 0.25f}
            << QString();
        QTest::newRow("half a sample at the end") << 1.0 << 0.0 << pcm({1, 2}) + "x" << QList<float>{}
                                                  << QStringLiteral("FFmpeg's sound was cut off inside a sample");
        // The part is one second long and one more is tolerated, so 2 * rate samples would pass
        // and one more fails.
        QTest::newRow("more than a second past the part")
            << 1.0 << 0.0 << pcm(QList<int>(2 * rate + 1, 1)) << QList<float>{}
            << QStringLiteral("FFmpeg wrote more sound than the file holds");
    }

    void reader() {
        QFETCH(double, duration);
        QFETCH(double, start);
        QFETCH(QByteArray, output);
        QFETCH(QString, error);
        const WaveformPart part{start, 1.0};
        // However the output is cut into pieces, an odd one included.
        for (const qsizetype piece : {output.size() + 1, qsizetype(1), qsizetype(777)}) {
            // A fresh reader for each piece size: all at once, byte by byte, and 777 bytes. The
            // last two split samples between feeds, so the reader has to carry a lone byte over.
            PeakReader reader(duration, 4, part);
            for (qsizetype at = 0; at < output.size(); at += piece)
                reader.feed(QByteArrayView(output).sliced(at, std::min(piece, output.size() - at)));
            const Result<Waveform> read = reader.finish();
            QCOMPARE(read.error(), error);
            if (read)
                QTEST(QList<float>(read->peaks.begin(), read->peaks.end()), "peaks");
        }
    }

    void merge_keeps_the_louder() {
        Waveform first;
        first.peaks = {0.1f, 0.9f, 0.0f};
        Waveform second;
        second.peaks = {0.5f, 0.2f, 0.0f};
        first.merge(second);
        // The louder value comes once from each side. The extra parentheses keep the macro from
        // splitting its argument at the commas.
        QCOMPARE(QList<float>(first.peaks.begin(), first.peaks.end()), (QList<float>{0.5f, 0.9f, 0.0f}));
    }

    // Thirty spans of a tenth of a second: loud in the second second only, read whole and in parts.
    void peaks_follow_the_sound_data() {
        QTest::addColumn<QList<double>>("starts");
        QTest::newRow("one part") << QList<double>{0.0};
        // With buckets of about 0.1 seconds, 1.25 falls inside bucket 12, so two parts each see a
        // piece of it.
        QTest::newRow("parts split inside the tone") << QList<double>{0.0, 1.25, 1.5};
    }

    void peaks_follow_the_sound() {
        QFETCH(QList<double>, starts);
        const QString song = fixtures::make_burst_mp3(_media.path());
        const double duration = fixtures::probed_duration(song);
        std::vector<WaveformPart> parts;
        // A part lasts until the next start, the last one until the probed end: starts 0, 1.25 and
        // 1.5 give lengths 1.25, 0.25 and duration - 1.5.
        for (qsizetype i = 0; i < starts.size(); ++i)
            parts.push_back({starts[i], (i + 1 < starts.size() ? starts[i + 1] : duration) - starts[i]});
        const Result<Waveform> waveform = waveform_of(song, duration, 30, parts);
        QVERIFY2(waveform.ok(), qPrintable(waveform.error()));
        // The tone covers roughly buckets 10 to 19. Buckets 9, 10, 19 and 20 at its edges are left
        // out of the checks, as MP3 coding does not keep edges sharp.
        QVERIFY2(loudest(waveform.value(), 0, 9) < 0.05f, "sound before the tone");
        QVERIFY2(quietest(waveform.value(), 11, 19) > 0.5f, "the tone is missing");
        QVERIFY2(loudest(waveform.value(), 21, 30) < 0.05f, "sound after the tone");
    }
};

VELMORA_GUILESS_TEST_MAIN(TestWaveform)
#include "test_waveform.moc"
