// The Trim tab's keyframe note and frame-accurate option on the real window: what the note says
// against what a plain lossless cut holds, the keys and buttons that move Start to keyframes, when
// the option is offered and why not, and a frame-accurate export, cancelled or run to its end.
#include "gui_fixture.h"

#include "ffmpeg_version.h"
#include "indexed_media.h"
#include "keyframe_reader.h"
#include "media_fixtures.h"
#include "smart_cut_reads.h"
#include "timeline_strip.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <numeric>

using namespace velmora;
using namespace velmora::testing;

namespace {

const QString ON_KEYFRAME = QStringLiteral("Start is on a keyframe: the cut starts exactly there.");

#define SKIP_UNLESS_FFMPEG_CUTS()                                                                                      \
    if (!ffmpeg_makes_frame_accurate_cuts())                                                                           \
    QSKIP("This ffmpeg cannot make frame-accurate cuts (it is older than 5.1).")

} // namespace

class TestFrameAccurate : public GuiFixture {
    Q_OBJECT
private slots:
    void init() { open_window(); }
    void cleanup() { close_window(); }

    void note_says_where_a_lossless_cut_starts_data();
    void note_says_where_a_lossless_cut_starts();
    void note_is_only_for_plain_lossless_cuts_of_video();
    void a_start_outside_the_file_is_said_in_the_note_data();
    void a_start_outside_the_file_is_said_in_the_note();
    void another_file_replaces_the_keyframes_read();
    void keys_and_buttons_move_start_to_keyframes();
    void option_is_offered_for_what_the_cut_supports_data();
    void option_is_offered_for_what_the_cut_supports();
    void option_needs_lossless();
    void line_says_what_is_reencoded_data();
    void line_says_what_is_reencoded();
    void line_says_why_a_file_is_refused();
    void frame_accurate_export_starts_at_start();
    void cancel_during_the_reads_leaves_nothing();
    void range_with_nothing_to_copy_is_reencoded_whole();
    void video_without_settings_text_is_reencoded_whole();

private:
    // Six seconds of indexed H.264 (25 frames a second) with a keyframe every two seconds.
    QString load_indexed(IndexedKind kind = IndexedKind::H264Closed);
    QLabel* note() const { return find<QLabel>("keyframe_note"); }
    QCheckBox* smart_cut() const { return find<QCheckBox>("smart_cut"); }
    // The one file the output folder holds.
    QString saved_file() const;
};

QString TestFrameAccurate::load_indexed(IndexedKind kind) {
    IndexedMedia media;
    try {
        media = make_indexed_media(scratch_path("home"), kind, 6.0, 2.0);
    } catch (const std::runtime_error& error) {
        [&] { QFAIL(error.what()); }();
        return {};
    }
    const QString path = copy_as(media.path, media_dir(), "clip." + QFileInfo(media.path).suffix());
    load(path);
    wait_for_keyframes();
    return path;
}

QString TestFrameAccurate::saved_file() const {
    const QStringList entries = output_entries();
    return entries.size() == 1 ? QDir(output_dir()).filePath(entries.first()) : QString();
}

void TestFrameAccurate::note_says_where_a_lossless_cut_starts_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("expected_note");
    QTest::addColumn<int>("first_frame");
    // A copy from half a second on: its keyframes are shown 0.52 s earlier (frame 13 is its first
    // shown), its first one hidden by an edit list.
    QTest::addColumn<bool>("edit_listed");
    QTest::newRow("after a keyframe") << "00:03.000"
                                      << "A lossless cut starts at the keyframe 00:02.000, 1.000 s before Start." << 50
                                      << false;
    QTest::newRow("just before one") << "00:03.960"
                                     << "A lossless cut starts at the keyframe 00:02.000, 1.960 s before Start." << 50
                                     << false;
    QTest::newRow("on a keyframe") << "00:04.000" << ON_KEYFRAME << 100 << false;
    QTest::newRow("a frame after one") << "00:04.040"
                                       << "A lossless cut starts at the keyframe 00:04.000, 0.040 s before Start."
                                       << 100 << false;
    QTest::newRow("three frames after one")
        << "00:04.120"
        << "A lossless cut starts at the keyframe 00:04.000, 0.120 s before Start." << 100 << false;
    // ffmpeg's seek in such a copy lags its keyframes (Keyframe::seek_lag): from one's very time
    // the cut starts at the hidden one.
    QTest::newRow("edit list, on a keyframe")
        << "00:01.480"
        << "A lossless cut starts at a keyframe the file hides, 0.520 s before its start and 2.000 s before Start." << 0
        << true;
    QTest::newRow("edit list, past the keyframe's lag")
        << "00:02.000"
        << "A lossless cut starts at the keyframe 00:01.480, 0.520 s before Start." << 50 << true;
    QTest::newRow("edit list, before the first keyframe shown")
        << "00:01.000"
        << "A lossless cut starts at a keyframe the file hides, 0.520 s before its start and 1.520 s before Start." << 0
        << true;
}

// The note's keyframe is the first frame a plain lossless export of the range holds.
void TestFrameAccurate::note_says_where_a_lossless_cut_starts() {
    QFETCH(QString, start);
    QFETCH(QString, expected_note);
    QFETCH(int, first_frame);
    QFETCH(bool, edit_listed);
    const QString indexed = load_indexed();
    if (edit_listed) {
        load(make_edit_listed(indexed, scratch_path("home"), QStringLiteral("edited.mp4"), 0.5));
        wait_for_keyframes();
    }
    if (!ffmpeg_makes_frame_accurate_cuts()) {
        // Its copy from Start on a keyframe starts a keyframe earlier: the note would be wrong.
        QVERIFY(!note()->isVisible());
        QSKIP("This ffmpeg is older than 5.1: the note is left out.");
    }
    QVERIFY(note()->isVisible());
    if (!edit_listed)
        QCOMPARE(note()->text(), ON_KEYFRAME);
    set_range(start, "00:05.000");
    QCOMPARE(note()->text(), expected_note);

    const SeenBox box = export_and_wait();
    QCOMPARE(box.title, QStringLiteral("Export complete"));
    const QString saved = saved_file();
    QVERIFY2(!saved.isEmpty(), qPrintable(output_entries().join(", ")));
    QCOMPARE(decode_frames(saved).front().index, first_frame);
}

void TestFrameAccurate::a_start_outside_the_file_is_said_in_the_note_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("note"); // END: the End field as loading fills it
    QTest::newRow("before the file's start") << "-1.5"
                                             << "Start cannot be before the file's start.";
    QTest::newRow("past the file's end") << "43:26.000"
                                         << "Start must be before the file ends at END.";
}

// Whatever the cut, the note under Lossless says why Start cannot be, and so does Export.
void TestFrameAccurate::a_start_outside_the_file_is_said_in_the_note() {
    QFETCH(QString, start);
    QFETCH(QString, note);
    load_indexed();
    note.replace("END", text_of("end_entry"));
    type_into("start_entry", start);
    QVERIFY(this->note()->isVisible());
    QCOMPARE(this->note()->text(), note);
    press_widget(find<QCheckBox>("lossless"));
    QCOMPARE(this->note()->text(), note);
    press_widget(find<QPushButton>("run_btn"));
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().title, QStringLiteral("Invalid range"));
    QCOMPARE(boxes().first().text, note);
    QCOMPARE(output_entries(), QStringList());
    type_into("start_entry", "00:01.000");
    QVERIFY(!this->note()->isVisible());
}

void TestFrameAccurate::note_is_only_for_plain_lossless_cuts_of_video() {
    SKIP_UNLESS_FFMPEG_CUTS();
    load_indexed();
    type_into("start_entry", "00:03.000");
    QVERIFY(note()->isVisible());
    // A re-encoding trim starts where Start is; so does a frame-accurate cut.
    press_widget(find<QCheckBox>("lossless"));
    QVERIFY(!note()->isVisible());
    press_widget(find<QCheckBox>("lossless"));
    QVERIFY(note()->isVisible());
    press_widget(smart_cut());
    QVERIFY(!note()->isVisible());
    press_widget(smart_cut());
    QCOMPARE(note()->text(), QStringLiteral("A lossless cut starts at the keyframe 00:02.000, 1.000 s before Start."));
    // A Start that is no time has no keyframe before it.
    type_into("start_entry", "00:03.0x");
    QVERIFY(!note()->isVisible());

    // Sound has no keyframes to speak of.
    load(make_mp3(media_dir()));
    wait_for_keyframes();
    QVERIFY(!note()->isVisible());
}

// The index read for a file is dropped with the file: a second one loaded while the first one's
// keyframes are still being read shows only its own. The first, eleven minutes long, is read in
// stretches around Start and End before the whole of it; the second is dropped as the first
// stretch comes in, when the rest is still to be read however quickly ffprobe lists it.
void TestFrameAccurate::another_file_replaces_the_keyframes_read() {
    SKIP_UNLESS_FFMPEG_CUTS();
    IndexedMedia every_one;
    QString first;
    try {
        first = make_long_tiny_video(media_dir(), "long.mp4", 660.0);
        every_one = make_indexed_media(scratch_path("home"), IndexedKind::H264Closed, 6.0, 1.0);
    } catch (const std::runtime_error& error) {
        QFAIL(error.what());
    }
    const QString second = copy_as(every_one.path, media_dir(), "every-one.mp4");
    auto* reader = find<KeyframeReader>("keyframe_reader");
    bool dropped = false;
    bool whole_known_at_drop = false;
    const QObject listening;
    connect(reader, &KeyframeReader::changed, &listening, [&] {
        if (dropped || reader->known().times().empty())
            return;
        dropped = true;
        whole_known_at_drop = reader->known().whole().has_value();
        drop_without_waiting({second});
    });
    drop_without_waiting({first});
    QTRY_VERIFY_WITH_TIMEOUT(dropped, PATIENCE_MS);
    QVERIFY(!whole_known_at_drop);
    wait_until_read();
    QCOMPARE(text_of("file_name_label"), QFileInfo(second).fileName());
    // Until the second file's keyframes are in, the note says nothing.
    QVERIFY(!note()->isVisible() || note()->text() == ON_KEYFRAME);
    wait_for_keyframes();
    type_into("start_entry", "00:03.000");
    QCOMPARE(note()->text(), ON_KEYFRAME);
    QCOMPARE(find<TimelineStrip>("timeline")->keyframe_ticks(), 6);
    // Nothing of the first file's read arrives late.
    QTest::qWait(500);
    QCOMPARE(note()->text(), ON_KEYFRAME);
    QCOMPARE(find<TimelineStrip>("timeline")->keyframe_ticks(), 6);
}

void TestFrameAccurate::keys_and_buttons_move_start_to_keyframes() {
    SKIP_UNLESS_FFMPEG_CUTS();
    load_indexed();
    auto* back = find<QPushButton>("start_key_back");
    auto* forward = find<QPushButton>("start_key_forward");
    QCOMPARE(hover_tooltip(back), QStringLiteral("Start to the previous keyframe ([)"));
    QCOMPARE(hover_tooltip(forward), QStringLiteral("Start to the next keyframe (])"));
    QVERIFY(!back->isEnabled());
    type_into("start_entry", "00:03.000");
    press_key(Qt::Key_BracketRight);
    QCOMPARE(text_of("start_entry"), QStringLiteral("00:04.000"));
    QCOMPARE(note()->text(), ON_KEYFRAME);
    // No keyframe follows the one at 4 s.
    QVERIFY(!forward->isEnabled());
    press_key(Qt::Key_BracketRight);
    QCOMPARE(text_of("start_entry"), QStringLiteral("00:04.000"));
    press_key(Qt::Key_BracketLeft);
    QCOMPARE(text_of("start_entry"), QStringLiteral("00:02.000"));
    press_widget(back);
    QCOMPARE(text_of("start_entry"), QStringLiteral("00:00.000"));
    QVERIFY(!back->isEnabled());
    press_widget(forward);
    QCOMPARE(text_of("start_entry"), QStringLiteral("00:02.000"));
    // The keys work from the Start field too, where they are no part of a time.
    type_into("start_entry", "00:05.500");
    QTest::keyClick(find<QWidget>("start_entry"), Qt::Key_BracketLeft);
    QCOMPARE(text_of("start_entry"), QStringLiteral("00:04.000"));
}

void TestFrameAccurate::option_is_offered_for_what_the_cut_supports_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("H.264 in MP4") << "h264" << QString();
    QTest::newRow("audio only") << "mp3"
                                << "The file has no moving picture to cut.";
    QTest::newRow("MPEG-4 Part 2")
        << "mpeg4"
        << "Frame-accurate cuts support H.264 and HEVC in MP4, MOV or Matroska and VP9 in WebM or Matroska, not "
           "MPEG4 in MP4.";
}

void TestFrameAccurate::option_is_offered_for_what_the_cut_supports() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QVERIFY(!smart_cut()->isEnabled());
    QCOMPARE(hover_tooltip(smart_cut()), QStringLiteral("Load a video to cut it frame-accurately."));
    // An older ffmpeg, as in the Windows zip, rules out every file alike.
    if (!ffmpeg_makes_frame_accurate_cuts())
        reason = QStringLiteral("This FFmpeg (%1) lacks what frame-accurate cuts use: they need FFmpeg 5.1 or later.")
                     .arg(read_ffmpeg_version(find_tools()).value().name);
    if (kind == "h264") {
        load_indexed();
    } else {
        load(kind == "mp3" ? make_mp3(media_dir()) : make_mpeg4_video(media_dir()));
        wait_for_keyframes();
    }
    QCOMPARE(smart_cut()->isEnabled(), reason.isEmpty());
    QCOMPARE(hover_tooltip(smart_cut()), reason);
}

// Keyframes at 0, 2 and 4 s; the file lasts 6 s.
void TestFrameAccurate::line_says_what_is_reencoded_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("line");
    QTest::newRow("both ends") << "00:01.040"
                               << "00:04.520"
                               << "Re-encodes 0.960 s at the start and 0.520 s at the end.";
    QTest::newRow("on keyframes") << "00:02.000"
                                  << "00:04.000"
                                  << "Re-encodes nothing: Start and End are on keyframes.";
    // Typed times land on frames (every 0.04 s), so Start is one of them.
    QTest::newRow("to the end") << "00:01.480"
                                << "00:06.000"
                                << "Re-encodes 0.520 s at the start.";
    QTest::newRow("one keyframe") << "00:01.000"
                                  << "00:03.000"
                                  << "Re-encodes the whole range (2.000 s): the range holds only one keyframe.";
}

void TestFrameAccurate::line_says_what_is_reencoded() {
    SKIP_UNLESS_FFMPEG_CUTS();
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, line);
    load_indexed();
    set_range(start, end);
    QVERIFY(find<QLabel>("smart_cut_line")->isHidden());
    press_widget(smart_cut());
    QCOMPARE(text_of("smart_cut_line"), line);
    QVERIFY(find<QLabel>("smart_cut_line")->isVisible());
    press_widget(smart_cut());
    QVERIFY(find<QLabel>("smart_cut_line")->isHidden());
}

// A file the cut refuses says why under the option, and a tick from the file before does not
// carry over to it.
void TestFrameAccurate::line_says_why_a_file_is_refused() {
    SKIP_UNLESS_FFMPEG_CUTS();
    load_indexed();
    press_widget(smart_cut());
    QVERIFY(smart_cut()->isChecked());
    load(make_mpeg4_video(media_dir()));
    wait_for_keyframes();
    QTRY_COMPARE_WITH_TIMEOUT(text_of("smart_cut_line"),
                              QStringLiteral("Frame-accurate cuts support H.264 and HEVC in MP4, MOV or Matroska and "
                                             "VP9 in WebM or Matroska, not MPEG4 in MP4."),
                              PATIENCE_MS);
    QVERIFY(!smart_cut()->isChecked());
    QVERIFY(!smart_cut()->isEnabled());
}

void TestFrameAccurate::option_needs_lossless() {
    SKIP_UNLESS_FFMPEG_CUTS();
    load_indexed();
    press_widget(smart_cut());
    QVERIFY(smart_cut()->isChecked());
    press_widget(find<QCheckBox>("lossless"));
    QVERIFY(!smart_cut()->isEnabled());
    QCOMPARE(hover_tooltip(smart_cut()),
             QStringLiteral("A frame-accurate cut is a lossless cut that re-encodes only its ends: tick Lossless to "
                            "choose it."));
    press_widget(find<QCheckBox>("lossless"));
    QVERIFY(smart_cut()->isEnabled());
    QVERIFY(smart_cut()->isChecked());
}

// The engine's tests check the cut frame by frame; here the window's export of one.
void TestFrameAccurate::frame_accurate_export_starts_at_start() {
    SKIP_UNLESS_FFMPEG_CUTS();
    load_indexed();
    set_range("00:01.040", "00:04.520");
    press_widget(smart_cut());
    const SeenBox box = export_and_wait();
    QCOMPARE(box.title, QStringLiteral("Export complete"));
    QCOMPARE(text_of("status_label"), QStringLiteral("Saved to clip_trim.mp4"));
    const std::vector<DecodedFrame> frames = decode_frames(saved_file());
    QVERIFY(!frames.empty());
    QCOMPARE(frames.front().index, 26);
    QCOMPARE(frames.back().index, 112);
    QCOMPARE(int(frames.size()), 112 - 26 + 1);
    QVERIFY(footer_is_idle());
}

void TestFrameAccurate::cancel_during_the_reads_leaves_nothing() {
    SKIP_UNLESS_FFMPEG_CUTS();
    load_indexed();
    set_range("00:01.040", "00:04.520");
    press_widget(smart_cut());
    press_widget(find<QPushButton>("run_btn"));
    // The reads around Start and End run beside the window, which takes the Cancel at once.
    QVERIFY(find<SmartCutReader>("smart_range_reader")->busy());
    press_widget(find<QPushButton>("cancel_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(footer_is_idle(), PATIENCE_MS);
    QTRY_COMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().text, QStringLiteral("Cancelled"));
    QCOMPARE(text_of("status_label"), QStringLiteral("Cancelled"));
    QTest::qWait(300);
    QCOMPARE(output_entries(), QStringList());
    QCOMPARE(boxes().size(), 1);
}

// An open GOP's keyframe after Start cannot follow re-encoded frames: the range is re-encoded
// whole with the video's own settings, still exactly, and the saved message says why.
void TestFrameAccurate::range_with_nothing_to_copy_is_reencoded_whole() {
    SKIP_UNLESS_FFMPEG_CUTS();
    load_indexed(IndexedKind::H264Open);
    set_range("00:01.040", "00:04.520");
    press_widget(smart_cut());
    const SeenBox box = export_and_wait();
    QCOMPARE(box.title, QStringLiteral("Export complete"));
    QVERIFY2(box.text.contains(QStringLiteral("The whole range was re-encoded with the video's own settings because "
                                              "the first keyframe after Start is not an IDR frame (the video has "
                                              "open GOPs), so re-encoded frames cannot lead into it.")),
             qPrintable(box.text));
    std::vector<int> indices;
    for (const DecodedFrame& frame : decode_frames(saved_file()))
        indices.push_back(frame.index);
    std::vector<int> expected(113 - 26);
    std::iota(expected.begin(), expected.end(), 26);
    QCOMPARE(indices, expected);
    QVERIFY(QFile::remove(saved_file()));
    // On a keyframe nothing before it is re-encoded, and the same file is cut with no word of it.
    type_into("start_entry", "00:02.000");
    const SeenBox copied = export_and_wait();
    QCOMPARE(copied.title, QStringLiteral("Export complete"));
    QVERIFY(!copied.text.contains(QStringLiteral("re-encoded")));
    QCOMPARE(decode_frames(saved_file()).front().index, 50);
}

// H.264 from a camera's encoder, without settings text and with parameter sets x264 cannot make
// again: offered, the line under the option says before the export that all of the range is
// re-encoded and why, and the result holds exactly the frames from Start to End.
void TestFrameAccurate::video_without_settings_text_is_reencoded_whole() {
    SKIP_UNLESS_FFMPEG_CUTS();
    load_indexed(IndexedKind::H264Foreign);
    set_range("00:01.040", "00:04.520");
    QVERIFY(smart_cut()->isEnabled());
    press_widget(smart_cut());
    const QString why = QStringLiteral("the video was made by an encoder whose parameter sets x264 cannot make again, "
                                       "so re-encoded frames could not join copied ones");
    QCOMPARE(text_of("smart_cut_line"), QStringLiteral("Re-encodes the whole range (3.480 s): ") + why + '.');
    const SeenBox box = export_and_wait();
    QCOMPARE(box.title, QStringLiteral("Export complete"));
    QVERIFY2(box.text.contains(QStringLiteral("The whole range was re-encoded with the video's own settings because ") +
                               why),
             qPrintable(box.text));
    std::vector<int> indices;
    for (const DecodedFrame& frame : decode_frames(saved_file()))
        indices.push_back(frame.index);
    std::vector<int> expected(113 - 26);
    std::iota(expected.begin(), expected.end(), 26);
    QCOMPARE(indices, expected);
}
QTEST_MAIN(TestFrameAccurate)
#include "test_frame_accurate.moc"
