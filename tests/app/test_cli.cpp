// velmora-cli as a script or a user at a terminal runs it: the real program on real media, its
// output, its exit statuses, Ctrl+C in the middle of an export, and a name taken meanwhile.
#include "cli_arguments.h"
#include "environment.h"
#include "files.h"
#include "indexed_media.h"
#include "media_fixtures.h"
#include "patience.h"
#include "qtest_main.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <csignal>
#endif

using namespace velmora;
namespace fixtures = velmora::testing;

namespace {

// What one finished run left behind. The status of -1 stays when the program did not finish in
// time, which keeps such a run apart from one that ended with 0.
struct Ran {
    int status = -1;
    QString out;
    QString err;
};

// Hidden and system entries count too, so a leftover whose name starts with a dot also shows up
// when a test expects an empty folder or a single file.
QStringList entries_in(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// Most tests call run(), which waits for the end and returns everything at once. The two that step
// in during an export use start() and keep the process themselves. The clip and the user folders
// are shared by all tests, so a test that writes settings has to remove them again.
class TestCli : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // The path of a three-second clip made once in initTestCase; the tests use it only as input.
    QString _clip;
    int _folders = 0;

    // The counter goes up with each call, giving out-1, out-2 and so on. Data rows call it too, so
    // a listing holds only what that one run wrote.
    QString fresh_folder() {
        const QString folder = _dir.filePath(QStringLiteral("out-%1").arg(++_folders));
        QDir().mkpath(folder);
        return folder;
    }

    // The working directory is the scratch folder, so a bare "clip.mp4" in a data row names the
    // shared clip. Returns without waiting for the program.
    void start(QProcess& program, const QStringList& arguments) const {
        program.setProgram(QStringLiteral(VELMORA_CLI));
        program.setArguments(arguments);
        program.setWorkingDirectory(_dir.path());
        program.start();
    }

    // What the program wrote, with Windows' line ends read as line feeds.
    static QString text_of(const QByteArray& bytes) { return QString::fromUtf8(bytes).replace("\r\n", "\n"); }

    Ran run(const QStringList& arguments) const {
        QProcess program;
        start(program, arguments);
        // Also false when the program could not be started. The empty result then fails the
        // caller's status check, and leaving the scope kills a program still running.
        if (!program.waitForFinished(fixtures::PATIENCE_MS))
            return {};
        return {program.exitCode(), text_of(program.readAllStandardOutput()), text_of(program.readAllStandardError())};
    }

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        // Later tests count on where these lead: settings are looked for in
        // data/Velmora/settings.json, and the default output folder is Videos/Velmora under the
        // scratch folder.
        fixtures::use_scratch_user_folders(_dir.path(), _dir.filePath("data"));
        _clip = fixtures::make_mp4(_dir.path(), "clip.mp4", 3.0);
    }

    // The message column is a fragment to be found in the error output, not the whole text. Rows
    // leave out --output because the test adds it.
    void bad_arguments_write_nothing_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no command") << QStringList{} << "Say what to do";
        QTest::newRow("unknown command") << QStringList{"trim", "clip.mp4"} << "trim is not a command";
        QTest::newRow("no file") << QStringList{"cut", "--start", "1", "--end", "2"} << "Name at least one file.";
        QTest::newRow("cut without an end") << QStringList{"cut", "clip.mp4", "--start", "1"} << "--start and --end";
        QTest::newRow("not a time") << QStringList{"cut", "clip.mp4", "--start", "abc", "--end", "2"}
                                    << "--start abc is not a time";
        QTest::newRow("end before start")
            << QStringList{"cut", "clip.mp4", "--start", "2", "--end", "1"} << "End time must be after start time.";
        // The range is valid, so the two modes given together are all there is to refuse.
        QTest::newRow("two modes") << QStringList{"cut",   "clip.mp4", "--start",    "0",
                                                  "--end", "1",        "--lossless", "--reencode"}
                                   << "Choose one of";
        QTest::newRow("unknown format") << QStringList{"convert", "clip.mp4", "--format", "avi"}
                                        << "--format avi is not one of mp3, wav, aac, flac, mp4, mkv, webm, gif.";
        QTest::newRow("convert without a format") << QStringList{"convert", "clip.mp4"} << "convert needs --format";
        QTest::newRow("an option of another command")
            << QStringList{"convert", "clip.mp4", "--format", "mp3", "--frame-accurate"} << "belong to cut";
        // The test appends --output and a folder, so --format is followed by another option here.
        // The row therefore also checks that an option's name is not taken as the missing value.
        QTest::newRow("a value missing") << QStringList{"convert", "clip.mp4", "--format"} << "--format needs a value.";
        QTest::newRow("unknown option") << QStringList{"info", "clip.mp4", "--fast"} << "--fast is not an option";
    }

    // Bad arguments stop before any file is read: status 2, the reason and how to call it.
    void bad_arguments_write_nothing() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const QString folder = fresh_folder();
        // The empty row is passed on as it is, since adding --output would turn it into a call
        // that has arguments.
        const Ran ran = run(arguments.isEmpty() ? arguments : arguments + QStringList{"--output", folder});
        QCOMPARE(ran.status, cli::EXIT_BAD_ARGUMENTS);
        QVERIFY2(ran.err.contains(message), qPrintable(ran.err));
        QVERIFY2(ran.err.contains("Usage:"), qPrintable(ran.err));
        // Reasons and usage go to the error output alone, so a script that reads saved paths from
        // standard output gets nothing.
        QCOMPARE(ran.out, QString());
        QCOMPARE(entries_in(folder), QStringList());
    }

    void info_describes_each_file() {
        // Three seconds with a keyframe every second, hence the keyframes at 0, 1 and 2 seconds
        // expected below.
        const fixtures::IndexedMedia indexed =
            fixtures::make_indexed_media(_dir.path(), fixtures::IndexedKind::H264Closed, 3.0, 1.0);
        const Ran text = run({"info", _clip, indexed.path, "--keyframes"});
        QCOMPARE(text.status, cli::EXIT_ALL_SAVED);
        QVERIFY2(text.out.contains("clip.mp4\n  Duration 00:03.000 · MP4 · 320×240 · H264 · AAC"),
                 qPrintable(text.out));
        QVERIFY2(text.out.contains("Keyframes: 00:00.000 00:01.000 00:02.000\n"), qPrintable(text.out));
        const Ran json = run({"info", indexed.path, "--json", "--keyframes"});
        QCOMPARE(json.status, cli::EXIT_ALL_SAVED);
        // The JSON is an array even for a single file, one object per file.
        const QJsonArray files = QJsonDocument::fromJson(json.out.toUtf8()).array();
        QCOMPARE(files.size(), 1);
        const QJsonObject file = files.first().toObject();
        QCOMPARE(file["video_codec"].toString(), QStringLiteral("h264"));
        QCOMPARE(file["keyframes"].toArray().size(), 3);
        // Leaves a tenth of a second of room, as the length in the container need not be exactly
        // the one asked for.
        QVERIFY(qAbs(file["duration"].toDouble() - 3.0) < 0.1);
    }

    // Each file is reported; one that cannot be read fails only itself.
    void several_files_each_reported() {
        const QString folder = fresh_folder();
        const Ran ran = run({"cut", _clip, "missing.mp4", "--start", "0.5", "--end", "2", "--output", folder});
        QCOMPARE(ran.status, cli::EXIT_SOME_FAILED);
        // Only the saved path is on standard output, in the platform's own separators and with a
        // line feed after it. The missing file is named on the error output instead.
        QCOMPARE(ran.out, QDir::toNativeSeparators(QDir(folder).filePath("clip_trim.mp4")) + "\n");
        QVERIFY2(ran.err.contains("missing.mp4: "), qPrintable(ran.err));
        QCOMPARE(entries_in(folder), QStringList{"clip_trim.mp4"});
        // A name cannot steer the terminal it is reported on: its escape shows by its code.
        const Ran info = run({"info", "missing\x1b[2J.mp4"});
        QCOMPARE(info.status, cli::EXIT_SOME_FAILED);
        // Only the escape character is replaced; the "[2J" after it stays as plain text. Without
        // the escape a terminal does not read it as the command to clear the screen.
        QVERIFY2(info.err.startsWith("missing⟨U+001B⟩[2J.mp4: ") && !info.err.contains(u'\x1b'), qPrintable(info.err));
    }

    // The first option is the command; the test takes it off and puts the clip after it. The kinds
    // are the stream types expected in the saved file, in order.
    void every_cut_and_format_is_saved_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("kinds");
        QTest::newRow("lossless") << QStringList{"cut", "--start", "0.5", "--end", "2.5"} << "clip_trim.mp4"
                                  << "video,audio";
        QTest::newRow("re-encoded") << QStringList{"cut", "--start", "0.5", "--end", "2.5", "--reencode"}
                                    << "clip_trim.mp4"
                                    << "video,audio";
        // The two lists run in parallel: formats[i] goes with kinds[i]. The last pair, gif and
        // video, expects clip_converted.gif with no audio stream, so a new format needs its kinds
        // at the same place.
        const QStringList formats{"mp3", "wav", "aac", "flac", "mp4", "mkv", "webm", "gif"};
        const QStringList kinds{"audio",       "audio",       "audio",       "audio",
                                "video,audio", "video,audio", "video,audio", "video"};
        for (qsizetype i = 0; i < formats.size(); ++i)
            QTest::newRow(qPrintable(formats[i])) << QStringList{"convert", "--format", formats[i], "--end", "1.5"}
                                                  << "clip_converted." + formats[i] << kinds[i];
    }

    void every_cut_and_format_is_saved() {
        QFETCH(QStringList, options);
        QFETCH(QString, saved);
        QFETCH(QString, kinds);
        const QString folder = fresh_folder();
        // Removes the command from this row's own copy, so {"cut", "--start", "0.5", ...} becomes
        // cut, the clip, --start, 0.5 and so on.
        const QString command = options.takeFirst();
        const Ran ran = run(QStringList{command, _clip} + options + QStringList{"--output", folder, "--json"});
        QVERIFY2(ran.status == cli::EXIT_ALL_SAVED, qPrintable(ran.err));
        // If the output is not a JSON array this yields an empty object, and the success check
        // below fails.
        const QJsonObject outcome = QJsonDocument::fromJson(ran.out.toUtf8()).array().first().toObject();
        QCOMPARE(outcome["success"].toBool(), true);
        QCOMPARE(outcome["saved"].toString(), QDir::toNativeSeparators(QDir(folder).filePath(saved)));
        QCOMPARE(entries_in(folder), QStringList{saved});
        QStringList probed = fixtures::probed_codec_types(QDir(folder).filePath(saved));
        // Several streams of one type count once, but the order stays: a file with audio before
        // video would not match "video,audio".
        probed.removeDuplicates();
        QCOMPARE(probed.join(u','), kinds);
    }

    // A frame-accurate cut reads everything it plans from itself and holds exactly the frames asked.
    void a_frame_accurate_cut_holds_the_frames_asked() {
        // Whether such cuts can be made depends on the installed ffmpeg, so the test is skipped
        // where they cannot.
        if (!fixtures::ffmpeg_makes_frame_accurate_cuts())
            QSKIP("this ffmpeg does not make frame-accurate cuts");
        const fixtures::IndexedMedia indexed =
            fixtures::make_indexed_media(_dir.path(), fixtures::IndexedKind::H264Closed, 6.0, 1.0);
        const QString folder = fresh_folder();
        // Keyframes lie on the whole seconds, so neither end of this range falls on one.
        const Ran ran = run({"cut", indexed.path, "--start", "00:01.040", "--end", "00:04.520", "--frame-accurate",
                             "--output", folder});
        QVERIFY2(ran.status == cli::EXIT_ALL_SAVED, qPrintable(ran.err));
        const std::vector<fixtures::DecodedFrame> frames = fixtures::decode_frames(ran.out.trimmed());
        // At 25 frames a second, 1.040 s is frame 26. The end, 4.520 s, is frame 113 and is itself
        // left out, so the last frame kept is 112.
        QCOMPARE(frames.front().index, 26);
        QCOMPARE(frames.back().index, 112);
    }

    // Nothing is ever replaced: a second cut of the same range gets the next name.
    void never_overwrites() {
        const QString folder = fresh_folder();
        // The content is not a video, so any write over it shows when the bytes are compared at
        // the end.
        QVERIFY(fixtures::write_file(QDir(folder).filePath("clip_trim.mp4"), "someone else's"));
        const Ran ran = run({"cut", _clip, "--start", "0", "--end", "1", "--output", folder});
        QCOMPARE(ran.status, cli::EXIT_ALL_SAVED);
        QCOMPARE(ran.out, QDir::toNativeSeparators(QDir(folder).filePath("clip_trim_1.mp4")) + "\n");
        QCOMPARE(fixtures::read_file(QDir(folder).filePath("clip_trim.mp4")), QByteArray("someone else's"));
    }

    // A name taken while the export runs moves the result on to the next free one.
    void a_name_taken_meanwhile_is_kept() {
        // Twenty seconds, all re-encoded, keep the export busy long enough for the test to step in
        // while it runs.
        const QString source = fixtures::make_mp4(_dir.path(), "long.mp4", 20.0);
        const QString folder = fresh_folder();
        QProcess program;
        start(program, {"cut", source, "--start", "0", "--end", "20", "--reencode", "--output", folder});
        // The first entry in the folder is the sign that the export is under way. Taking the name
        // before the program started would only repeat never_overwrites.
        QVERIFY(QTest::qWaitFor([&] { return !entries_in(folder).isEmpty(); }, fixtures::PATIENCE_MS));
        QVERIFY(fixtures::write_file(QDir(folder).filePath("long_trim.mp4"), "taken meanwhile"));
        QVERIFY(program.waitForFinished(fixtures::PATIENCE_MS));
        QCOMPARE(program.exitCode(), cli::EXIT_ALL_SAVED);
        QCOMPARE(text_of(program.readAllStandardOutput()),
                 QDir::toNativeSeparators(QDir(folder).filePath("long_trim_1.mp4")) + "\n");
        QCOMPARE(fixtures::read_file(QDir(folder).filePath("long_trim.mp4")), QByteArray("taken meanwhile"));
    }

    // Ctrl+C stops ffmpeg, leaves nothing and ends with 130; the files after it are not started.
    void interrupted_export_leaves_nothing() {
#ifdef Q_OS_WIN
        QSKIP("a console's Ctrl+C cannot be sent to a program started without one");
#else
        const QString source = fixtures::make_mp4(_dir.path(), "long.mp4", 20.0);
        const QString folder = fresh_folder();
        QProcess program;
        // Two files are given so that a second one is still waiting when the interrupt comes; the
        // range fits the three-second clip as well.
        start(program, {"cut", source, _clip, "--start", "0", "--end", "2.5", "--reencode", "--output", folder});
        QVERIFY(QTest::qWaitFor([&] { return !entries_in(folder).isEmpty(); }, fixtures::PATIENCE_MS));
        ::kill(pid_t(program.processId()), SIGINT);
        QVERIFY(program.waitForFinished(fixtures::PATIENCE_MS));
        QCOMPARE(program.exitCode(), cli::EXIT_INTERRUPTED);
        // No path is printed for either file, so a script is not told of a result that does not
        // exist.
        QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()), QString());
        // Checks both halves at once: the interrupted file's partial output is gone, and the
        // second file produced nothing.
        QCOMPARE(entries_in(folder), QStringList());
#endif
    }

    // Without --output the settings' folder is used; the settings are read, never written.
    void the_settings_folder_by_default() {
        const QString folder = fresh_folder();
        const QString settings = QDir(_dir.filePath("data")).filePath("Velmora/settings.json");
        // Backslashes have to be doubled inside a JSON string: C:\out is written as C:\\out. A
        // path without backslashes stays as it is.
        const QByteArray text = "{\"output_dir\": \"" +
                                QDir::toNativeSeparators(folder).toUtf8().replace("\\", "\\\\") +
                                "\", \"check_updates\": 0}";
        QVERIFY(fixtures::write_file(settings, text));
        const Ran ran = run({"convert", _clip, "--format", "wav", "--end", "1"});
        QVERIFY2(ran.status == cli::EXIT_ALL_SAVED, qPrintable(ran.err));
        QCOMPARE(entries_in(folder), QStringList{"clip_converted.wav"});
        // Compares bytes, so even a rewrite with the same values in another layout would fail.
        QCOMPARE(fixtures::read_file(settings), text);
        // The data folder is shared by the whole class; left here, the file would go on choosing
        // the output folder for later runs.
        QVERIFY(QFile::remove(settings));
    }

    // A settings file that cannot be read is not read, and is left for the window to keep aside.
    void a_damaged_settings_file_is_left_where_it_is() {
        const QString folder = fresh_folder();
        const QString settings = QDir(_dir.filePath("data")).filePath("Velmora/settings.json");
        // The damage is the UTF-8 byte order mark in front; the JSON after it is well formed and
        // names a usable folder. If the file were read after all, the result would land in that
        // folder, which the test expects to be empty.
        const QByteArray text =
            "\xEF\xBB\xBF{\"output_dir\": \"" + QDir::toNativeSeparators(folder).toUtf8().replace("\\", "\\\\") + "\"}";
        QVERIFY(fixtures::write_file(settings, text));
        const Ran ran = run({"convert", _clip, "--format", "wav", "--end", "1"});
        QVERIFY2(ran.status == cli::EXIT_ALL_SAVED, qPrintable(ran.err));
        QCOMPARE(entries_in(folder), QStringList());
        // With the settings unread, the result goes to the default folder.
        const QString saved = QDir(_dir.path()).filePath("Videos/Velmora/clip_converted.wav");
        QCOMPARE(ran.out.trimmed(), QDir::toNativeSeparators(saved));
        QCOMPARE(fixtures::read_file(settings), text);
        // Nothing may appear beside the settings either, such as a copy put aside under another
        // name.
        QCOMPARE(entries_in(QFileInfo(settings).path()), QStringList{"settings.json"});
        QVERIFY(QFile::remove(settings));
        // The default folder is not a fresh one, and a file left there would push a later result
        // of the same name on to the next free name.
        QVERIFY(QFile::remove(saved));
    }
};

VELMORA_GUILESS_TEST_MAIN(TestCli)
#include "test_cli.moc"
