// Several ranges of one file through the export session: which ranges are kept, what their
// results are called, one file per range and one joined file in every mode (each checked frame by
// frame against the fixture's frame counter), the choice of tracks in every mode, and the quality
// choices of conversions.
#include "environment.h"
#include "export_session.h"
#include "indexed_media.h"
#include "media_fixtures.h"
#include "patience.h"
#include "qtest_main.h"

#include "config.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <numeric>

using namespace velmora;
namespace fixtures = velmora::testing;

// Lets a list of ranges be a column of a test table. The macro specialises a Qt template, so it
// has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(std::vector<velmora::Segment>)

namespace {

// How an export came out: refused or reported. Both stay empty when the time ran out before
// either. The fractions are kept in the order they arrived, so that a test can see whether
// progress went backwards.
struct Ending {
    std::optional<ExportRefusal> refusal;
    std::optional<ExportReport> report;
    std::vector<double> fractions;
};

// Runs one export from start to finish and gathers what it signals. The connections come before
// start(), so nothing signalled early is lost, and they point into the local Ending, which
// outlives the session.
Ending run_to_end(const ExportRequest& request) {
    ExportSession session;
    Ending ending;
    QObject::connect(&session, &ExportSession::progress,
                     [&](const ExportProgress& progress) { ending.fractions.push_back(progress.fraction); });
    QObject::connect(&session, &ExportSession::refused,
                     [&](const ExportRefusal& refusal) { ending.refusal = refusal; });
    QObject::connect(&session, &ExportSession::finished, [&](const ExportReport& report) { ending.report = report; });
    // A refusal can come in two ways, straight from start() or later through the signal. Both end
    // up in the same field, so the tests need not tell them apart.
    if (std::optional<ExportRefusal> refused = session.start(request)) {
        ending.refusal = refused;
        return ending;
    }
    // The macro contains a return without a value, which a function returning an Ending cannot
    // have, so a lambda takes it. After a timeout the test is marked as failed and the function
    // still returns, with neither field set.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(ending.refusal || ending.report, fixtures::PATIENCE_MS); }();
    return ending;
}

// The text shown when a check fails. A refusal comes first, then the report's message, and a
// timeout is named as such.
QString why(const Ending& ending) {
    if (ending.refusal)
        return ending.refusal->message;
    return ending.report ? ending.report->message : QStringLiteral("no ending");
}

// The frame numbers the file shows, in order.
std::vector<int> shown_frames(const QString& path) {
    // These are the numbers from the fixture's frame counter, not positions in the file, so a
    // dropped, repeated or misplaced frame is seen.
    std::vector<int> numbers;
    for (const fixtures::DecodedFrame& frame : fixtures::decode_frames(path))
        numbers.push_back(frame.index);
    return numbers;
}

// Both ends are included, so 50 to 99 gives 50 numbers. The last must not lie more than one below
// the first, or the size would turn negative.
std::vector<int> frames_from_to(int first, int last) {
    std::vector<int> numbers(std::size_t(last - first + 1));
    std::iota(numbers.begin(), numbers.end(), first);
    return numbers;
}

// The fixture's frames of [start, end) at 25 a second.
std::vector<int> frames_of(const Segment& range) {
    // Frame n is shown at n / 25 s, so the first one wanted is the start times 25, rounded up, and
    // the last is the one before the first frame at or past the end. From 0.52 to 2.48 that is 13
    // to 61. The small amount taken off keeps a product a hair above a whole number from rounding
    // up to the next frame.
    return frames_from_to(int(std::ceil(range.start * 25 - 1e-6)), int(std::ceil(range.end * 25 - 1e-6)) - 1);
}

// A lossless cut begins at the keyframe at or before Start (one a second in the fixture) and may
// end a little late; every frame wanted is there, in order.
bool holds_from_keyframe(const std::vector<int>& shown, const Segment& range) {
    const std::vector<int> wanted = frames_of(range);
    // With a keyframe at each full second, a start of 3.44 goes back to 3 s, which is frame 75.
    const int keyframe = int(std::floor(range.start)) * 25;
    // Finding the keyframe somewhere is not enough: it has to be the very first frame shown, so a
    // cut that begins even earlier fails as well.
    const auto from = std::ranges::find(shown, keyframe);
    if (from == shown.end() || from != shown.begin())
        return false;
    // The wanted frames must appear as one unbroken run. Extra frames before and after it are
    // allowed, but the sort test refuses any that jump back.
    return std::search(shown.begin(), shown.end(), wanted.begin(), wanted.end()) != shown.end() &&
           std::is_sorted(shown.begin(), shown.end());
}

// The frequency of the first sound's tone, from how often its first second crosses zero upwards.
double tone_frequency(const QString& path) {
    // ffmpeg writes the first second of sound to its standard output as bare 16-bit samples, mixed
    // to one channel, 44100 a second. With no header in the way, the bytes can be read directly as
    // numbers.
    QProcess decode;
    decode.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:a:0", "-t", "1", "-ac", "1", "-ar",
                                            "44100", "-f", "s16le", "-"});
    decode.waitForFinished(fixtures::PATIENCE_MS);
    const QByteArray samples = decode.readAllStandardOutput();
    const auto* values = reinterpret_cast<const qint16*>(samples.constData());
    const qsizetype count = samples.size() / 2;
    // A plain tone rises through zero once in each wave, so the crossings per second are its
    // frequency: 880 of them in 44100 samples give 880 Hz. Dividing by the samples really received
    // keeps this right for a sound shorter than a second, and no samples give 0.
    int rising = 0;
    for (qsizetype at = 1; at < count; ++at)
        rising += values[at - 1] < 0 && values[at] >= 0 ? 1 : 0;
    return count > 0 ? rising * 44100.0 / double(count) : 0.0;
}

// The extension must be in the table and includes the dot, as the search result is used without a
// test for the end.
const ConvertPreset& preset_named(const QString& extension) {
    return *std::ranges::find(CONVERT_PRESETS, extension, &ConvertPreset::extension);
}

} // namespace

// The tests start from request_for(), change the fields they are about, run the request through
// run_to_end() and compare the frames or streams of the saved files with what the ranges and
// tracks call for. The cancel test drives a session itself, because it has to act in the middle.
// The tests of ranges, names and track texts call their functions directly and export nothing.
class TestSegments : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    fixtures::IndexedMedia _indexed;
    MediaInfo _indexed_info;
    int _folders = 0;

    // A request for the whole file when no ranges are given. The MP4 preset is a default that
    // tests of other formats replace. Each call takes a new output folder, so a test can count
    // what is in it without finding another's files.
    ExportRequest request_for(const MediaInfo& media, ExportMode mode, std::vector<Segment> segments = {}) {
        ExportRequest request;
        request.media = media;
        request.end = media.duration;
        request.mode = mode;
        request.preset = preset_named(".mp4");
        request.output_dir = _dir.filePath(QStringLiteral("out-%1").arg(++_folders));
        request.tools = find_tools();
        request.segments = std::move(segments);
        return request;
    }

    // Tells the caller whether to skip, instead of skipping here: QSKIP returns only from the
    // function it stands in, so the test would carry on.
    bool frame_accurate_skipped(ExportMode mode) const {
        return mode == ExportMode::FrameAccurate && !fixtures::ffmpeg_makes_frame_accurate_cuts();
    }

    // The two ranges of the tests: each holds two of the fixture's keyframes, which a
    // frame-accurate cut needs.
    static std::vector<Segment> two_ranges() { return {{0.52, 2.48, {}}, {3.44, 5.6, {}}}; }

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        fixtures::use_scratch_user_folders(_dir.path(), _dir.path());
        // Six seconds at 25 frames a second, numbered 0 to 149, with a keyframe at each full
        // second. The frame numbers expected below rest on this.
        _indexed = fixtures::make_indexed_media(_dir.path(), fixtures::IndexedKind::H264Closed, 6.0, 1.0);
        _indexed_info = probe_media(_indexed.path);
    }

    void ranges_kept_or_cut_out_data() {
        QTest::addColumn<std::vector<Segment>>("segments");
        QTest::addColumn<bool>("cut_out");
        QTest::addColumn<std::vector<Segment>>("kept");
        QTest::addColumn<QString>("refused");
        // Given out of the file's order on purpose, so that keeping this order and sorting by time
        // give different results.
        const std::vector<Segment> two{{4.0, 5.0, "b"}, {1.0, 2.0, "a"}};
        QTest::newRow("kept in the order given") << two << false << two << QString();
        // What is left of 6 s without 1 to 2 and 4 to 5 is three pieces. They are new ranges, so
        // the names of the ones cut out do not carry over.
        QTest::newRow("cut out: the rest, in the file's order")
            << two << true << std::vector<Segment>{{0.0, 1.0, {}}, {2.0, 4.0, {}}, {5.0, 6.0, {}}} << QString();
        // 1 to 3 and 2 to 4 together take out 1 to 4. With 0 to 0.5 gone too, 0.5 to 1 and 4 to 6
        // remain, and the shared second is not counted twice.
        QTest::newRow("overlapping cut-outs")
            << std::vector<Segment>{{1.0, 3.0, {}}, {2.0, 4.0, {}}, {0.0, 0.5, {}}} << true
            << std::vector<Segment>{{0.5, 1.0, {}}, {4.0, 6.0, {}}} << QString();
        QTest::newRow("an end past the file's is brought back")
            << std::vector<Segment>{{5.0, 9.0, {}}} << false << std::vector<Segment>{{5.0, 6.0, {}}} << QString();
        QTest::newRow("the whole file cut out")
            << std::vector<Segment>{{0.0, 6.0, {}}} << true << std::vector<Segment>{} << "cut out the whole file";
        // Ranges are counted from 1 in the message, so the second in the list is "Range 2". One
        // bad range refuses the whole list.
        QTest::newRow("a bad range is named")
            << std::vector<Segment>{{1.0, 2.0, {}}, {3.0, 2.0, {}}} << false << std::vector<Segment>{}
            << "Range 2 (00:03.000–00:02.000): End time must be after start time.";
        // One range more than the limit. Each of them would be valid alone, so only their number
        // can be the reason.
        QTest::newRow("too many") << std::vector<Segment>(MAX_SEGMENTS + 1, Segment{0.0, 1.0, {}}) << false
                                  << std::vector<Segment>{} << "at most";
    }

    void ranges_kept_or_cut_out() {
        QFETCH(std::vector<Segment>, segments);
        QFETCH(bool, cut_out);
        QFETCH(std::vector<Segment>, kept);
        QFETCH(QString, refused);
        const Result<std::vector<Segment>> got = kept_segments(segments, cut_out, 6.0);
        if (!refused.isEmpty()) {
            // The table gives just a part of the message for some rows, hence contains(). After a
            // refusal there are no ranges to compare.
            QVERIFY2(!got && got.error().contains(refused), qPrintable(got.error()));
            return;
        }
        QVERIFY2(got, qPrintable(got.error()));
        QVERIFY(got.value() == kept);
    }

    void names_say_what_they_hold_data() {
        QTest::addColumn<Segment>("segment");
        QTest::addColumn<QString>("suffix");
        // 83.5 s is 1 minute and 23.5 s. The parts are joined by dots, since Windows does not
        // allow a colon in a file name.
        QTest::newRow("time codes") << Segment{83.5, 130.0, {}} << "_00.01.23.500-00.02.10.000";
        // 3725.25 s is 1 hour, 2 minutes and 5.25 s.
        QTest::newRow("hours") << Segment{3725.25, 3726.0, {}} << "_01.02.05.250-01.02.06.000";
        QTest::newRow("a name") << Segment{1.0, 2.0, "Chapter 1"} << "_Chapter 1";
        // The leading dots are dropped, and each separator, refused character and line break
        // becomes one underscore. After the "e" six such characters follow, hence six underscores
        // at the end. The very first underscore is the one that sets off any suffix.
        QTest::newRow("a name with separators and refused characters")
            << Segment{1.0, 2.0, "../a/b\\c:d*e?\"<>|\n"} << "__a_b_c_d_e______";
        // Nothing usable is left of this name, so the time codes take its place.
        QTest::newRow("a name of dots and spaces") << Segment{1.0, 2.0, " .. "} << "_00.00.01.000-00.00.02.000";
        // The limit applies to the name alone: the underscore before it comes on top.
        QTest::newRow("a long name is cut")
            << Segment{1.0, 2.0, QString(500, u'x')} << u'_' + QString(MAX_SEGMENT_NAME, u'x');
    }

    void names_say_what_they_hold() {
        QFETCH(Segment, segment);
        QFETCH(QString, suffix);
        QCOMPARE(segment_suffix(segment), suffix);
    }

    void one_file_per_range_data() {
        // The mode travels through the table as an int and is cast back in the test.
        QTest::addColumn<int>("mode");
        QTest::newRow("lossless") << int(ExportMode::Lossless);
        QTest::newRow("re-encoded") << int(ExportMode::Reencode);
        QTest::newRow("frame-accurate") << int(ExportMode::FrameAccurate);
        QTest::newRow("converted") << int(ExportMode::Convert);
    }

    void one_file_per_range() {
        QFETCH(int, mode);
        if (frame_accurate_skipped(ExportMode(mode)))
            QSKIP("this ffmpeg does not make frame-accurate cuts");
        ExportRequest request = request_for(_indexed_info, ExportMode(mode), two_ranges());
        // Only the second range gets a name, so one run covers both ways of naming: time codes for
        // the first and the given name for the second.
        request.segments[1].name = QStringLiteral("second");
        const Ending ending = run_to_end(request);
        QVERIFY2(ending.report && ending.report->success, qPrintable(why(ending)));
        const QStringList saved = ending.report->saved_paths;
        QCOMPARE(saved.size(), 2);
        QCOMPARE(QFileInfo(saved[0]).fileName(), QStringLiteral("h264-closed_00.00.00.520-00.00.02.480.mp4"));
        QCOMPARE(QFileInfo(saved[1]).fileName(), QStringLiteral("h264-closed_second.mp4"));
        // Hidden files are counted too, so a working file left beside the two results would fail
        // the test.
        QCOMPARE(QDir(request.output_dir).entryList(QDir::Files | QDir::Hidden).size(), 2);
        for (int at = 0; at < 2; ++at) {
            const std::vector<int> shown = shown_frames(saved[at]);
            // A lossless cut cannot begin between keyframes, so extra frames are accepted there.
            // The other modes must show exactly the frames asked for, 13 to 61 and 86 to 139.
            if (ExportMode(mode) == ExportMode::Lossless)
                QVERIFY2(holds_from_keyframe(shown, request.segments[std::size_t(at)]), qPrintable(saved[at]));
            else
                QVERIFY2(shown == frames_of(request.segments[std::size_t(at)]), qPrintable(saved[at]));
        }
        // Two files are made, but progress is told as one: it may not fall back when the second
        // range begins.
        QVERIFY(std::is_sorted(ending.fractions.begin(), ending.fractions.end()));
    }

    // Joining is tested in the same modes as separate files.
    void one_joined_file_data() { one_file_per_range_data(); }

    void one_joined_file() {
        QFETCH(int, mode);
        if (frame_accurate_skipped(ExportMode(mode)))
            QSKIP("this ffmpeg does not make frame-accurate cuts");
        ExportRequest request = request_for(_indexed_info, ExportMode(mode), two_ranges());
        request.join = true;
        const Ending ending = run_to_end(request);
        QVERIFY2(ending.report && ending.report->success, qPrintable(why(ending)));
        QCOMPARE(ending.report->saved_paths.size(), 1);
        QCOMPARE(QFileInfo(ending.report->saved_path).fileName(), QStringLiteral("h264-closed_joined.mp4"));
        QCOMPARE(QDir(request.output_dir).entryList(QDir::Files | QDir::Hidden).size(), 1);
        const std::vector<int> shown = shown_frames(ending.report->saved_path);
        if (ExportMode(mode) == ExportMode::Lossless) {
            // Each part from the keyframe at or before its start: 0 and 75.
            const auto second = std::ranges::find(shown, 75);
            // The first range is over at about frame 61 even with a slightly late end, so frame 75
            // marks where the second begins. The parts are checked separately because each has a
            // keyframe of its own to start from.
            QVERIFY(second != shown.end());
            QVERIFY(holds_from_keyframe({shown.begin(), second}, request.segments[0]));
            QVERIFY(holds_from_keyframe({second, shown.end()}, request.segments[1]));
            return;
        }
        // Re-encoded parts must meet without a gap or an overlap: frame 61 is followed directly by
        // frame 86.
        std::vector<int> wanted = frames_of(request.segments[0]);
        const std::vector<int> then = frames_of(request.segments[1]);
        wanted.insert(wanted.end(), then.begin(), then.end());
        QCOMPARE(shown, wanted);
    }

    // What is cut out is gone; the rest is joined in the file's order.
    void cut_out_and_joined() {
        // The ranges to cut out are given last one first, to show that the joined file follows the
        // source's order and not theirs.
        ExportRequest request = request_for(_indexed_info, ExportMode::Reencode, {{4.0, 5.0, {}}, {1.0, 2.0, {}}});
        request.cut_out = true;
        request.join = true;
        const Ending ending = run_to_end(request);
        QVERIFY2(ending.report && ending.report->success, qPrintable(why(ending)));
        // What stays is 0 to 1 s, 2 to 4 s and 5 to 6 s, which are frames 0 to 24, 50 to 99 and
        // 125 to 149.
        std::vector<int> wanted = frames_from_to(0, 24);
        for (const int number : frames_from_to(50, 99))
            wanted.push_back(number);
        for (const int number : frames_from_to(125, 149))
            wanted.push_back(number);
        QCOMPARE(shown_frames(ending.report->saved_path), wanted);
    }

    // A cancel stops the ranges still to come; what was saved stays, nothing else is left.
    void cancel_stops_the_ranges_to_come() {
        // The first range is 0.5 s out of 11 s in all, about 4.5 percent. A fraction above 0.1 is
        // therefore expected while the second range is under way, with one file saved and two
        // still to come.
        ExportRequest request =
            request_for(_indexed_info, ExportMode::Reencode, {{0.0, 0.5, {}}, {0.5, 6.0, {}}, {1.0, 6.0, {}}});
        ExportSession session;
        std::optional<ExportReport> report;
        QObject::connect(&session, &ExportSession::finished, [&](const ExportReport& got) { report = got; });
        // Counts the progress signals past the mark, despite its name, so that cancel() is called
        // at the first of them and not again.
        int files = 0;
        QObject::connect(&session, &ExportSession::progress, [&](const ExportProgress& progress) {
            if (progress.fraction > 0.1 && files++ == 0)
                session.cancel();
        });
        QVERIFY(!session.start(request));
        QTRY_VERIFY_WITH_TIMEOUT(report, fixtures::PATIENCE_MS);
        // A cancelled export is no success even though one file was saved. The report still lists
        // that file.
        QCOMPARE(report->success, false);
        QCOMPARE(report->message, CANCELLED);
        QCOMPARE(report->saved_paths.size(), 1);
        // The folder must hold exactly the file the report names. A half-written second result
        // would show here, even a hidden one.
        QCOMPARE(QDir(request.output_dir).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(report->saved_paths.front()).fileName()});
    }

    void tracks_are_honoured_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("extension");
        // An empty extension leaves the preset as request_for() set it.
        QTest::newRow("lossless") << int(ExportMode::Lossless) << QString();
        QTest::newRow("re-encoded") << int(ExportMode::Reencode) << QString();
        QTest::newRow("converted to Matroska") << int(ExportMode::Convert) << ".mkv";
        QTest::newRow("converted to MP3") << int(ExportMode::Convert) << ".mp3";
    }

    // Of a picture, two sounds (AAC, then MP3) and subtitles, only the second sound and the
    // subtitles are ticked where the format takes them.
    void tracks_are_honoured() {
        QFETCH(int, mode);
        QFETCH(QString, extension);
        // Made once, in the first row, and shared by the others.
        static const MediaInfo tracks = probe_media(fixtures::make_tracks(_dir.path(), "tracks.mkv", 2.0, true));
        ExportRequest request = request_for(tracks, ExportMode(mode), {{0.0, 1.5, {}}});
        if (!extension.isEmpty())
            request.preset = preset_named(extension);
        const bool audio_only = extension == ".mp3";
        // The subtitles stay ticked for MP3 as well, which cannot hold them: they are left out
        // there and the export still succeeds.
        request.tracks = TrackSelection{{u'a', 1}, {u's', 0}};
        // The picture is added last although it comes first in the result, so the order of the
        // ticks does not decide the order of the streams.
        if (!audio_only)
            request.tracks->push_back({u'v', 0});
        const Ending ending = run_to_end(request);
        QVERIFY2(ending.report && ending.report->success, qPrintable(why(ending)));
        const QStringList kinds = fixtures::probed_codec_types(ending.report->saved_path);
        const QStringList wanted = audio_only ? QStringList{"audio"} : QStringList{"video", "audio", "subtitle"};
        QCOMPARE(kinds, wanted);
        // The first sound is a tone of 440 Hz, the second one of 880 Hz.
        QVERIFY(std::abs(tone_frequency(ending.report->saved_path) - 880.0) < 100.0);
    }

    // The frame-accurate cut writes the first picture and, when it is ticked, the first sound.
    void tracks_in_a_frame_accurate_cut_data() {
        QTest::addColumn<QString>("tracks");
        QTest::addColumn<QStringList>("kinds");
        QTest::newRow("picture and sound") << "v:0,a:0" << QStringList{"video", "audio"};
        QTest::newRow("picture only") << "v:0" << QStringList{"video"};
        // No kinds stands for a refusal: this cut needs a picture, and sound alone gives it
        // nothing to work on.
        QTest::newRow("sound only") << "a:0" << QStringList{};
    }

    void tracks_in_a_frame_accurate_cut() {
        QFETCH(QString, tracks);
        QFETCH(QStringList, kinds);
        if (frame_accurate_skipped(ExportMode::FrameAccurate))
            QSKIP("this ffmpeg does not make frame-accurate cuts");
        ExportRequest request = request_for(_indexed_info, ExportMode::FrameAccurate, {two_ranges().front()});
        request.tracks = parse_track_selection(tracks).value();
        const Ending ending = run_to_end(request);
        if (kinds.isEmpty()) {
            // The refusal has to come before anything is written, so the output folder is either
            // not there or empty.
            QVERIFY(ending.refusal);
            QCOMPARE(ending.refusal->reason, ExportRefusal::Reason::Tracks);
            QVERIFY(!QDir(request.output_dir).exists() || QDir(request.output_dir).isEmpty());
            return;
        }
        QVERIFY2(ending.report && ending.report->success, qPrintable(why(ending)));
        QCOMPARE(fixtures::probed_codec_types(ending.report->saved_path), kinds);
        // Leaving out the sound must not move the cut, so the same frames are expected with and
        // without it.
        QCOMPARE(shown_frames(ending.report->saved_path), frames_of(request.segments.front()));
    }

    void tracks_nothing_can_hold_are_refused() {
        ExportRequest request = request_for(_indexed_info, ExportMode::Convert);
        request.preset = preset_named(".mp3");
        // The one ticked track is a picture, and MP3 takes sound only, so nothing would be left to
        // write.
        request.tracks = TrackSelection{{u'v', 0}};
        const Ending ending = run_to_end(request);
        QVERIFY(ending.refusal);
        QCOMPARE(ending.refusal->reason, ExportRefusal::Reason::Tracks);
        // The message must name the format, so that the user can see what the choice clashes with.
        QVERIFY2(ending.refusal->message.contains("MP3"), qPrintable(ending.refusal->message));
    }

    void track_specifiers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("read");
        QTest::newRow("three kinds") << "v:0,a:1,s:0"
                                     << "v:0,a:1,s:0";
        // Spaces are ignored and a repeated track is kept once, at its first place. The 12 shows
        // that numbers may have more than one digit.
        QTest::newRow("spaces and repeats") << " v:0 , v:0,a:12"
                                            << "v:0,a:12";
        QTest::newRow("no number") << "v" << QString();
        QTest::newRow("unknown kind") << "x:0" << QString();
        // A comma alone names no track, and an empty choice is refused rather than taken as no
        // choice.
        QTest::newRow("nothing") << "," << QString();
    }

    void track_specifiers() {
        QFETCH(QString, text);
        QFETCH(QString, read);
        const Result<TrackSelection> parsed = parse_track_selection(text);
        // The text is parsed and written out again, so the table can compare plain strings. A
        // refusal becomes the empty text that the last three rows expect.
        QCOMPARE(parsed ? track_selection_text(parsed.value()) : QString(), read);
    }
};

VELMORA_GUILESS_TEST_MAIN(TestSegments)
#include "test_segments.moc"
