// The settings x264 and x265 leave in a stream, given back to them, make the same parameter sets:
// what lets re-encoded frames join copied ones. Checked field by field on real encodes.

#include "child_process.h"
#include "config.h"
#include "encoder_settings.h"
#include "environment.h"
#include "header_trace.h"
#include "patience.h"
#include "qtest_main.h"
#include "smart_cut.h"
#include "source_facts.h"
#include "tool_wait.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace velmora;

namespace {

// Returns an empty string when the program exits with 0, otherwise its error output, so comparing
// the result with an empty string prints ffmpeg's own message on failure. Through errors the
// caller gets the error output in either case.
QString run(const QString& program, const QStringList& args, QByteArray* errors = nullptr) {
    QProcess process;
    process.start(program, args);
    process.waitForFinished(testing::PATIENCE_MS);
    const QByteArray output = process.readAllStandardError();
    if (errors != nullptr)
        *errors = output;
    return process.exitCode() == 0 ? QString() : QString::fromUtf8(output);
}

// ffmpeg draws the test picture itself, so no input file is needed. Both encodes of a row use the
// same size and rate, as these are part of the parameter sets compared.
QStringList picture(int frames) {
    return {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", QString::number(frames)};
}

// The parameter sets as trace_headers describes them, a field a line, up to the first message
// that is not one (x265 keeps its settings text beside them).
QStringList parameter_sets(const QString& path) {
    QByteArray log;
    // Copies a single packet to the null output just to make the filter print. The log level is
    // left at ffmpeg's default because trace_headers writes at the info level; a quieter one would
    // leave the log empty.
    run("ffmpeg",
        {"-hide_banner", "-i", path, "-map", "0:v:0", "-c", "copy", "-frames:v", "1", "-bsf:v", "trace_headers", "-f",
         "null", "-"},
        &log);
    QStringList fields;
    // Fields count only once the "Extradata" line has been seen; without that line the result is
    // empty.
    bool in_extradata = false;
    for (const QByteArray& line : log.split('\n')) {
        if (!line.startsWith("[trace_headers"))
            continue;
        // Cuts off the "[trace_headers @ ...]" prefix, whose address can differ from run to run,
        // and evens out the spacing, so that lines from two runs can be compared.
        const QByteArray text = line.mid(line.indexOf("] ") + 2).simplified();
        if (text == "Extradata")
            in_extradata = true;
        else if (text.contains("Supplemental") || text.startsWith("Packet:"))
            break;
        else if (in_extradata)
            fields << QString::fromLatin1(text);
    }
    return fields;
}

} // namespace

// Each row goes round once: encode a picture, read the settings back from the stream, encode again
// with the arguments found, and compare the parameter sets of both.
class TestEncoderSettings : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Raised once per row; the row's made-, source- and again- files share the number.
    int _made = 0;
    FfmpegVersion _version;

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        testing::use_scratch_user_folders(_dir.filePath("home"), _dir.filePath("data"));
        const Result<FfmpegVersion> version = read_ffmpeg_version(find_tools());
        QVERIFY2(version, qPrintable(version.error()));
        _version = version.value();
        // A skip in initTestCase skips every test of the class.
        if (!_version.makes_frame_accurate_cuts())
            QSKIP("This ffmpeg cannot make frame-accurate cuts (it is older than 5.1).");
    }

    void gives_back_the_parameter_sets_data() {
        QTest::addColumn<QString>("container");
        QTest::addColumn<QStringList>("encoder");
        QTest::addColumn<bool>("without_text");
        const QStringList x264{"-c:v", "libx264"};
        // Keeps x265's own progress and information lines out of the error output.
        const QStringList x265{"-c:v", "libx265", "-x265-params", "log-level=error"};
        // x264's rows twice: with its settings text, and without it (a copy from a later keyframe,
        // or the text removed), where the settings are told from the parameter sets themselves.
        const auto x264_row = [&](const QString& name, const char* container, const QStringList& args) {
            QTest::newRow(qPrintable(name)) << container << x264 + args << false;
            QTest::newRow(qPrintable(name + QStringLiteral(", without its settings text")))
                << container << x264 + args << true;
        };
        for (const char* preset : {"ultrafast", "veryfast", "faster", "fast", "medium", "slow", "veryslow"})
            x264_row(QStringLiteral("x264 %1").arg(preset), "mp4", {"-preset", preset});
        x264_row("x264 average bit rate", "mp4", {"-b:v", "300k"});
        x264_row("x264 constant QP", "mp4", {"-qp", "20"});
        x264_row("x264 CRF 18.5", "mp4", {"-crf", "18.5"});
        x264_row("x264 capped CRF", "mkv", {"-crf", "20", "-maxrate", "1M", "-bufsize", "2M"});
        x264_row("x264 film, open GOP", "mkv", {"-tune", "film", "-x264-params", "open-gop=1"});
        x264_row("x264 animation, strict B-pyramid", "mp4", {"-tune", "animation", "-x264-params", "b-pyramid=strict"});
        x264_row("x264 without B-frames, simple weighting", "mp4", {"-bf", "0", "-x264-params", "weightp=1"});
        x264_row("x264 baseline profile", "mp4", {"-profile:v", "baseline"});
        x264_row("x264 main profile", "mp4", {"-profile:v", "main"});
        x264_row("x264 10-bit", "mp4", {"-pix_fmt", "yuv420p10le"});
        x264_row("x264 4:2:2", "mkv", {"-pix_fmt", "yuv422p", "-preset", "veryfast"});
        x264_row("x264 4:4:4", "mp4", {"-pix_fmt", "yuv444p", "-preset", "faster"});
        x264_row("x264 BT.709", "mp4", {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
        for (const char* preset : {"ultrafast", "fast", "medium"})
            QTest::addRow("x265 %s", preset) << "mkv" << x265 + QStringList{"-preset", preset} << false;
        // Spells out the whole list because a second -x265-params would replace the first one, and
        // the log level with it.
        QTest::newRow("x265 closed GOP") << "mp4"
                                         << QStringList{"-c:v", "libx265", "-x265-params", "log-level=error:open-gop=0"}
                                         << false;
        QTest::newRow("x265 10-bit") << "mkv" << x265 + QStringList{"-pix_fmt", "yuv420p10le", "-preset", "fast"}
                                     << false;
    }

    void gives_back_the_parameter_sets() {
        QFETCH(QString, container);
        QFETCH(QStringList, encoder);
        QFETCH(bool, without_text);
        const QString made = _dir.filePath(QStringLiteral("made-%1.%2").arg(++_made).arg(container));
        QCOMPARE(run("ffmpeg", QStringList{"-y", "-v", "error"} + picture(6) + encoder + QStringList{made}), QString());
        QString source = made;
        if (without_text) {
            source = _dir.filePath(QStringLiteral("source-%1.%2").arg(_made).arg(container));
            // Type 6 is the H.264 unit for supplemental information, where x264 puts its settings
            // text. The number differs in H.265, and only x264 rows ask for this step. The streams
            // are copied, so the parameter sets stay those of the first encode.
            QCOMPARE(run("ffmpeg", {"-y", "-v", "error", "-i", made, "-c", "copy", "-bsf:v",
                                    "filter_units=remove_types=6", source}),
                     QString());
        }

        const Tools tools = find_tools();
        const Result<SourceFacts> facts = read_source_facts(tools, source);
        QVERIFY2(facts, qPrintable(facts.error()));
        const Result<HeaderTrace> headers = read_header_trace(tools, source, facts->video->codec);
        QVERIFY2(headers, qPrintable(headers.error()));
        // Makes sure the row tests what its name says: had the text survived the removal, the
        // settings could simply be read from it.
        QCOMPARE(headers->encoder_info.isEmpty(), without_text);
        const Result<QStringList> given = matching_encoder_args(*facts->video, headers.value(), _version);
        QVERIFY2(given, qPrintable(given.error()));

        const QString again = _dir.filePath(QStringLiteral("again-%1.%2").arg(_made).arg(container));
        QByteArray warnings;
        // Three frames are enough here, since only the parameter sets are compared. The return
        // value is not needed: a failed encode puts its message in the same text, which must be
        // empty.
        run("ffmpeg",
            QStringList{"-y", "-v", "warning"} + picture(3) + QStringList{"-fps_mode", "passthrough"} + given.value() +
                QStringList{again},
            &warnings);
        // A warning counts as a failure, because ffmpeg can pass over an encoder option with just
        // a warning and still exit with 0.
        QCOMPARE(detail::decode_output(warnings).trimmed(), QString());
        const QStringList expected = parameter_sets(source);
        // Two traces that both found nothing would compare as equal, so this demands that a real
        // set of fields was read first.
        QVERIFY(expected.size() > 20);
        QCOMPARE(parameter_sets(again), expected);
    }
};

VELMORA_GUILESS_TEST_MAIN(TestEncoderSettings)
#include "test_encoder_settings.moc"
