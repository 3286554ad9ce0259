// One export from request to file, as the window and the command line make it, without a window:
// what is refused before anything runs, what is refused after the reads, cancelling, failing,
// and the frame-accurate cut read and planned by the session itself.
#include "environment.h"
#include "export_session.h"
#include "files.h"
#include "indexed_media.h"
#include "media_fixtures.h"
#include "patience.h"
#include "qtest_main.h"

#include "config.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace velmora;
namespace fixtures = velmora::testing;

// Drives ExportSession with small media files made in a scratch folder and checks both what it
// says and what it leaves on disk. start() answers at once with a refusal or with nothing; an
// accepted export ends later through a signal, which needs a running event loop. So a typical test
// attaches listen() first, calls start(), waits with wait_for_end(), then compares the Heard
// record with the output folder. The clip and its probe are made once and shared, while
// request_for() gives every request a folder of its own, so leftovers can be told apart.
Q_DECLARE_METATYPE(velmora::ExportRefusal::Reason)

namespace {

// What a session said about one export, in the order it said it.
struct Heard {
    std::vector<double> fractions;
    // Set only by the refused signal. A refusal returned by start() does not pass through here.
    std::optional<ExportRefusal> refusal;
    std::optional<ExportReport> report;
    // Counts both kinds of ending. The optionals would hide a repeated signal by overwriting the
    // first value; the counter shows it as 2.
    int endings = 0;
};

// Must be called before start(), or early signals are missed. Each lambda holds its own copy of
// the shared pointer, so the record stays valid for as long as either the connections or the
// caller need it.
std::shared_ptr<Heard> listen(ExportSession& session) {
    auto heard = std::make_shared<Heard>();
    QObject::connect(&session, &ExportSession::progress,
                     [heard](const ExportProgress& progress) { heard->fractions.push_back(progress.fraction); });
    QObject::connect(&session, &ExportSession::refused, [heard](const ExportRefusal& refusal) {
        heard->refusal = refusal;
        ++heard->endings;
    });
    QObject::connect(&session, &ExportSession::finished, [heard](const ExportReport& report) {
        heard->report = report;
        ++heard->endings;
    });
    return heard;
}

// Runs the event loop while it waits, which is what lets the session's signals arrive. Returns
// false when the time runs out, so callers wrap it in QVERIFY.
bool wait_for_end(const Heard& heard) {
    return QTest::qWaitFor([&] { return heard.endings > 0; }, fixtures::PATIENCE_MS);
}

// Hidden and system entries are listed too, so that a leftover working file fails the comparison
// even if its name starts with a dot.
QStringList entries_in(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _clip;
    MediaInfo _clip_info;
    int _folders = 0;

    // The counter is raised before use, giving out-1, out-2 and so on. An empty folder per request
    // is what lets a test compare the whole listing with the one expected name.
    QString fresh_folder() {
        const QString folder = _dir.filePath(QStringLiteral("out-%1").arg(++_folders));
        QDir().mkpath(folder);
        return folder;
    }

    // Leaves the preset unset; a test that converts has to choose one itself.
    ExportRequest request_for(const MediaInfo& media, double start, double end, ExportMode mode) {
        ExportRequest request;
        request.media = media;
        request.start = start;
        request.end = end;
        request.mode = mode;
        request.output_dir = fresh_folder();
        request.tools = find_tools();
        return request;
    }

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        // Done before the first clip is made and probed, so that the code under test already works
        // with the scratch folders.
        fixtures::use_scratch_user_folders(_dir.path(), _dir.path());
        _clip = fixtures::make_mp4(_dir.path(), "clip.mp4", 3.0);
        _clip_info = probe_media(_clip);
    }

    // An empty folder or stem leaves that part of the request as request_for() made it. The
    // message column holds only the beginning of the expected text.
    void refused_before_anything_runs_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("stem");
        QTest::addColumn<ExportRefusal::Reason>("reason");
        QTest::addColumn<QString>("message");
        using Reason = ExportRefusal::Reason;
        QTest::newRow("end before start")
            << 2.0 << 1.0 << QString() << QString() << Reason::InvalidRange << "End time must be after start time.";
        QTest::newRow("start and end equal")
            << 1.0 << 1.0 << QString() << QString() << Reason::InvalidRange << "End time must be after start time.";
        // The range itself is in order here, 3.5 to 4.0, so only the clip's length of 3 seconds
        // can be the reason.
        QTest::newRow("start past the end")
            << 3.5 << 4.0 << QString() << QString() << Reason::InvalidRange << "Start must be before the file ends";
        QTest::newRow("folder below a file")
            << 0.0 << 1.0 << "file/below" << QString() << Reason::OutputFolder << "Cannot create the folder";
#ifndef Q_OS_WIN
        // The name's check is refused by the system: no name can be chosen at all. (Windows
        // answers that such a name is free.)
        QTest::newRow("name too long for the system")
            << 0.0 << 1.0 << QString() << QString(300, u'n') << Reason::OutputName << "Cannot check whether";
#endif
    }

    void refused_before_anything_runs() {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, folder);
        QFETCH(QString, stem);
        QFETCH(ExportRefusal::Reason, reason);
        QFETCH(QString, message);
        ExportRequest request = request_for(_clip_info, start, end, ExportMode::Lossless);
        // A plain file named "file" is put in the output folder and the request then points below
        // it, where no folder can be created.
        if (!folder.isEmpty()) {
            QVERIFY(fixtures::write_file(QDir(request.output_dir).filePath("file")));
            request.output_dir = QDir(request.output_dir).filePath(folder);
        }
        // Only the path changes, after probing, so duration and codecs are still those of the real
        // clip. The output name is built from this stem, and 300 letters exceed the usual limit of
        // 255 bytes for a name.
        if (!stem.isEmpty())
            request.media.path = QDir(_dir.path()).filePath(stem + ".mp4");
        ExportSession session;
        const auto heard = listen(session);
        const std::optional<ExportRefusal> refusal = session.start(request);
        QVERIFY(refusal);
        QCOMPARE(refusal->reason, reason);
        QVERIFY2(refusal->message.startsWith(message), qPrintable(refusal->message));
        QVERIFY(!session.busy());
        // Gives a queued signal time to arrive: a refusal returned by start() must not be
        // announced a second time.
        QTest::qWait(50);
        QCOMPARE(heard->endings, 0);
    }

    // One ending, never inside start(); progress only before it, rising to the whole.
    void a_trim_and_a_conversion_are_saved_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("saved");
        QTest::newRow("lossless") << int(ExportMode::Lossless) << "clip_trim.mp4";
        QTest::newRow("re-encoded") << int(ExportMode::Reencode) << "clip_trim.mp4";
        QTest::newRow("MP3") << int(ExportMode::Convert) << "clip_converted.mp3";
    }

    void a_trim_and_a_conversion_are_saved() {
        QFETCH(int, mode);
        QFETCH(QString, saved);
        ExportRequest request = request_for(_clip_info, 0.5, 2.5, ExportMode(mode));
        // Set for all three rows, but only the conversion row expects its effect, the .mp3 ending.
        request.preset = CONVERT_PRESETS.front();
        ExportSession session;
        const auto heard = listen(session);
        // An empty optional means the export was accepted.
        QVERIFY(!session.start(request));
        QVERIFY(session.busy());
        QCOMPARE(heard->endings, 0);
        QVERIFY(wait_for_end(*heard));
        QVERIFY2(heard->report && heard->report->success, qPrintable(heard->report ? heard->report->message : ""));
        QCOMPARE(heard->report->saved_path, QDir::toNativeSeparators(QDir(request.output_dir).filePath(saved)));
        // The listing must be exactly the saved file, so a working file left beside it fails the
        // test too.
        QCOMPARE(entries_in(request.output_dir), QStringList{saved});
        QVERIFY(std::is_sorted(heard->fractions.begin(), heard->fractions.end()));
        // No progress at all is allowed, but once any is reported the last value must be exactly
        // 1.0.
        QVERIFY(heard->fractions.empty() || heard->fractions.back() == 1.0);
        QVERIFY(!session.busy());
        QTest::qWait(50);
        QCOMPARE(heard->endings, 1);
    }

    void a_second_start_while_one_runs_is_refused() {
        ExportSession session;
        const auto heard = listen(session);
        // The event loop does not run between the two calls, so the first export cannot have
        // announced its end when the second is asked for.
        QVERIFY(!session.start(request_for(_clip_info, 0.0, 3.0, ExportMode::Reencode)));
        const std::optional<ExportRefusal> second =
            session.start(request_for(_clip_info, 0.0, 1.0, ExportMode::Lossless));
        QVERIFY(second);
        QCOMPARE(second->reason, ExportRefusal::Reason::Busy);
        QVERIFY(wait_for_end(*heard));
        // The refused second request must not disturb the export already running.
        QVERIFY(heard->report && heard->report->success);
    }

    void cancel_leaves_nothing_data() {
        QTest::addColumn<int>("mode");
        // A frame-accurate cut of a file whose reads the session makes itself is cancelled while
        // it reads; a re-encode while ffmpeg runs.
        QTest::newRow("while reading") << int(ExportMode::FrameAccurate);
        QTest::newRow("while encoding") << int(ExportMode::Reencode);
    }

    void cancel_leaves_nothing() {
        QFETCH(int, mode);
        ExportRequest request = request_for(_clip_info, 0.2, 2.8, ExportMode(mode));
        ExportSession session;
        const auto heard = listen(session);
        QVERIFY(!session.start(request));
        // Checked straight after start(): only the frame-accurate cut begins with reads of its
        // own.
        QCOMPARE(session.reading(), ExportMode(mode) == ExportMode::FrameAccurate);
        session.cancel();
        // cancel() only asks. The ending comes later from the event loop, as an unsuccessful
        // report rather than a refusal.
        QCOMPARE(heard->endings, 0);
        QVERIFY(wait_for_end(*heard));
        QVERIFY(heard->report);
        QCOMPARE(heard->report->success, false);
        QCOMPARE(heard->report->message, CANCELLED);
        QCOMPARE(entries_in(request.output_dir), QStringList());
        // Waits on after the ending, to catch a second signal or a file written late by work that
        // was still stopping.
        QTest::qWait(300);
        QCOMPARE(heard->endings, 1);
        QCOMPARE(entries_in(request.output_dir), QStringList());
    }

    // The file went between its probe and the export: ffmpeg's failure, nothing left behind.
    void a_failed_export_says_why() {
        // A copy is removed, because the other tests still need the shared clip.
        const QString gone = fixtures::copy_as(_clip, _dir.path(), "gone.mp4");
        const MediaInfo info = probe_media(gone);
        QVERIFY(QFile::remove(gone));
        ExportRequest request = request_for(info, 0.0, 1.0, ExportMode::Lossless);
        ExportSession session;
        const auto heard = listen(session);
        // The missing file is not noticed here; it shows up as a failed report.
        QVERIFY(!session.start(request));
        QVERIFY(wait_for_end(*heard));
        QVERIFY(heard->report && !heard->report->success);
        QVERIFY2(heard->report->message.contains("gone.mp4"), qPrintable(heard->report->message));
        QCOMPARE(entries_in(request.output_dir), QStringList());
    }

    // Given no reads of the window's, the session reads the file, its keyframes and the range
    // itself, and the result holds exactly the frames from Start to End.
    void a_frame_accurate_cut_reads_for_itself() {
        if (!fixtures::ffmpeg_makes_frame_accurate_cuts())
            QSKIP("this ffmpeg does not make frame-accurate cuts");
        const fixtures::IndexedMedia source =
            fixtures::make_indexed_media(_dir.path(), fixtures::IndexedKind::H264Closed, 6.0, 1.0);
        ExportRequest request = request_for(probe_media(source.path), 1.04, 4.52, ExportMode::FrameAccurate);
        ExportSession session;
        const auto heard = listen(session);
        QVERIFY(!session.start(request));
        QVERIFY(session.reading());
        QVERIFY(wait_for_end(*heard));
        QVERIFY2(heard->report && heard->report->success,
                 qPrintable(heard->refusal ? heard->refusal->message : heard->report->message));
        const std::vector<fixtures::DecodedFrame> frames = fixtures::decode_frames(heard->report->saved_path);
        // Start is included and End is not. At 25 frames a second 1.04 s is frame 26 and 4.52 s is
        // frame 113, so frames 26 to 112 remain: 113 - 26 = 87.
        QCOMPARE(frames.size(), std::size_t(87));
        QCOMPARE(frames.front().index, 26);
        QCOMPARE(frames.back().index, 112);
        QVERIFY(std::is_sorted(heard->fractions.begin(), heard->fractions.end()));
    }

    // After its reads: a file without a moving picture cannot be cut frame-accurately.
    void a_frame_accurate_cut_of_sound_is_refused_after_reading() {
        const MediaInfo song = probe_media(fixtures::make_mp3(_dir.path(), "song.mp3", 3.0));
        ExportRequest request = request_for(song, 0.5, 2.0, ExportMode::FrameAccurate);
        ExportSession session;
        const auto heard = listen(session);
        // Accepted at first, since the refusal depends on what the reads find. It then arrives
        // through the signal, with no report.
        QVERIFY(!session.start(request));
        QVERIFY(wait_for_end(*heard));
        QVERIFY(heard->refusal);
        QCOMPARE(heard->refusal->reason, ExportRefusal::Reason::FrameAccurate);
        QVERIFY2(!heard->refusal->message.isEmpty(), "no reason given");
        QVERIFY(!heard->report);
        QVERIFY(!session.busy());
        QCOMPARE(entries_in(request.output_dir), QStringList());
    }

    // The job goes on to its end without the session and leaves only its result.
    void a_session_destroyed_mid_export_lets_it_finish() {
        // Made outside the block below, because its folder is still watched after the session is
        // gone.
        ExportRequest request = request_for(_clip_info, 0.0, 3.0, ExportMode::Reencode);
        {
            ExportSession session;
            QVERIFY(!session.start(request));
        }
        // With no session left to signal the end, the folder is polled. The listing must equal the
        // one name, so the wait also lasts until any working files have gone.
        QVERIFY(QTest::qWaitFor([&] { return entries_in(request.output_dir) == QStringList{"clip_trim.mp4"}; },
                                fixtures::PATIENCE_MS));
    }
};

VELMORA_GUILESS_TEST_MAIN(TestSession)
#include "test_session.moc"
