/*
 * Checks how a requested cut or conversion becomes an ffmpeg command line: the output's name, the
 * text of numbers, the tracks kept, the codec arguments and the program at the front. Most tests
 * compare text or argument lists exactly and start no process. Two of them,
 * every_track_reaches_the_result and ffmpeg_runs_every_command, make real media, run the built
 * commands and probe what was written. Before every test row init makes a fresh scratch folder
 * with its own home, data and output folders. The _data slots run before init, so their tables
 * hold only names and relative parts, not scratch paths.
 */
#include "config.h"
#include "environment.h"
#include "error.h"
#include "ffmpeg_service.h"
#include "files.h"
#include "media_fixtures.h"
#include "patience.h"
#include "platform.h"
#include "qtest_main.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

using namespace velmora;

// Makes std::errc usable as a table column, since addColumn and QFETCH hand values over through
// QMetaType. It has to stand outside any namespace.
Q_DECLARE_METATYPE(std::errc)

namespace {

// A path in the output folder as the program gives it: with the system's separators.
QString path_in(const QDir& folder, const QString& name) {
    // QDir joins with '/', but the expected text is compared exactly, so on Windows the separators
    // must become backslashes first.
    return QDir::toNativeSeparators(folder.filePath(name));
}

// Puts the program that the lookup finds on this machine in front, so expected lists hold wherever
// ffmpeg is installed.
QStringList ffmpeg_then(const QStringList& args) {
    return QStringList{ffmpeg_exe()} + args;
}

// Runs a built command line as it is, without a shell, and returns ffmpeg's error text.
// Runs in folder, where given: a plan's steps name their files by their names in the export's folder.
QString run_command(const QStringList& command, const QString& folder = {}) {
    QProcess process;
    // An empty folder leaves the process in the test's own working directory.
    process.setWorkingDirectory(folder);
    // Program and arguments go over as a list, so blanks and quotes in file names need no
    // escaping.
    process.start(command.first(), command.mid(1));
    // waitForFinished also returns false when the program could not start. exitStatus is asked
    // before exitCode because the code means nothing after a crash. errorString is added so that a
    // failure in which ffmpeg printed nothing still gives text.
    if (!process.waitForFinished(testing::PATIENCE_MS) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return QString::fromUtf8(process.readAllStandardError()) + process.errorString();
    // Empty text means success; callers test only for that.
    return {};
}

// Streams written as "video:h264 cover:mjpeg audio:aac subtitle:subrip", numbered in that order.
MediaInfo media_with(const QString& streams) {
    MediaInfo media;
    // Skipping empty parts makes an empty description give no streams at all, which the "nothing
    // known of the streams" row relies on.
    for (const QString& stream : streams.split(u' ', Qt::SkipEmptyParts)) {
        const QString kind = stream.section(u':', 0, 0);
        const bool cover = kind == QStringLiteral("cover");
        // The size before the insertion is the new stream's index. A cover is stored as a video
        // stream with the cover flag set: "video:h264 cover:png" gives stream 0 as video h264
        // without the flag and stream 1 as video png with it.
        media.streams.push_back({int(media.streams.size()), cover ? QStringLiteral("video") : kind,
                                 stream.section(u':', 1), cover, std::nullopt});
    }
    return media;
}

} // namespace

class TestCommands : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _scratch;
    // Lies inside _scratch, so the path is good only until the next init replaces that folder.
    QString _out;

private slots:
    // Commands start with the tool lookup, which reads the settings: keep it away from the real home.
    void init() {
        // Replacing the pointer deletes the previous folder and its contents, so outputs of an
        // earlier row cannot push this row's names to a higher number.
        _scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(_scratch->isValid());
        testing::use_scratch_user_folders(_scratch->filePath("home"), _scratch->filePath("data"));
        _out = _scratch->filePath("out");
        // ffmpeg does not create missing folders, so the output folder must exist before a command
        // runs.
        QVERIFY(QDir().mkpath(_out));
    }

    // The extension starts at the last dot of the file name, unless that dot is the first or the
    // last character. Stem and extension put together give the file name back in every row, with
    // the folder dropped and the case kept.
    void splits_extension_and_stem_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("stem");
        QTest::newRow("plain") << "holiday.mp4"
                               << ".mp4"
                               << "holiday";
        QTest::newRow("last dot only") << "archive.tar.gz"
                                       << ".gz"
                                       << "archive.tar";
        QTest::newRow("leading dot only") << ".hidden"
                                          << ""
                                          << ".hidden";
        QTest::newRow("trailing dot") << "file."
                                      << ""
                                      << "file.";
        // Only a dot in first place is barred from starting an extension. Here the last dot is the
        // second character, so the stem is the single dot before it.
        QTest::newRow("two leading dots") << "..mp4"
                                          << ".mp4"
                                          << ".";
        QTest::newRow("no dot") << "notes"
                                << ""
                                << "notes";
        QTest::newRow("case kept") << "Movie.MP4"
                                   << ".MP4"
                                   << "Movie";
        // The search has to stay within the file name; over the whole path the last dot would give
        // ".0/notes".
        QTest::newRow("dot in a folder name") << "/media/v1.0/notes"
                                              << ""
                                              << "notes";
        QTest::newRow("folder before the name") << "/media/clips/holiday.mp4"
                                                << ".mp4"
                                                << "holiday";
    }
    void splits_extension_and_stem() {
        QFETCH(QString, path);
        QFETCH(QString, extension);
        QFETCH(QString, stem);
        QCOMPARE(file_extension(path), extension);
        QCOMPARE(file_stem(path), stem);
    }

    // The name is stem, suffix and extension. An empty ext keeps the extension of the input; any
    // other ext replaces it.
    void names_outputs_from_the_input_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trim") << "/media/holiday.mp4"
                              << "_trim"
                              << ""
                              << "holiday_trim.mp4";
        QTest::newRow("convert") << "/media/holiday.mp4"
                                 << "_converted"
                                 << ".mp3"
                                 << "holiday_converted.mp3";
        QTest::newRow("case kept") << "Movie.MP4"
                                   << "_trim"
                                   << ""
                                   << "Movie_trim.MP4";
        QTest::newRow("last dot") << "archive.tar.gz"
                                  << "_trim"
                                  << ""
                                  << "archive.tar_trim.gz";
        QTest::newRow("no extension") << "notes"
                                      << "_trim"
                                      << ""
                                      << "notes_trim";
        // With no extension to move behind the suffix, the dot stays in the stem and the suffix
        // follows it.
        QTest::newRow("trailing dot") << "file."
                                      << "_trim"
                                      << ""
                                      << "file._trim";
        QTest::newRow("trailing dot converted") << "file."
                                                << "_converted"
                                                << ".mp3"
                                                << "file._converted.mp3";
    }
    void names_outputs_from_the_input() {
        QFETCH(QString, input);
        QFETCH(QString, suffix);
        QFETCH(QString, ext);
        QFETCH(QString, expected);
        // The inputs are never created: the name comes from the input's text, and only the output
        // folder is looked at on disk.
        QCOMPARE(build_output_path(input, _out, suffix, ext), path_in(_out, expected));
    }

    void numbers_past_anything_in_the_way() {
        const QString input = "/media/holiday.mp4";
        const QDir out(_out);
        // Asking for a name does not reserve it. The test itself puts something under each
        // returned name, and that is what moves the next call on to _1, _2 and _3.
        QCOMPARE(build_output_path(input, _out, "_trim"), path_in(out, "holiday_trim.mp4"));
        QVERIFY(testing::write_file(out.filePath("holiday_trim.mp4")));
        QCOMPARE(build_output_path(input, _out, "_trim"), path_in(out, "holiday_trim_1.mp4"));
        QVERIFY(testing::write_file(out.filePath("holiday_trim_1.mp4")));
        QCOMPARE(build_output_path(input, _out, "_trim"), path_in(out, "holiday_trim_2.mp4"));
#ifndef Q_OS_WIN // where QFile::link makes a shell shortcut, which is a plain file
        // A dangling link blocks its name: an export must never write through it.
        QVERIFY(QFile::link(out.filePath("nowhere"), out.filePath("holiday_trim_2.mp4")));
        QCOMPARE(build_output_path(input, _out, "_trim"), path_in(out, "holiday_trim_3.mp4"));
        // Two files and the link make three, so the naming calls created nothing. QDir::System is
        // needed because Qt lists a link without a target only with that filter.
        QCOMPARE(out.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size(), 3);
#endif
    }

    void a_folder_in_the_way_gives_the_next_number() {
        const QDir out(_out);
        // A folder takes a name just as a file does, since ffmpeg could not write a file over it.
        QVERIFY(out.mkdir("holiday_trim.mp4"));
        QCOMPARE(build_output_path("holiday.mp4", _out, "_trim"), path_in(out, "holiday_trim_1.mp4"));
    }

    void a_refused_existence_check_fails_with_the_reason_data() {
        QTest::addColumn<QString>("folder_name");
        QTest::addColumn<QString>("input");
        QTest::addColumn<std::errc>("reason");
        // Looking up a name below a link that points to itself ends in the system's link-level
        // error, not in "not found".
        QTest::newRow("link loop") << "loop"
                                   << "holiday.mp4" << std::errc::too_many_symbolic_link_levels;
        // With "_trim" and ".mp4" the name has 309 characters, above the 255 that common file
        // systems allow. The folder "out" is the one init made.
        QTest::newRow("name too long") << "out" << QString(300, u'x') + ".mp4" << std::errc::filename_too_long;
    }
    void a_refused_existence_check_fails_with_the_reason() {
        QFETCH(QString, folder_name);
        QFETCH(QString, input);
        QFETCH(std::errc, reason);
#ifdef Q_OS_WIN
        // Links need administrator rights there, and the system reports a name longer than it
        // allows as not found: the export that follows fails with ffmpeg's reason instead.
        QSKIP("Windows makes neither refusal for an existence check.");
#endif
        const QString folder = _scratch->filePath(folder_name);
        // Only "loop" is missing at this point, and it becomes a link to itself. "out" exists
        // already and is left as it is.
        if (!QFileInfo::exists(folder))
            QVERIFY(QFile::link(folder, folder));
        try {
            // An answer of "could not tell" must not count as free: the call has to throw instead
            // of returning a name or trying number after number.
            build_output_path(input, folder, "_trim");
            QFAIL("the refused check was taken for a free name");
        } catch (const Error& error) {
            // The wording is taken from the running system, because it differs between platforms.
            const QString system_text = QString::fromStdString(std::make_error_code(reason).message());
            QVERIFY2(error.message().contains(system_text), qPrintable(error.message()));
        }
    }

    // Numbers get the fewest digits that read back as the same double. From 0.0001 to just below
    // 1e16 they are written plainly with at least one decimal; outside that range an exponent with
    // a sign and at least two digits is used.
    void writes_numbers_as_shortest_text_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("negative zero") << -0.0 << "-0.0";
        QTest::newRow("simple") << 1.2 << "1.2";
        // The subtraction does not give exactly 9.1, and the text has to show it. The "lossless"
        // trim row expects the same digits as its duration.
        QTest::newRow("shortest round trip") << 10.3 - 1.2 << "9.100000000000001";
        QTest::newRow("whole") << 100.0 << "100.0";
        QTest::newRow("negative") << -5.0 << "-5.0";
        QTest::newRow("smallest plain") << 0.0001 << "0.0001";
        QTest::newRow("small exponent") << 1e-05 << "1e-05";
        QTest::newRow("negative small exponent") << -1e-05 << "-1e-05";
        // Doubles are 2 apart in this range, so this is the last one below 1e16.
        QTest::newRow("largest plain") << 9999999999999998.0 << "9999999999999998.0";
        QTest::newRow("large exponent") << 1.5e16 << "1.5e+16";
        QTest::newRow("three-digit exponent") << 1e100 << "1e+100";
        QTest::newRow("fraction below one") << 0.25 << "0.25";
        QTest::newRow("long fraction") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("largest double") << std::numeric_limits<double>::max() << "1.7976931348623157e+308";
        // The value is about 4.94e-324, yet one digit is enough, as no other double lies nearer to
        // 5e-324.
        QTest::newRow("smallest subnormal") << std::numeric_limits<double>::denorm_min() << "5e-324";
    }
    void writes_numbers_as_shortest_text() {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(number_text(value), expected);
    }

    // Only the part that varies is in the table; the test adds the common options before it and
    // the timestamp option and output after it.
    void trim_commands_are_exact_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<QStringList>("middle");
        const QStringList copy{"-c", "copy"};
        const QStringList encode{"-c:v", "libx264", "-crf", "18", "-c:a", "aac"};
        // -t takes a duration, not an end time: 10.3 - 1.2. With -ss before -i, ffmpeg seeks in
        // the input instead of decoding and dropping everything up to the start.
        QTest::newRow("lossless") << 1.2 << 10.3 << true
                                  << QStringList{"-ss", "1.2", "-i", "in put.mp4", "-t", "9.100000000000001"} + copy;
        QTest::newRow("from zero") << 0.0 << 4.0 << true
                                   << QStringList{"-ss", "0.0", "-i", "in put.mp4", "-t", "4.0"} + copy;
        // The start is passed on unchanged, and the duration is counted from it: 5 - (-5) = 10.
        QTest::newRow("negative start") << -5.0 << 5.0 << true
                                        << QStringList{"-ss", "-5.0", "-i", "in put.mp4", "-t", "10.0"} + copy;
        // 3 - 8 would be -5; the duration stops at zero so that ffmpeg gets no negative length.
        QTest::newRow("end before start")
            << 8.0 << 3.0 << true << QStringList{"-ss", "8.0", "-i", "in put.mp4", "-t", "0.0"} + copy;
        QTest::newRow("re-encode") << 2.0 << 3.5 << false
                                   << QStringList{"-ss", "2.0", "-i", "in put.mp4", "-t", "1.5"} + encode;
    }
    void trim_commands_are_exact() {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(bool, lossless);
        QFETCH(QStringList, middle);
        const QStringList expected = ffmpeg_then(QStringList{"-y", "-hide_banner", "-loglevel", "error"} + middle +
                                                 QStringList{"-avoid_negative_ts", "make_zero", "out \"x\".mp4"});
        // Blanks and quotes stay inside one list element, exactly as given.
        QCOMPARE(build_trim_command("in put.mp4", "out \"x\".mp4", start, end, lossless), expected);
    }

    // Told only the names, a re-encoding trim takes the codecs from the output's extension: sound
    // only for a name of a sound format, keeping a cover where the format holds one.
    void reencoded_trims_write_the_format_codecs_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QStringList>("codecs");
        QTest::newRow("MP4") << ".mp4" << QStringList{"-c:v", "libx264", "-crf", "18", "-c:a", "aac"};
        // A cover is a video stream to ffmpeg, so copying video carries the picture over
        // unchanged. The WAV and Ogg rows drop it with -vn instead.
        QTest::newRow("MP3, with its cover")
            << ".mp3" << QStringList{"-c:a", "libmp3lame", "-q:a", "2", "-c:v", "copy"};
        // The format is recognised whatever the case of the extension, while the file names keep
        // theirs.
        QTest::newRow("FLAC in capitals") << ".FLAC" << QStringList{"-c:a", "flac", "-c:v", "copy"};
        QTest::newRow("WAV") << ".wav" << QStringList{"-c:a", "pcm_s16le", "-vn"};
        QTest::newRow("Ogg") << ".ogg" << QStringList{"-c:a", "libvorbis", "-vn"};
        QTest::newRow("WebM") << ".webm" << QStringList{"-c:v", "libvpx-vp9", "-crf", "30", "-c:a", "libopus"};
    }
    void reencoded_trims_write_the_format_codecs() {
        QFETCH(QString, extension);
        QFETCH(QStringList, codecs);
        // Given tools fix the first argument, so the whole list can be written out without a
        // lookup.
        const Tools tools{"ffmpeg", "ffprobe"};
        // The cut from 1.0 to 2.5 gives -t 1.5. The empty track list adds no -map, so the codecs
        // follow the input name directly.
        const QStringList expected = QStringList{"ffmpeg", "-y", "-hide_banner",   "-loglevel", "error", "-ss",
                                                 "1.0",    "-i", "in" + extension, "-t",        "1.5"} +
                                     codecs + QStringList{"-avoid_negative_ts", "make_zero", "out" + extension};
        QCOMPARE(build_trim_command(tools, "in" + extension, "out" + extension, 1.0, 2.5, false, {}), expected);
    }

    // Each kept stream gives "-map 0:N", where N is its index in the input. In a re-encode,
    // "-c:s:N" sets a subtitle codec, and that N counts the subtitles of the output from 0.
    void keeps_every_track_the_format_holds_data() {
        QTest::addColumn<QString>("streams");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<QString>("options");
        // Indexes 0 to 5 in this order. Lossless Matroska drops only the data stream 5; the
        // re-encode drops the attachment 4 as well.
        const QString film = "video:h264 audio:aac audio:mp3 subtitle:subrip attachment:ttf data:bin_data";
        QTest::newRow("lossless Matroska: all but data")
            << film << ".mkv" << true << "-map 0:0 -map 0:1 -map 0:2 -map 0:3 -map 0:4";
        QTest::newRow("re-encoded Matroska: one video, the audio, subtitles as they are")
            << film << ".MKV" << false << "-map 0:0 -map 0:1 -map 0:2 -map 0:3 -c:s:0 copy";
        QTest::newRow("lossless MP4: no SubRip, no data")
            << "video:h264 audio:aac audio:aac subtitle:subrip data:bin_data"
            << ".mp4" << true << "-map 0:0 -map 0:1 -map 0:2";
        QTest::newRow("lossless MP4 keeps its own subtitles and a cover")
            << "video:h264 cover:png audio:aac subtitle:mov_text"
            << ".m4v" << true << "-map 0:0 -map 0:1 -map 0:2 -map 0:3";
        // mov_text holds text, so the ASS track is converted, while the PGS track consists of
        // pictures and is left out.
        QTest::newRow("conversion to MP4: text subtitles become mov_text, pictures stay out")
            << "video:h264 audio:aac audio:mp3 subtitle:ass subtitle:hdmv_pgs_subtitle"
            << ".mp4" << false << "-map 0:0 -map 0:1 -map 0:2 -map 0:3 -c:s:0 mov_text";
        // Stream 0 is a cover, so stream 1 is the first real video and stream 2 is dropped. Input
        // subtitles 4 and 5 are numbers 0 and 1 in the output; the second is WebVTT already and is
        // copied.
        QTest::newRow("conversion to WebM: the first video only, not the cover")
            << "cover:mjpeg video:vp9 video:h264 audio:opus subtitle:subrip subtitle:webvtt"
            << ".webm" << false << "-map 0:1 -map 0:3 -map 0:4 -map 0:5 -c:s:0 webvtt -c:s:1 copy";
        QTest::newRow("conversion to Matroska: mov_text becomes SubRip")
            << "video:h264 audio:aac subtitle:mov_text"
            << ".mkv" << false << "-map 0:0 -map 0:1 -map 0:2 -c:s:0 subrip";
        QTest::newRow("lossless AVI: sound and picture") << "video:mpeg4 audio:mp3 audio:ac3 subtitle:xsub"
                                                         << ".avi" << true << "-map 0:0 -map 0:1 -map 0:2";
        // No options means no -map, which leaves the choice of streams to ffmpeg's defaults.
        QTest::newRow("MP3: ffmpeg's own choice") << "audio:mp3 cover:png"
                                                  << ".mp3" << true << "";
        QTest::newRow("WAV: ffmpeg's own choice") << film << ".wav" << false << "";
        QTest::newRow("nothing known of the streams") << ""
                                                      << ".mkv" << true << "";
    }
    void keeps_every_track_the_format_holds() {
        QFETCH(QString, streams);
        QFETCH(QString, extension);
        QFETCH(bool, lossless);
        QFETCH(QString, options);
        QCOMPARE(track_options(media_with(streams), extension, lossless).join(u' '), options);
    }

    void track_options_stand_before_the_codecs() {
        const Tools tools{"ffmpeg", "ffprobe"};
        const QStringList tracks{"-map", "0:0", "-map", "0:2"};
        // The tracks come after the input and its duration and before -c. Whole numbers still
        // appear as "0.0" and "2.0".
        QCOMPARE(build_trim_command(tools, "in.mkv", "out.mkv", 0, 2, true, tracks),
                 (QStringList{"ffmpeg",    "-y",     "-hide_banner", "-loglevel", "error", "-ss",
                              "0.0",       "-i",     "in.mkv",       "-t",        "2.0",   "-map",
                              "0:0",       "-map",   "0:2",          "-c",        "copy",  "-avoid_negative_ts",
                              "make_zero", "out.mkv"}));
        // -vn stands between the tracks and the preset's arguments. The encoder comes from those
        // arguments, so flac is kept although the name ends in .mp3.
        QCOMPARE(build_convert_command(tools, "in.mkv", "out.mp3", 0, 2, {"-c:a", "flac"}, tracks),
                 (QStringList{"ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-ss", "0.0", "-i", "in.mkv", "-t",
                              "2.0", "-map", "0:0", "-map", "0:2", "-vn", "-c:a", "flac", "out.mp3"}));
    }

    // The window's plans run by the real ffmpeg: every track the output can hold comes through.
    void every_track_reaches_the_result_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<QStringList>("streams");
        // A lossless trim has to keep both the codecs and the order of film.mkv, so this list also
        // describes the source.
        const QStringList all{"video:h264", "audio:aac", "audio:mp3", "subtitle:subrip"};
        QTest::newRow("lossless trim of Matroska") << "film.mkv"
                                                   << "" << true << all;
        // Re-encoding turns the MP3 track into AAC, while the SubRip track is copied.
        QTest::newRow("re-encoded trim of Matroska")
            << "film.mkv"
            << "" << false << QStringList{"video:h264", "audio:aac", "audio:aac", "subtitle:subrip"};
        QTest::newRow("lossless trim of MP4 with two audio tracks")
            << "two.mp4"
            << "" << true << QStringList{"video:h264", "audio:aac", "audio:aac"};
        QTest::newRow("re-encoded trim of MP4 with two audio tracks")
            << "two.mp4"
            << "" << false << QStringList{"video:h264", "audio:aac", "audio:aac"};
        QTest::newRow("Matroska to MP4") << "film.mkv"
                                         << "MP4 (video)" << false
                                         << QStringList{"video:h264", "audio:aac", "audio:aac", "subtitle:mov_text"};
        QTest::newRow("Matroska to WEBM")
            << "film.mkv"
            << "WEBM (video)" << false << QStringList{"video:vp9", "audio:opus", "audio:opus", "subtitle:webvtt"};
        QTest::newRow("MP4 to MKV") << "two.mp4"
                                    << "MKV (video)" << false << QStringList{"video:h264", "audio:aac", "audio:aac"};
    }
    void every_track_reaches_the_result() {
        QFETCH(QString, source);
        QFETCH(QString, preset);
        QFETCH(bool, lossless);
        QFETCH(QStringList, streams);
        // The input is probed for real, so the plan works from the stream list that ffprobe
        // reports and not from a description made by media_with.
        const MediaInfo input =
            probe_media(testing::make_tracks(_scratch->path(), source, 2.0, source.endsWith(".mkv")));
        const Tools tools = find_tools();
        // An empty preset matches no entry, and the row then runs as a trim. A conversion row must
        // therefore spell the preset's name exactly as CONVERT_PRESETS has it.
        const auto chosen = std::ranges::find(CONVERT_PRESETS, preset, &ConvertPreset::name);
        const ExportPlan plan = chosen == CONVERT_PRESETS.end()
                                    ? plan_trim(tools, input, _out, 0.0, 1.5, lossless)
                                    : plan_conversion(tools, input, _out, 0.0, 1.5, *chosen);
        // Steps run in order inside the output folder, because they refer to files by bare name.
        // The first failure ends the test with ffmpeg's text.
        for (const ExportStep& step : plan.steps) {
            const QString error = run_command(step.command, _out);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        QStringList written;
        // plan.written is a bare name too, so it is joined to the output folder before probing.
        for (const StreamInfo& stream : probe_media(QDir(_out).filePath(plan.written)).streams)
            written << stream.kind + ':' + stream.codec;
        QCOMPARE(written, streams);
    }

    // Fixes the position as well as the content of each preset, so reordering the list fails here.
    void presets_are_in_menu_order_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("mp3") << 0 << "MP3 (audio)"
                             << ".mp3" << QStringList{"-c:a", "libmp3lame", "-q:a", "2"};
        QTest::newRow("wav") << 1 << "WAV (audio)"
                             << ".wav" << QStringList{"-c:a", "pcm_s16le"};
        QTest::newRow("aac") << 2 << "AAC (audio)"
                             << ".aac" << QStringList{"-c:a", "aac", "-b:a", "192k"};
        QTest::newRow("flac") << 3 << "FLAC (audio)"
                              << ".flac" << QStringList{"-c:a", "flac"};
        QTest::newRow("mp4") << 4 << "MP4 (video)"
                             << ".mp4" << QStringList{"-c:v", "libx264", "-crf", "18", "-c:a", "aac", "-b:a", "192k"};
        QTest::newRow("mkv") << 5 << "MKV (video)"
                             << ".mkv" << QStringList{"-c:v", "libx264", "-crf", "18", "-c:a", "aac"};
        QTest::newRow("webm") << 6 << "WEBM (video)"
                              << ".webm" << QStringList{"-c:v", "libvpx-vp9", "-crf", "30", "-c:a", "libopus"};
        // The filter chain is one argument, commas included: 15 frames a second, 480 pixels wide,
        // and -1 for a height that keeps the proportions.
        QTest::newRow("gif") << 7 << "GIF (video)"
                             << ".gif" << QStringList{"-vf", "fps=15,scale=480:-1:flags=lanczos", "-c:v", "gif"};
    }
    // The builder leaves the picture out of a preset that writes sound only, before its arguments.
    void presets_are_in_menu_order() {
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(QStringList, args);
        // Rows exist for indexes 0 to 7. The size check makes an added preset fail until it gets a
        // row of its own.
        QCOMPARE(CONVERT_PRESETS.size(), std::size_t(8));
        const ConvertPreset& preset = CONVERT_PRESETS.at(std::size_t(index));
        QCOMPARE(preset.name, name);
        QCOMPARE(preset.extension, extension);
        QCOMPARE(preset.args, args);
        // The expected -vn follows from the "(audio)" ending of the name, so a new sound preset
        // needs that ending for this check to fit.
        const QStringList added = name.endsWith("(audio)") ? QStringList{"-vn"} : QStringList{};
        // From 1.0 to 3.25 gives -t 2.25, a value that doubles hold exactly.
        QCOMPARE(build_convert_command("a.mkv", "b" + extension, 1.0, 3.25, preset.args),
                 ffmpeg_then(QStringList{"-y", "-hide_banner", "-loglevel", "error", "-ss", "1.0", "-i", "a.mkv", "-t",
                                         "2.25"} +
                             added + args + QStringList{"b" + extension}));
    }

    void commands_start_with_the_found_ffmpeg() {
        const QString tools = _scratch->filePath("tools");
        QVERIFY(QDir().mkpath(tools));
        const QString ffmpeg = testing::program_file("ffmpeg");
        // The lookup only needs a file with the program's name on this platform; nothing here runs
        // it.
        QVERIFY(testing::write_file(QDir(tools).filePath(ffmpeg)));
        // The variable names the folder, and the lookup adds the program's file name to it.
        qputenv("VELMORA_FFMPEG", tools.toUtf8());
        QCOMPARE(build_trim_command("a.mp4", "b.mp4", 0, 1, true).first(), path_in(tools, ffmpeg));
        QCOMPARE(build_convert_command("a.mp4", "b.mp3", 0, 1, {}).first(), path_in(tools, ffmpeg));
    }

    // Given the programs, building reads no settings: a data folder that cannot exist changes nothing.
    void builders_given_the_tools_read_nothing() {
        const QString blocker = _scratch->filePath("blocker");
        // A plain file stands where a parent folder would be needed, so no data folder can be
        // created below it.
        QVERIFY(testing::write_file(blocker));
        const testing::ScopedEnvironment data("LOCALAPPDATA", QDir(blocker).filePath("below").toUtf8());
        // Shows first that the lookup does fail in this setup; without that, the checks below
        // would prove nothing.
        QVERIFY_THROWS_EXCEPTION(Error, find_tools());
        // Bare names that need not exist: the builders must pass them on as they are.
        const Tools tools{"my-ffmpeg", "my-ffprobe"};
        QCOMPARE(build_trim_command(tools, "a.mp4", "b.mp4", 0, 1, true, {}).first(), QString("my-ffmpeg"));
        QCOMPARE(build_convert_command(tools, "a.mp4", "b.mp3", 0, 1, {}, {}).first(), QString("my-ffmpeg"));
        // Probing takes the second program of the pair, not the first.
        QCOMPARE(build_probe_command(tools, "a.mp4").first(), QString("my-ffprobe"));
    }

    // The real ffmpeg takes every command as built: a wrong encoder name or a split filter fails here.
    void ffmpeg_runs_every_command_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QStringList>("preset_args");
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<double>("start");
        // A stream copy can only start on a key frame, and the clip has one, at 0.
        QTest::newRow("lossless trim") << "_trim"
                                       << "" << QStringList{} << true << 0.0;
        QTest::newRow("re-encoded trim") << "_trim"
                                         << "" << QStringList{} << false << 0.5;
        // Rows come from the preset list itself, so a new preset is run by ffmpeg without a change
        // here.
        for (const ConvertPreset& preset : CONVERT_PRESETS)
            QTest::newRow(qPrintable(preset.name)) << "_converted" << preset.extension << preset.args << false << 0.5;
    }
    void ffmpeg_runs_every_command() {
        QFETCH(QString, suffix);
        QFETCH(QString, extension);
        QFETCH(QStringList, preset_args);
        QFETCH(bool, lossless);
        QFETCH(double, start);
        // The blank in the name shows that paths reach ffmpeg as single arguments.
        const QString input = testing::make_mp4(_scratch->path(), "source clip.mp4", 2.0);
        const QString output = build_output_path(input, _out, suffix, extension);
        // The suffix chooses the builder: "_trim" rows ignore preset_args, and the others ignore
        // lossless.
        const QStringList command = suffix == "_trim"
                                        ? build_trim_command(input, output, start, start + 1.0, lossless)
                                        : build_convert_command(input, output, start, start + 1.0, preset_args);
        // No folder is needed here, because input and output are full paths.
        const QString error = run_command(command);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Asked for one second, the result may last between 0.7 and 1.3, since video frames and
        // audio packets are whole units and rarely end exactly at the cut.
        QVERIFY(std::abs(testing::probed_duration(output) - 1.0) < 0.3);
    }
};

// The tests need no window, so the program runs without a GUI application.
VELMORA_GUILESS_TEST_MAIN(TestCommands)
#include "test_commands.moc"
