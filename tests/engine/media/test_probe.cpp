#include "config.h"
#include "environment.h"
#include "error.h"
#include "ffmpeg_service.h"
#include "files.h"
#include "media_fixtures.h"
#include "patience.h"
#include "platform.h"
#include "processes.h"
#include "qtest_main.h"
#include "standin.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <optional>
#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

using velmora::MediaInfo;
using velmora::testing::Steps;
namespace fixtures = velmora::testing;

namespace {

// An empty optional becomes an invalid QVariant, so a table can tell an absent value from 0 or
// from empty text: an optional holding 0 gives a valid QVariant.
template <typename T> QVariant variant(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

// Fixes the type at 64 bits. A plain QVariant(4500000) would hold an int, as the width and height
// cells do.
QVariant number(qint64 value) {
    return QVariant::fromValue(value);
}

// The message of the velmora::Error that the call throws; any other exception fails the test.
template <typename Call> QString failure_of(Call call) {
    try {
        call();
    } catch (const velmora::Error& error) {
        return error.message();
    }
    // Handed back as text instead of failing here, so a call that wrongly succeeds shows up in the
    // caller's comparison as a message that does not match.
    return QStringLiteral("(no failure)");
}

// Only the common beginning of the JSON library's parse errors; the error number and position
// follow it. The same text also serves as the mark by which is_expected_failure switches from
// whole comparison to prefix comparison.
const QString PARSER_FAILURE = QStringLiteral("[json.exception.parse_error");

// Environment variables that carry the path of the file to check and the path for the answer from
// file_its_user_may_not_read_fails to its child process. The child's command line is taken up by
// the name of the test function to run.
const char* const CHILD_FILE = "VELMORA_TEST_CHILD_FILE";
const char* const CHILD_REPORT = "VELMORA_TEST_CHILD_REPORT";
#ifndef Q_OS_WIN
// Used as group id and as user id alike when the child gives up root.
constexpr uid_t NOBODY = 65534;
#endif

// The parser's messages carry its own details; every other message is compared whole.
bool is_expected_failure(const QString& message, const QString& expected) {
    return expected == PARSER_FAILURE ? message.startsWith(PARSER_FAILURE) : message == expected;
}

} // namespace

// Qt Test calls initTestCase first and then the other private slots in the order they are
// declared. A slot whose name ends in _data fills a table, and the slot of the same name without
// that ending runs once per row. Methods outside the slots section are plain helpers and are not
// run as tests.
class TestProbe : public QObject {
    Q_OBJECT

private:
    // Serves as the user's folders during the run, and is deleted with the test object.
    QTemporaryDir _home;
    QTemporaryDir _media;
    // Path of a one-second MP4 made once in initTestCase. Tests probe it or copy it under another
    // name; changing it in place would affect the tests that follow.
    QString _source;
    // Number of fake tool folders made so far.
    int _tool_dirs = 0;

    // A folder that the tool lookup finds, because it holds "ffmpeg".
    QString fake_tools_folder() {
        // Counting up first gives tools-1, tools-2 and so on. A fresh folder for each call keeps
        // the ffprobe of one test or row from being found by the next, which matters most to
        // ffprobe_that_cannot_start, where the folder must hold none.
        const QString dir = QDir(_media.path()).filePath(QStringLiteral("tools-%1").arg(++_tool_dirs));
        fixtures::write_standin(dir, velmora::FFMPEG_FILE, Steps().exit_with(0));
        return dir;
    }

    // Puts a scripted ffprobe beside the fake ffmpeg. The folder takes effect only once the caller
    // sets VELMORA_FFMPEG to the returned path.
    QString fake_tools_with_ffprobe(const Steps& steps) {
        const QString dir = fake_tools_folder();
        fixtures::write_standin(dir, velmora::FFPROBE_FILE, steps);
        return dir;
    }

private slots:
    void initTestCase() {
        // A failure here makes Qt Test skip the test functions, which could do nothing useful
        // without these folders.
        QVERIFY(_home.isValid() && _media.isValid());
        // No real settings, and no ffmpeg folder but the one a test names.
        fixtures::use_scratch_user_folders(_home.path(), _home.path());
        _source = fixtures::make_mp4(_media.path(), "source.mp4", 1.0);
    }

    // Each row pairs a report with what has to be read from it; an invalid QVariant means that the
    // value is absent. The format name is expected from the path's extension, not from the report.
    // Both is_video and is_audio may be false, as in the rows without streams.
    void report_is_read_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("format_name");
        QTest::addColumn<QVariant>("video_codec");
        QTest::addColumn<QVariant>("audio_codec");
        QTest::addColumn<QVariant>("width");
        QTest::addColumn<QVariant>("height");
        QTest::addColumn<QVariant>("bitrate");
        QTest::addColumn<bool>("is_video");
        QTest::addColumn<bool>("is_audio");
        QTest::addColumn<QString>("summary");

        const QVariant none;
        QTest::newRow("video with sound")
            << "/media/holiday.mp4" << QByteArray(R"({"streams": [
                   {"index": 0, "codec_name": "h264", "codec_type": "video", "width": 1920, "height": 1080},
                   {"index": 1, "codec_name": "aac", "codec_type": "audio"}],
                 "format": {"filename": "holiday.mp4", "duration": "12.345000", "bit_rate": "4500000",
                            "tags": {"title": "Ferien \u00fc \u65e5\u672c"}}})")
            << 12.345 << "mp4" << QVariant("h264") << QVariant("aac") << QVariant(1920) << QVariant(1080)
            << number(4500000) << true << false << "MP4 \u00B7 1920\u00D71080 \u00B7 H264 \u00B7 AAC \u00B7 4500 kbps";
        // A missing "format" is accepted and gives duration 0 and no bit rate, whereas a "format"
        // of the wrong type fails in bad_report_fails.
        QTest::newRow("no format member")
            << "song.mp3" << QByteArray(R"({"streams": [{"codec_type": "audio", "codec_name": "mp3"}]})") << 0.0
            << "mp3" << none << QVariant("mp3") << none << none << none << false << true << "MP3 \u00B7 MP3";
        // Text "0" is kept as a bit rate of 0, yet the summary leaves it out.
        QTest::newRow("bit rate 0 as text")
            << "song.mp3" << QByteArray(R"({"format": {"duration": "3.5", "bit_rate": "0"}})") << 3.5 << "mp3" << none
            << none << none << none << number(0) << false << false << "MP3";
        QTest::newRow("numbers instead of texts")
            << "song.mp3" << QByteArray(R"({"format": {"duration": 3.5, "bit_rate": 320000}})") << 3.5 << "mp3" << none
            << none << none << none << number(320000) << false << false << "MP3 \u00B7 320 kbps";
        // Empty text means no bit rate at all and is not an error, unlike other text that is not a
        // whole number.
        QTest::newRow("bit rate empty text")
            << "song.mp3" << QByteArray(R"({"format": {"bit_rate": ""}})") << 0.0 << "mp3" << none << none << none
            << none << none << false << false << "MP3";
        // The number 0 counts as absent, while the text "0" two rows up is read as 0. The summary
        // is the same for both, so only the bitrate column shows the difference.
        QTest::newRow("bit rate number 0") << "song.mp3" << QByteArray(R"({"format": {"bit_rate": 0}})") << 0.0 << "mp3"
                                           << none << none << none << none << none << false << false << "MP3";
        // Whole division gives 999 / 1000 = 0, and "0 kbps" is still printed: the summary drops
        // the entry when the bit rate itself is 0, not when the rounded figure is.
        QTest::newRow("bit rate below 1 kbps")
            << "song.mp3" << QByteArray(R"({"format": {"bit_rate": "999"}})") << 0.0 << "mp3" << none << none << none
            << none << number(999) << false << false << "MP3 \u00B7 0 kbps";
        // The attached picture supplies the video codec and the size, which makes the song
        // is_video and not is_audio. The track count differs: streams_are_listed expects
        // video_tracks() to pass over a cover.
        QTest::newRow("cover art counts as video")
            << "song.mp3" << QByteArray(R"({"streams": [{"codec_type": "audio", "codec_name": "mp3"},
                 {"codec_type": "video", "codec_name": "mjpeg", "width": 600, "height": 600,
                  "disposition": {"attached_pic": 1}}], "format": {"bit_rate": "320000"}})")
            << 0.0 << "mp3" << QVariant("mjpeg") << QVariant("mp3") << QVariant(600) << QVariant(600) << number(320000)
            << true << false << "MP3 \u00B7 600\u00D7600 \u00B7 MJPEG \u00B7 MP3 \u00B7 320 kbps";
        // The codec comes from the first audio stream, so aac stays although mp3 follows. The
        // summary adds the number of audio tracks when there are two, and mentions subtitles. The
        // last stream has no codec_type and counts as no kind of track.
        QTest::newRow("several audio streams: the first, and the tracks named")
            << "dual.mkv" << QByteArray(R"({"streams": [{"codec_type": "audio", "codec_name": "aac"},
                 {"codec_type": "audio", "codec_name": "mp3"}, {"codec_type": "subtitle", "codec_name": "ass"},
                 {"codec_name": "bin_data"}]})")
            << 0.0 << "mkv" << none << QVariant("aac") << none << none << none << false << true
            << "MKV \u00B7 AAC \u00B7 2 audio tracks \u00B7 subtitles";
        // The extension is lowered for format_name and raised again for the summary.
        QTest::newRow("extension in capitals") << "C:/Clips/movie.MKV" << QByteArray("{}") << 0.0 << "mkv" << none
                                               << none << none << none << none << false << false << "MKV";
        QTest::newRow("no extension") << "/media/clip"
                                      << QByteArray(R"({"streams": [{"codec_type": "audio", "codec_name": "flac"}]})")
                                      << 0.0 << "unknown" << none << QVariant("flac") << none << none << none << false
                                      << true << "UNKNOWN \u00B7 FLAC";
        // What follows the last dot is the extension, even when nothing but another dot stands
        // before it.
        QTest::newRow("two leading dots") << "/media/..mp4" << QByteArray("{}") << 0.0 << "mp4" << none << none << none
                                          << none << none << false << false << "MP4";
        // The 0 is kept in the field, so callers can see a width of 0. It is the summary that
        // wants both sides to be non-zero before it prints a size.
        QTest::newRow("width 0 leaves the size out")
            << "clip.mp4"
            << QByteArray(R"({"streams": [{"codec_type": "video", "codec_name": "h264", "width": 0, "height": 480}]})")
            << 0.0 << "mp4" << QVariant("h264") << none << QVariant(0) << QVariant(480) << none << true << false
            << "MP4 \u00B7 H264";
        // Whether the file is video hangs on the video codec, not on a stream of that type.
        // Without a codec name the file counts as audio here, though its picture size is known and
        // shown.
        QTest::newRow("video without codec name keeps its size")
            << "clip.mp4" << QByteArray(R"({"streams": [{"codec_type": "video", "width": 640, "height": 360},
                 {"codec_type": "audio", "codec_name": "aac"}]})")
            << 0.0 << "mp4" << none << QVariant("aac") << QVariant(640) << QVariant(360) << none << false << true
            << "MP4 \u00B7 640\u00D7360 \u00B7 AAC";
        // A stream without a codec name is only a stopgap: the 100×100 one gives way to vp9. Once
        // a named stream is found the search ends, so the png stream changes nothing.
        QTest::newRow("later video stream with codec name wins")
            << "clip.mp4" << QByteArray(R"({"streams": [{"codec_type": "video", "width": 100, "height": 100},
                 {"codec_type": "video", "codec_name": "vp9", "width": 1280, "height": 720},
                 {"codec_type": "video", "codec_name": "png", "width": 64, "height": 64}]})")
            << 0.0 << "mp4" << QVariant("vp9") << none << QVariant(1280) << QVariant(720) << none << true << false
            << "MP4 \u00B7 1280\u00D7720 \u00B7 VP9";
        // Each nameless stream replaces width and height together. Keeping the old width would
        // give 100×50, a size that neither stream has.
        QTest::newRow("size of the last video stream without codec name")
            << "clip.mp4" << QByteArray(R"({"streams": [{"codec_type": "video", "width": 100, "height": 100},
                 {"codec_type": "video", "height": 50}]})")
            << 0.0 << "mp4" << none << none << none << QVariant(50) << none << false << false << "MP4";
        // Width and height must be JSON integers. The text "320" is not converted, although
        // durations and bit rates are accepted as text.
        QTest::newRow("size that is not an integer is absent")
            << "clip.mp4" << QByteArray(R"({"streams": [{"codec_type": "video", "codec_name": "h264",
                 "width": "320", "height": 240.5}]})")
            << 0.0 << "mp4" << QVariant("h264") << none << none << none << none << true << false << "MP4 \u00B7 H264";
        // An empty codec name is present, not absent, so the file is still video. The summary
        // skips the empty entries.
        QTest::newRow("empty codec names")
            << "clip.mp4" << QByteArray(R"({"streams": [{"codec_type": "video", "codec_name": ""},
                 {"codec_type": "audio", "codec_name": ""}]})")
            << 0.0 << "mp4" << QVariant("") << QVariant("") << none << none << none << true << false << "MP4";
        // The codec name 7 is passed over and the next audio stream supplies opus, but the first
        // one still counts as a track, hence "2 audio tracks". The codec_type 3 matches no kind,
        // so its h264 does not become the video codec.
        QTest::newRow("codec name that is not text counts as absent")
            << "clip.mp4" << QByteArray(R"({"streams": [{"codec_type": "audio", "codec_name": 7},
                 {"codec_type": "audio", "codec_name": "opus"}, {"codec_type": 3, "codec_name": "h264"}]})")
            << 0.0 << "mp4" << none << QVariant("opus") << none << none << none << false << true
            << "MP4 \u00B7 OPUS \u00B7 2 audio tracks";
    }

    void report_is_read() {
        QFETCH(QString, path);
        QFETCH(QByteArray, report);
        // The paths in the table name files that are not created: the report and the path's text
        // are enough for parsing.
        const MediaInfo info = velmora::parse_probe_report(path, report);
        QCOMPARE(info.path, path);
        QTEST(info.duration, "duration");
        QTEST(info.format_name, "format_name");
        QTEST(variant(info.video_codec), "video_codec");
        QTEST(variant(info.audio_codec), "audio_codec");
        QTEST(variant(info.width), "width");
        QTEST(variant(info.height), "height");
        QTEST(variant(info.bitrate), "bitrate");
        QTEST(info.is_video(), "is_video");
        QTEST(info.is_audio(), "is_audio");
        QTEST(info.summary(), "summary");
    }

    // A cell holds only the inner members of one stream object, without braces; frame_rate_is_read
    // splices them into a full report.
    void frame_rate_is_read_data() {
        QTest::addColumn<QByteArray>("video_stream");
        QTest::addColumn<QVariant>("frame_rate");

        const QVariant none;
        // The average rate wins over r_frame_rate, so the result is 25 and not 50.
        QTest::newRow("whole") << QByteArray(R"("avg_frame_rate": "25/1", "r_frame_rate": "50/1")") << QVariant(25.0);
        QTest::newRow("NTSC") << QByteArray(R"("avg_frame_rate": "30000/1001")") << QVariant(30000.0 / 1001.0);
        // "0/0" is how FFprobe writes an unknown rate. The base rate then steps in: 24000 / 1001
        // is about 23.976.
        QTest::newRow("no average: the base rate")
            << QByteArray(R"("avg_frame_rate": "0/0", "r_frame_rate": "24000/1001")") << QVariant(24000.0 / 1001.0);
        QTest::newRow("average missing") << QByteArray(R"("r_frame_rate": "12/1")") << QVariant(12.0);
        QTest::newRow("neither") << QByteArray(R"("avg_frame_rate": "0/0", "r_frame_rate": "0/0")") << none;
        QTest::newRow("none given") << QByteArray(R"("width": 1)") << none;
        // A rate of zero counts as absent, as does a division by zero in the next row.
        QTest::newRow("zero frames over seconds") << QByteArray(R"("avg_frame_rate": "0/1")") << none;
        QTest::newRow("over zero seconds") << QByteArray(R"("avg_frame_rate": "25/0")") << none;
        // Only the text form "a/b" with plain digits is accepted. A bare number, a decimal, a sign
        // or a blank makes the rate absent without failing the report.
        QTest::newRow("a number, not a ratio") << QByteArray(R"("avg_frame_rate": 25)") << none;
        QTest::newRow("decimal text") << QByteArray(R"("avg_frame_rate": "29.97")") << none;
        QTest::newRow("signed") << QByteArray(R"("avg_frame_rate": "-25/1", "r_frame_rate": "+25/1")") << none;
        QTest::newRow("blanks") << QByteArray(R"("avg_frame_rate": " 25/1", "r_frame_rate": "25 /1")") << none;
        // Twenty nines are beyond 64 bits. The rate is then absent, whereas a bit rate too large
        // for 64 bits fails the whole report.
        QTest::newRow("more digits than fit") << QByteArray(R"("avg_frame_rate": "99999999999999999999/1")") << none;
        // 90000 frames a second is above the limit of 1000, so the average is refused and the base
        // rate of 60 is used. The next row shows that exactly 1000 is still accepted.
        QTest::newRow("more than a frame a millisecond: the base rate")
            << QByteArray(R"("avg_frame_rate": "90000/1", "r_frame_rate": "60/1")") << QVariant(60.0);
        QTest::newRow("a frame a millisecond") << QByteArray(R"("avg_frame_rate": "1000/1")") << QVariant(1000.0);
        QTest::newRow("slow") << QByteArray(R"("avg_frame_rate": "1/3600")") << QVariant(1.0 / 3600.0);
        QTest::newRow("cover art has none")
            << QByteArray(R"("r_frame_rate": "90000/1", "disposition": {"attached_pic": 1})") << none;
        QTest::newRow("not attached") << QByteArray(R"("avg_frame_rate": "25/1", "disposition": {"attached_pic": 0})")
                                      << QVariant(25.0);
        // A disposition that is not an object is read as "not attached", and the stream keeps its
        // rate.
        QTest::newRow("odd disposition") << QByteArray(R"("avg_frame_rate": "25/1", "disposition": [1])")
                                         << QVariant(25.0);
    }

    void frame_rate_is_read() {
        QFETCH(QByteArray, video_stream);
        // The tested stream stands between two decoys. Reading the audio stream would give 5 and
        // moving on to the later video stream would give 7, so the rows that expect no rate also
        // prove that neither is used as a fallback.
        const QByteArray report = R"({"streams": [{"codec_type": "audio", "codec_name": "aac", "avg_frame_rate": "5/1"},
            {"codec_type": "video", "codec_name": "h264", )" +
                                  video_stream + R"(},
            {"codec_type": "video", "codec_name": "png", "avg_frame_rate": "7/1"}]})";
        QTEST(variant(velmora::parse_probe_report("clip.mp4", report).frame_rate), "frame_rate");
    }

    // Expects two decimals with trailing zeros dropped, so 59.999 becomes 60.00 and then "60".
    // Very slow rates need more places: 1 / 3600 would round to 0.00, and is shown with two
    // significant digits as 0.00028.
    void frame_rate_text_data() {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 25.0 << "25 fps";
        QTest::newRow("NTSC") << 30000.0 / 1001.0 << "29.97 fps";
        QTest::newRow("film") << 24000.0 / 1001.0 << "23.98 fps";
        QTest::newRow("one decimal") << 12.5 << "12.5 fps";
        QTest::newRow("just under a whole rate") << 59.999 << "60 fps";
        QTest::newRow("a frame every four seconds") << 0.25 << "0.25 fps";
        QTest::newRow("a frame an hour") << 1.0 / 3600.0 << "0.00028 fps";
    }

    void frame_rate_text() {
        QFETCH(double, rate);
        QTEST(velmora::frame_rate_text(rate), "text");
    }

    void bad_report_fails_data() {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<QString>("expected");

        // The first four rows are not valid JSON, so the parser itself refuses them.
        QTest::newRow("empty") << QByteArray() << PARSER_FAILURE;
        QTest::newRow("not JSON") << QByteArray("Invalid data found") << PARSER_FAILURE;
        QTest::newRow("cut off") << QByteArray(R"({"format": {"duration": "1.0")") << PARSER_FAILURE;
        // The byte 0xff cannot occur in UTF-8. An ordinary literal is needed to write it, since a
        // raw string would pass on the backslash and letters as they stand.
        QTest::newRow("not UTF-8") << QByteArray("{\"format\": {\"tags\": {\"title\": \"\xff\"}}}") << PARSER_FAILURE;
        // From here on the JSON is valid and only its shape or its values are wrong.
        const QString not_object = QStringLiteral("The FFprobe report is not a JSON object");
        QTest::newRow("array") << QByteArray("[]") << not_object;
        QTest::newRow("number") << QByteArray("42") << not_object;
        const QString bad_format = QStringLiteral("The FFprobe report has a \"format\" that is not an object");
        QTest::newRow("format is text") << QByteArray(R"({"format": "mp4"})") << bad_format;
        // A null "format" is an error, while a report without the member is accepted.
        QTest::newRow("format is null") << QByteArray(R"({"format": null})") << bad_format;
        const QString bad_streams = QStringLiteral("The FFprobe report has \"streams\" that are not a list of objects");
        QTest::newRow("streams is an object") << QByteArray(R"({"streams": {}})") << bad_streams;
        // One element that is not an object fails the whole report, even after a usable stream.
        QTest::newRow("stream is a number")
            << QByteArray(R"({"streams": [{"codec_type": "audio"}, 1]})") << bad_streams;
        // The refused value is appended as JSON, so text keeps its quotes and true stands bare.
        const QString bad_duration = QStringLiteral("The FFprobe report gives a duration that is not a number: ");
        QTest::newRow("duration abc") << QByteArray(R"({"format": {"duration": "abc"}})") << bad_duration + "\"abc\"";
        // Number parsers commonly accept "nan", so it has to be refused separately.
        QTest::newRow("duration nan") << QByteArray(R"({"format": {"duration": "nan"}})") << bad_duration + "\"nan\"";
        QTest::newRow("duration true") << QByteArray(R"({"format": {"duration": true}})") << bad_duration + "true";
        // A fraction is refused in both forms, as text and as a number; it is not rounded.
        const QString bad_bitrate = QStringLiteral("The FFprobe report gives a bit rate that is not a whole number: ");
        QTest::newRow("bit rate with fraction")
            << QByteArray(R"({"format": {"bit_rate": "1.5"}})") << bad_bitrate + "\"1.5\"";
        QTest::newRow("bit rate number with fraction")
            << QByteArray(R"({"format": {"bit_rate": 1.5}})") << bad_bitrate + "1.5";
        QTest::newRow("bit rate words") << QByteArray(R"({"format": {"bit_rate": "fast"}})")
                                        << bad_bitrate + "\"fast\"";
        QTest::newRow("bit rate beyond 64 bits") << QByteArray(R"({"format": {"bit_rate": "99999999999999999999"}})")
                                                 << bad_bitrate + "\"99999999999999999999\"";
    }

    void bad_report_fails() {
        QFETCH(QByteArray, report);
        QFETCH(QString, expected);
        // The call's result is dropped, as only the message matters. The parser's own exception
        // has to arrive as a velmora::Error, because failure_of catches no other type.
        const QString message = failure_of([&] { velmora::parse_probe_report("clip.mp4", report); });
        QVERIFY2(is_expected_failure(message, expected), qPrintable(message));
    }

    // What deciding which streams an export keeps needs of each stream, in the file's order.
    void streams_are_listed() {
        // The entries differ where reading may go wrong: an index and an attached_pic given as
        // text, an attached_pic of 0, a stream without a codec, and one without index and kind.
        // The last is expected to get index 6, its position in the list counted from 0.
        const MediaInfo info = velmora::parse_probe_report("film.mkv", R"({"streams": [
            {"index": 0, "codec_type": "video", "codec_name": "h264"},
            {"index": 1, "codec_type": "audio", "codec_name": "aac", "disposition": {"attached_pic": 0}},
            {"index": 2, "codec_type": "audio", "codec_name": "mp3"},
            {"index": 3, "codec_type": "subtitle", "codec_name": "subrip"},
            {"index": 4, "codec_type": "video", "codec_name": "mjpeg", "disposition": {"attached_pic": 1}},
            {"index": "5", "codec_type": "attachment", "disposition": {"attached_pic": "1"}},
            {"codec_name": "bin_data"}]})");
        QStringList streams;
        // Turns each stream into one line, so that a mismatch prints readably. An empty kind or
        // codec leaves its blanks behind, which explains "5 attachment " with a blank at the end
        // and "6  bin_data" with two in the middle.
        for (const velmora::StreamInfo& stream : info.streams)
            streams << QStringLiteral("%1 %2 %3%4")
                           .arg(stream.index)
                           .arg(stream.kind, stream.codec, stream.attached_picture ? " cover" : "");
        QCOMPARE(streams, (QStringList{"0 video h264", "1 audio aac", "2 audio mp3", "3 subtitle subrip",
                                       "4 video mjpeg cover", "5 attachment ", "6  bin_data"}));
        // Two streams are of type video, but the attached picture is left out of the count.
        QCOMPARE(info.video_tracks(), 1);
        QCOMPARE(info.audio_tracks(), 2);
        QCOMPARE(info.subtitle_tracks(), 1);
    }

    // Tests the summary on a MediaInfo filled by hand, without a report in between. That allows a
    // direct check of combinations such as a width with no height.
    void summary_data() {
        QTest::addColumn<QString>("format_name");
        QTest::addColumn<QVariant>("width");
        QTest::addColumn<QVariant>("height");
        QTest::addColumn<QVariant>("video_codec");
        QTest::addColumn<QVariant>("audio_codec");
        QTest::addColumn<QVariant>("bitrate");
        QTest::addColumn<QString>("summary");

        const QVariant none;
        QTest::newRow("full HD video") << "mp4" << QVariant(1920) << QVariant(1080) << QVariant("h264")
                                       << QVariant("aac") << number(4500000)
                                       << "MP4 \u00B7 1920\u00D71080 \u00B7 H264 \u00B7 AAC \u00B7 4500 kbps";
        QTest::newRow("MP3 without cover")
            << "mp3" << none << none << none << QVariant("mp3") << number(320000) << "MP3 \u00B7 MP3 \u00B7 320 kbps";
        // 1411999 / 1000 is cut to 1411; rounding to the nearest would give 1412.
        QTest::newRow("kbps rounded down") << "wav" << none << none << none << QVariant("pcm_s16le") << number(1411999)
                                           << "WAV \u00B7 PCM_S16LE \u00B7 1411 kbps";
        // The size needs both sides. With one missing, or 0 as in the next row, it is left out
        // whole.
        QTest::newRow("width without height")
            << "mkv" << QVariant(640) << none << QVariant("vp9") << none << none << "MKV \u00B7 VP9";
        QTest::newRow("height 0") << "mkv" << QVariant(640) << QVariant(0) << none << none << none << "MKV";
    }

    void summary() {
        QFETCH(QString, format_name);
        QFETCH(QVariant, width);
        QFETCH(QVariant, height);
        QFETCH(QVariant, video_codec);
        QFETCH(QVariant, audio_codec);
        QFETCH(QVariant, bitrate);
        MediaInfo info;
        info.format_name = format_name;
        // Unset fields must stay unset: toInt() on an invalid QVariant returns 0, which would test
        // a width of 0 in place of a missing one.
        if (width.isValid())
            info.width = width.toInt();
        if (height.isValid())
            info.height = height.toInt();
        if (video_codec.isValid())
            info.video_codec = video_codec.toString();
        if (audio_codec.isValid())
            info.audio_codec = audio_codec.toString();
        if (bitrate.isValid())
            info.bitrate = bitrate.toLongLong();
        QTEST(info.summary(), "summary");
    }

    void probes_video_with_sound() {
        const QString path = fixtures::make_mp4(_media.path(), "clip.mp4", 3.0);
        const MediaInfo info = velmora::probe_media(path);
        QCOMPARE(info.path, path);
        // Sound and picture are encoded in whole frames, so the length comes only close to the
        // three seconds asked for.
        QVERIFY2(qAbs(info.duration - 3.0) < 0.2, qPrintable(QString::number(info.duration)));
        QCOMPARE(info.format_name, QStringLiteral("mp4"));
        QCOMPARE(variant(info.video_codec), QVariant("h264"));
        QCOMPARE(variant(info.audio_codec), QVariant("aac"));
        QCOMPARE(variant(info.width), QVariant(320));
        QCOMPARE(variant(info.height), QVariant(240));
        // The exact figure depends on the encoder, so any positive bit rate will do. The pattern
        // below also refuses "0 kbps".
        QVERIFY(info.bitrate.value_or(0) > 0);
        QCOMPARE(variant(info.frame_rate), QVariant(25.0));
        QVERIFY(info.is_video() && !info.is_audio());
        QVERIFY2(QRegularExpression("^MP4 \u00B7 320\u00D7240 \u00B7 H264 \u00B7 AAC \u00B7 [1-9][0-9]* kbps$")
                     .match(info.summary())
                     .hasMatch(),
                 qPrintable(info.summary()));
    }

    void probes_audio() {
        const MediaInfo song = velmora::probe_media(fixtures::make_mp3(_media.path(), "song.mp3", 2.0));
        QVERIFY(song.is_audio() && !song.is_video());
        QCOMPARE(variant(song.audio_codec), QVariant("mp3"));
        QCOMPARE(variant(song.width), QVariant());
        // Accepts 100 to 199 kbps, which leaves room for the encoder and for the file's overhead.
        QVERIFY2(QRegularExpression("^MP3 \u00B7 MP3 \u00B7 1[0-9][0-9] kbps$").match(song.summary()).hasMatch(),
                 qPrintable(song.summary()));

        // The last argument adds cover art. The same kind of file then reports as video, with the
        // picture's codec and size but without a frame rate.
        const MediaInfo covered = velmora::probe_media(fixtures::make_mp3(_media.path(), "covered.mp3", 2.0, true));
        QVERIFY(covered.is_video() && !covered.is_audio());
        QCOMPARE(variant(covered.video_codec), QVariant("png"));
        QCOMPARE(variant(covered.frame_rate), QVariant());
        QVERIFY2(covered.summary().startsWith("MP3 \u00B7 64\u00D764 \u00B7 PNG \u00B7 MP3 \u00B7 "),
                 qPrintable(covered.summary()));

        // Two sound tracks in one Matroska file: the first one's codec is the one reported.
        const MediaInfo dual = velmora::probe_media(fixtures::make_two_audio(_media.path()));
        QCOMPARE(variant(dual.audio_codec), QVariant("aac"));
        QCOMPARE(dual.format_name, QStringLiteral("mkv"));
    }

    // -1 stands for no end.
    void stream_ends_are_read_data() {
        QTest::addColumn<QByteArray>("streams");
        QTest::addColumn<QList<double>>("ends");
        // The end is start plus length: 0.5 + 2.25 = 2.75. In the next row the start is missing
        // and counts as 0.
        QTest::newRow("start time and length")
            << QByteArray(R"([{"start_time": "0.5", "duration": "2.25"}])") << QList<double>{2.75};
        QTest::newRow("length alone, as a number") << QByteArray(R"([{"duration": 4}])") << QList<double>{4.0};
        // Without a usable "duration" the DURATION tag steps in. One hour and 4.023 seconds make
        // 3604.023. The tag already names the end, so the start time is not added; doing so would
        // give 3604.046.
        QTest::newRow("Matroska's tag")
            << QByteArray(R"([{"start_time": "0.023", "duration": "N/A", "tags": {"DURATION": "01:00:04.023000000"}}])")
            << QList<double>{3604.023};
        // Four streams without an end: a tag that is no time, a negative length, tags that are not
        // an object, and a number too large for a double. None of them fails the report, unlike a
        // bad duration in "format".
        QTest::newRow("nothing usable")
            << QByteArray(R"([{"duration": "N/A", "tags": {"DURATION": "soon"}}, {"duration": -3}, {"tags": 7},
                             {"duration": "1e999"}])")
            << QList<double>{-1, -1, -1, -1};
    }

    void stream_ends_are_read() {
        QFETCH(QByteArray, streams);
        QFETCH(QList<double>, ends);
        // The report has no "format", so nothing but the streams' own members can supply the ends.
        const MediaInfo info = velmora::parse_probe_report("clip.mkv", R"({"streams": )" + streams + "}");
        QList<double> read;
        for (const velmora::StreamInfo& stream : info.streams)
            read << stream.end.value_or(-1);
        QCOMPARE(read, ends);
    }

    // Both containers are tried because a stream's end can come from its own length or from
    // Matroska's DURATION tag.
    void a_sound_that_stops_early_ends_early_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("MP4") << "early.mp4";
        QTest::newRow("Matroska") << "early.mkv";
    }

    void a_sound_that_stops_early_ends_early() {
        QFETCH(QString, name);
        // The picture lasts three seconds and the sound one. Stream 0 is the picture and stream 1
        // the sound.
        const MediaInfo info = velmora::probe_media(fixtures::make_short_sound(_media.path(), name, 3.0, 1.0));
        QCOMPARE(int(info.streams.size()), 2);
        // Has to come before the lines below: reading an empty optional with * is undefined
        // behaviour, and QVERIFY leaves the function when it fails.
        QVERIFY(info.streams[0].end && info.streams[1].end);
        QVERIFY2(qAbs(*info.streams[0].end - 3.0) < 0.1, qPrintable(QString::number(*info.streams[0].end)));
        QVERIFY2(qAbs(*info.streams[1].end - 1.0) < 0.1, qPrintable(QString::number(*info.streams[1].end)));
    }

    // -1 stands for no claim of the header kept.
    void a_length_the_streams_do_not_hold_is_not_believed_data() {
        // When the header's duration lies more than a second past the latest end of the streams,
        // the streams' end becomes the duration and the header's figure moves to header_duration.
        // Otherwise the header's duration stands and header_duration is empty.
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("claimed");
        // The list is left open on purpose: a row either closes it with "]}" or adds more streams
        // first. The latest end is 4.0, from the video, as the audio ends at 0 + 3.9.
        const QByteArray four_seconds = R"("streams": [{"codec_type": "video", "duration": "4.0"},
                                                       {"codec_type": "audio", "start_time": "0", "duration": "3.9"})";
        QTest::newRow("ten hours over four seconds")
            << R"({"format": {"duration": "36000.0"}, )" + four_seconds + "]}" << 4.0 << 36000.0;
        // 4.9 is 0.9 past the streams' end of 4.0, which is close enough for the header to be
        // kept.
        QTest::newRow("within a second of the streams")
            << R"({"format": {"duration": "4.9"}, )" + four_seconds + "]}" << 4.9 << -1.0;
        // The subtitle's end of 9.0 is now the latest one and agrees with the header.
        QTest::newRow("a subtitle that runs on counts") << R"({"format": {"duration": "9.0"}, )" + four_seconds +
                                                               R"(, {"codec_type": "subtitle", "duration": "9.0"}]})"
                                                        << 9.0 << -1.0;
        // A cover or an attachment without an end does not count as a track of unknown length, so
        // the 60 seconds are still refused.
        QTest::newRow("covers and attachments have no length")
            << R"({"format": {"duration": "60.0"}, )" + four_seconds +
                   R"(, {"codec_type": "video", "disposition": {"attached_pic": 1}}, {"codec_type": "attachment"}]})"
            << 4.0 << 60.0;
        // One real track without an end is enough to keep the header's figure, since that track
        // might run for the full 60 seconds.
        QTest::newRow("a track whose end is not known")
            << QByteArray(R"({"format": {"duration": "60.0"}, "streams": [{"codec_type": "video", "duration": "4.0"},
                                                                        {"codec_type": "audio"}]})")
            << 60.0 << -1.0;
        // A data stream is no track, so its 4 seconds say nothing against the header.
        QTest::newRow("no track at all")
            << QByteArray(R"({"format": {"duration": "60.0"}, "streams": [{"codec_type": "data", "duration": "4"}]})")
            << 60.0 << -1.0;
    }

    void a_length_the_streams_do_not_hold_is_not_believed() {
        QFETCH(QByteArray, report);
        QFETCH(double, duration);
        QFETCH(double, claimed);
        const MediaInfo info = velmora::parse_probe_report("clip.mp4", report);
        QCOMPARE(info.duration, duration);
        QCOMPARE(info.header_duration.value_or(-1.0), claimed);
    }

    void format_name_comes_from_the_file_name_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("format_name");
        QTest::newRow("no extension") << "clip"
                                      << "unknown";
        QTest::newRow("capitals and odd characters") << "Fête 日本 'a' & $b.MP4"
                                                     << "mp4";
        QTest::newRow("another container's extension") << "clip.webm"
                                                       << "webm";
    }

    void format_name_comes_from_the_file_name() {
        QFETCH(QString, name);
        QFETCH(QString, format_name);
        // The same MP4 content is probed under each name, so a format name of "webm" can only come
        // from the extension.
        const QString path = fixtures::copy_as(_source, _media.path(), name);
        const MediaInfo info = velmora::probe_media(path);
        QCOMPARE(info.path, path);
        QCOMPARE(info.format_name, format_name);
        // The codec and size still come from the content, whatever the name claims.
        QVERIFY2(info.summary().startsWith(format_name.toUpper() + " \u00B7 320\u00D7240 \u00B7 H264"),
                 qPrintable(info.summary()));
    }

    // What the file is, when it is not media: found before ffprobe runs where the file's kind
    // tells, else from ffprobe's refusal.
    void file_that_is_not_media_fails_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        const QDir media(_media.path());
        // The files are made while the table is filled, which happens once, before the first row
        // runs.
        QTest::newRow("damaged") << fixtures::make_damaged(_media.path())
                                 << "damaged.mp4 is not an audio or video file FFmpeg can read.";
        const QString text = media.filePath("notes.mp4");
        fixtures::write_file(text, "Shopping list\n");
        QTest::newRow("text") << text << "notes.mp4 is not an audio or video file FFmpeg can read.";
        QTest::newRow("missing") << media.filePath("missing.mp4") << "missing.mp4 does not exist.";
#ifndef Q_OS_WIN // where QFile::link makes a shell shortcut, which is a plain file
        // The link itself exists but its target does not, and the message has to be the one for a
        // missing file.
        const QString dangling = media.filePath("dangling.mp4");
        QFile::link(media.filePath("gone.mp4"), dangling);
        QTest::newRow("link to nothing") << dangling << "dangling.mp4 does not exist.";
#endif
        media.mkdir("clips.mp4");
        QTest::newRow("folder") << media.filePath("clips.mp4") << "clips.mp4 is a folder, not a file.";
        // An empty file gets a message of its own instead of the general one for unreadable media.
        const QString empty = media.filePath("empty.mp4");
        fixtures::write_file(empty);
        QTest::newRow("empty") << empty << "empty.mp4 is empty.";
#ifndef Q_OS_WIN
        const QString pipe = media.filePath("stream.mp4");
        ::mkfifo(QFile::encodeName(pipe).constData(), 0600);
        QTest::newRow("named pipe") << pipe << "stream.mp4 is a device or pipe, not a file.";
        // Reading /dev/zero would not come to an end. Its message also shows that only the last
        // part of the path is named.
        QTest::newRow("device") << "/dev/zero"
                                << "zero is a device or pipe, not a file.";
#endif
    }

    void file_that_is_not_media_fails() {
        QFETCH(QString, path);
        QTEST(failure_of([&] { velmora::probe_media(path); }), "message");
    }

    // A pipe would hold ffprobe until something writes into it: it is refused before ffprobe runs.
    void pipe_named_like_media_does_not_reach_ffprobe() {
#ifdef Q_OS_WIN
        QSKIP("Windows has no named pipes among the files of a folder");
#else
        const QString arguments = QDir(_media.path()).filePath("pipe-arguments.txt");
        const fixtures::ScopedEnvironment lookup(
            "VELMORA_FFMPEG", fake_tools_with_ffprobe(Steps().args_to(arguments).exit_with(1)).toUtf8());
        const QString pipe = QDir(_media.path()).filePath("waiting.mp4");
        // The pipe needs a name of its own: mkfifo fails when the path exists, and
        // file_that_is_not_media_fails_data has already made stream.mp4 in this folder.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QCOMPARE(failure_of([&] { velmora::probe_media(pipe); }),
                 QStringLiteral("waiting.mp4 is a device or pipe, not a file."));
        QVERIFY(!QFile::exists(arguments));
#endif
    }

    void file_its_user_may_not_read_fails() {
#ifdef Q_OS_WIN
        QSKIP("permission bits do not keep a Windows user from reading a file");
#else
        // For an ordinary user, taking away the read permission is enough, and the test ends in
        // this branch.
        if (::geteuid() != 0) {
            const QString locked = fixtures::copy_as(_source, _media.path(), "locked.mp4");
            QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
            QCOMPARE(failure_of([&] { velmora::probe_media(locked); }),
                     QStringLiteral("You have no permission to read locked.mp4."));
            return;
        }
        // Root reads every file, so a copy of this test that has become nobody tries it.
        const QTemporaryDir shared;
        // QTemporaryDir gives access to its owner alone. The child, which is neither owner nor
        // root, must be able to enter the folder to reach the file and to create its report there.
        QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                         QFileDevice::WriteOther | QFileDevice::ExeOther));
        const QString locked = fixtures::copy_as(_source, shared.path(), "locked.mp4");
        // Root owns the copy and nobody else has any permission on it, so the child is refused.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(CHILD_FILE, locked);
        environment.insert(CHILD_REPORT, QDir(shared.path()).filePath("report.txt"));
        child.setProcessEnvironment(environment);
        // A function name on the command line makes a Qt Test program run just that function, so
        // the child does not start the whole suite again.
        child.start(QCoreApplication::applicationFilePath(), {"child_checks_the_file_as_nobody"});
        QVERIFY(child.waitForFinished(fixtures::PATIENCE_MS));
        // The exit code counts failed checks. A skipped test also ends with 0, so the report
        // compared below is what proves that the check took place.
        QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput() + child.readAllStandardError());
        QCOMPARE(QString::fromUtf8(fixtures::read_file(environment.value(CHILD_REPORT))),
                 QStringLiteral("You have no permission to read locked.mp4."));
#endif
    }

    // Runs only in the copy that file_its_user_may_not_read_fails starts.
    void child_checks_the_file_as_nobody() {
        // In an ordinary run the variable is not set and the test skips itself. Without that, the
        // whole suite would go on as nobody after the lines below.
        const QString file = qEnvironmentVariable(CHILD_FILE);
        if (file.isEmpty())
            QSKIP("runs only as the child of file_its_user_may_not_read_fails");
#ifndef Q_OS_WIN
        // The group has to change first: once the user id is no longer root's, the process may not
        // change its group.
        QVERIFY(::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0);
#endif
        // Calls the file check directly, so the child needs no ffprobe that nobody could run.
        const std::optional<velmora::Failure> refused = velmora::check_media_file(file);
        QVERIFY(refused);
        // The answer goes through a file because Qt Test writes its own lines to standard output.
        QVERIFY(fixtures::write_file(qEnvironmentVariable(CHILD_REPORT), refused->message.toUtf8()));
    }

    void hanging_ffprobe_ends_at_the_time_limit() {
        const QString started = QDir(_media.path()).filePath("hanging-ffprobe");
        const fixtures::ScopedEnvironment lookup(
            "VELMORA_FFMPEG",
            fake_tools_with_ffprobe(Steps().pid_to(started).wait_for(QDir(_media.path()).filePath("never"))).toUtf8());
        // A limit of 300 ms in place of the default keeps the test short. read_media hands its
        // failure back as a value, so failure_of is not needed here.
        QCOMPARE(velmora::read_media(velmora::find_tools(), _source, std::chrono::milliseconds(300)).error(),
                 fixtures::program_file("ffprobe") + " did not finish within 0.3 seconds.");
        // Reaching the time limit must also end the process. It may take a moment to disappear, so
        // the condition is polled instead of being checked once.
        QTRY_VERIFY(fixtures::process_is_gone(fixtures::pid_in(started)));
    }

    void ffprobe_gets_its_arguments_and_both_outputs_are_drained() {
        const QString arguments = QDir(_media.path()).filePath("arguments.txt");
        // Far more error output than a pipe holds, before the report: a probe that read only one
        // stream at a time would wait forever.
        const QString tools = fake_tools_with_ffprobe(
            Steps().args_to(arguments).err_repeat(1000000, '\0').out(R"({"format": {"duration": "1.5"}})"));
        const fixtures::ScopedEnvironment lookup("VELMORA_FFMPEG", tools.toUtf8());
        // Blanks and characters outside ASCII show whether the path reaches ffprobe unchanged and
        // as a single argument.
        const QString media = fixtures::copy_as(_source, _media.path(), QStringLiteral("Fête 日本.mkv"));
        const MediaInfo info = velmora::probe_media(media);
        QCOMPARE(info.duration, 1.5);
        QCOMPARE(info.format_name, QStringLiteral("mkv"));
        QFile written(arguments);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()).split('\n', Qt::SkipEmptyParts),
                 (QStringList{"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", media}));
    }

    void failing_ffprobe_data() {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QString>("expected");
        const QString not_media = QStringLiteral("source.mp4 is not an audio or video file FFmpeg can read.");
        // An ffprobe that fails without a word gives the general message; one that wrote error
        // text has that text used instead, as the next row shows.
        QTest::newRow("silent failure") << Steps().exit_with(1) << not_media;
        QTest::newRow("error text, trimmed, CRLF made LF")
            << Steps().err("  first line\r\nsecond line\r\n").exit_with(2) << "first line\nsecond line";
        // A crash counts as a failure even though "{}" would be an acceptable report.
        QTest::newRow("killed by a signal") << Steps().out("{}").crash() << not_media;
        // The exit code is 0, so the output is parsed and the failure is the parser's.
        QTest::newRow("success without a report") << Steps().out("nonsense\n") << PARSER_FAILURE;
        // Of more than 5 MiB of error text, 64 KiB are kept from each end with a line holding an
        // ellipsis between them. "first " takes 6 characters of the first part, which leaves 65536
        // - 6 = 65530 times "e".
        QTest::newRow("a flood of errors keeps its beginning and end")
            << Steps().err("first ").err_repeat(5 * 1024 * 1024, 'e').exit_with(1)
            << "first " + QString(64 * 1024 - 6, u'e') + "\n\u2026\n" + QString(64 * 1024, u'e');
    }

    void failing_ffprobe() {
        QFETCH(Steps, steps);
        QFETCH(QString, expected);
        // The object needs a name so that it lives until the function returns. An unnamed one
        // would be gone at the end of this statement, before probe_media looks for the tools.
        const fixtures::ScopedEnvironment lookup("VELMORA_FFMPEG", fake_tools_with_ffprobe(steps).toUtf8());
        const QString message = failure_of([this] { velmora::probe_media(_source); });
        QVERIFY2(is_expected_failure(message, expected), qPrintable(message));
    }

    void ffprobe_that_cannot_start_data() {
        QTest::addColumn<bool>("in_tools_folder");
        QTest::addColumn<QString>("message");
        // The reason is the system's own text for the error.
#ifdef Q_OS_WIN
        const QString missing = qt_error_string(ERROR_FILE_NOT_FOUND);
        // An empty file named like a program is found but is no valid executable, which Windows
        // reports with a different error than a missing one.
        const QString not_executable = qt_error_string(ERROR_BAD_EXE_FORMAT);
#else
        const QString missing = qt_error_string(ENOENT);
        // The file is written without the permission to execute, so the system denies access.
        const QString not_executable = qt_error_string(EACCES);
#endif
        const QString cannot_start = "Cannot start " + fixtures::program_file("ffprobe") + ": ";
        // Without ffprobe in the found folder the bare name is looked up on an empty search path.
        QTest::newRow("not on the search path") << false << cannot_start + missing;
        QTest::newRow("not executable") << true << cannot_start + not_executable;
    }

    void ffprobe_that_cannot_start() {
        QFETCH(bool, in_tools_folder);
        const QString tools = fake_tools_folder();
        if (in_tools_folder)
            QVERIFY(fixtures::write_file(QDir(tools).filePath(fixtures::program_file("ffprobe"))));
        // Its path becomes the whole search path, so an ffprobe installed on the machine cannot be
        // found and started in place of the missing one.
        const QTemporaryDir empty;
        const fixtures::ScopedEnvironment lookup("VELMORA_FFMPEG", tools.toUtf8());
        const fixtures::ScopedEnvironment search_path("PATH", empty.path().toUtf8());
        QTEST(failure_of([this] { velmora::probe_media(_source); }), "message");
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code that moc generates for it is
// included below, after the full definition.
VELMORA_GUILESS_TEST_MAIN(TestProbe)
#include "test_probe.moc"
