// What someone else can plant through the output folder, and what a program that dies during an
// export leaves there. Another account's actions are played by a helper that runs as "nobody",
// in folders it may write in, with the real ffmpeg: a link put in for the export's files, the
// output folder moved away, a folder name that reads as lines of a list, look-alikes of the
// export's folders. A killed program is a real one (tests/support/held_export) killed mid-export.
#include "config.h"
#include "environment.h"
#include "ffmpeg_service.h"
#include "files.h"
#include "held_export.h"
#include "indexed_media.h"
#include "job_report.h"
#include "media_fixtures.h"
#include "other_account.h"
#include "patience.h"
#include "qtest_main.h"
#include "smart_cut.h"
#include "smart_cut_reads.h"
#include "standin.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>
#include <stdexcept>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace velmora;
namespace fixtures = velmora::testing;
using fixtures::ExportRecord;
using fixtures::OtherAccount;
using fixtures::PATIENCE_MS;
using fixtures::Steps;

namespace {

const QByteArray USERS_FILE = "a file of the user's, outside the output folder\n";
// The frame-accurate cut's range: between keyframes, so that both ends are re-encoded.
constexpr double CUT_START = 1.3;
constexpr double CUT_END = 3.5;

// Everything in the folder, hidden files too.
QStringList entries_in(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Every file under the folder with what it holds, links as their targets.
std::map<QString, QByteArray> contents_of(const QString& folder) {
    std::map<QString, QByteArray> contents;
    for (const QString& name : entries_in(folder)) {
        const QFileInfo entry(QDir(folder).filePath(name));
        contents[name] = entry.isSymLink() ? entry.symLinkTarget().toUtf8() : fixtures::read_file(entry.filePath());
    }
    return contents;
}

QString folder_removed(const QString& folder) {
    return QStringLiteral("The output folder %1 was removed during the export.").arg(QDir::toNativeSeparators(folder));
}

QStringList without(QStringList names, const QStringList& others) {
    for (const QString& name : others)
        names.removeAll(name);
    return names;
}

std::vector<int> indices_of(const std::vector<fixtures::DecodedFrame>& frames) {
    std::vector<int> indices;
    for (const fixtures::DecodedFrame& frame : frames)
        indices.push_back(frame.index);
    return indices;
}

std::shared_ptr<ExportRecord> carried_out(ExportPlan plan) {
    const auto record = std::make_shared<ExportRecord>();
    FFmpegJob job(std::move(plan), fixtures::reporting_into(record));
    job.start();
    static_cast<void>(QTest::qWaitFor([&] { return record->reports.load() > 0; }, PATIENCE_MS));
    return record;
}

// A stand-in for ffmpeg that notes when it runs, waits for go, then becomes the real one.
struct HeldFFmpeg {
    Tools tools;
    QString started;
    QString go;
};

} // namespace

class TestExportFolder : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    int _made = 0;
    QString _clip;
    fixtures::IndexedMedia _indexed;
    SmartCutSource _source;
    SmartCutRange _range;

    QString fresh(const QString& name) {
        return QDir(_dir.path()).filePath(QStringLiteral("%1-%2").arg(name).arg(++_made));
    }

    // A folder another account may write in; 1777 when sticky.
    QString shared(const QString& name, bool sticky = false) {
        const QString folder = fresh(name);
        if (!fixtures::share_with_others(folder, _dir.path(), sticky))
            qFatal("cannot share %s", qPrintable(folder));
        return folder;
    }

    QString made(const QString& name) {
        const QString folder = fresh(name);
        QDir().mkpath(folder);
        return folder;
    }

    HeldFFmpeg held_ffmpeg() {
        const QString folder = made(QStringLiteral("held"));
        HeldFFmpeg held{find_tools(), QDir(folder).filePath("started"), QDir(folder).filePath("go")};
        held.tools.ffmpeg = fixtures::write_standin(QDir(folder).filePath("tools"), FFMPEG_FILE,
                                                    Steps().pid_to(held.started).wait_for(held.go).exec("ffmpeg"));
        return held;
    }

    QString input_for(const QString& kind) const { return kind == "trim" ? _clip : _indexed.path; }

    // A re-encoded trim of the first two seconds, or the frame-accurate cut of the indexed video.
    ExportPlan plan_of(const QString& kind, const Tools& tools, const QString& out) const {
        if (kind == "trim")
            return plan_trim(tools, probe_media(_clip), out, 0.0, 2.0, false);
        MediaInfo input;
        input.path = _indexed.path;
        input.duration = _indexed.seconds;
        Result<ExportPlan> plan = plan_smart_trim(tools, input, out, _source, _range, CUT_START, CUT_END);
        if (!plan)
            qFatal("cannot plan the cut: %s", qPrintable(plan.error()));
        return std::move(plan).value();
    }

    static void kinds() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("trim") << "trim";
        QTest::newRow("frame-accurate cut") << "accurate";
    }

    // Whether a test of this kind cannot run here, having said why.
    bool skip_kind(const QString& kind) const {
        if (kind == "accurate" && !_source.ffmpeg_capable)
            QTest::qSkip("This ffmpeg cannot make frame-accurate cuts (it is older than 5.1).", __FILE__, __LINE__);
        return kind == "accurate" && !_source.ffmpeg_capable;
    }

    static bool skip_without_other_account() {
        const std::optional<QString> why = OtherAccount::unavailable();
        if (why)
            QTest::qSkip(qPrintable(*why), __FILE__, __LINE__);
        return bool(why);
    }

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        fixtures::use_scratch_user_folders(_dir.path(), _dir.path());
        _clip = fixtures::make_mp4(made("media"), "clip.mp4", 3.0);
        _indexed = fixtures::make_indexed_media(made("media"), fixtures::IndexedKind::H264Closed, 5.0, 1.0);
        Result<SmartCutSource> source = read_smart_cut_source(find_tools(), _indexed.path);
        QVERIFY2(source, qPrintable(source.error()));
        _source = std::move(source).value();
        if (!_source.ffmpeg_capable)
            return;
        Result<SmartCutRange> range = read_smart_cut_range(find_tools(), _source, CUT_START, CUT_END);
        QVERIFY2(range, qPrintable(range.error()));
        _range = std::move(range).value();
    }

    // While it runs, an export shows in the output folder as one hidden folder that only this
    // user may enter; afterwards only the result is there.
    void an_export_writes_in_a_private_folder_of_its_own() {
        const QString out = made("private");
        const HeldFFmpeg held = held_ffmpeg();
        const auto record = std::make_shared<ExportRecord>();
        FFmpegJob job(plan_of("trim", held.tools, out), fixtures::reporting_into(record));
        job.start();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(held.started), PATIENCE_MS);
        const QStringList running = entries_in(out);
        QCOMPARE(running.size(), 1);
        QVERIFY2(QRegularExpression(R"(^\.velmora-export-[A-Za-z0-9]{6}$)").match(running.first()).hasMatch(),
                 qPrintable(running.first()));
        const QFileInfo folder(QDir(out).filePath(running.first()));
        QVERIFY(folder.isDir() && !folder.isSymLink());
        QVERIFY(folder.isHidden());
#ifndef Q_OS_WIN
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(folder.filePath()).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
#endif
        QVERIFY(fixtures::write_file(held.go));
        QTRY_COMPARE_WITH_TIMEOUT(record->reports.load(), 1, PATIENCE_MS);
        QVERIFY2(record->last_report().success, record->describe());
        QCOMPARE(entries_in(out), QStringList{"clip_trim.mp4"});
    }

    void a_link_put_in_for_the_export_sends_nothing_elsewhere_data() {
        kinds();
    }

    // Another account that may write in the output folder moves the export's entry aside while
    // ffmpeg starts, and puts a link to a folder or file of the user's in its place.
    void a_link_put_in_for_the_export_sends_nothing_elsewhere() {
        QFETCH(QString, kind);
        if (skip_kind(kind))
            return;
        if (skip_without_other_account())
            return;
        const QString out = shared("swapped");
        const QString victims = made("victims");
        QVERIFY(fixtures::write_file(QDir(victims).filePath("precious.mp4"), USERS_FILE));
        const std::map<QString, QByteArray> before = contents_of(victims);
        const HeldFFmpeg held = held_ffmpeg();
        OtherAccount intruder;
        intruder.start({"swap", out, victims, QDir(victims).filePath("precious.mp4"), held.started});
        const auto record = std::make_shared<ExportRecord>();
        FFmpegJob job(plan_of(kind, held.tools, out), fixtures::reporting_into(record));
        job.start();
        const QString swapped = intruder.finish().section(u' ', 1);
        QVERIFY(fixtures::write_file(held.go));
        QTRY_COMPARE_WITH_TIMEOUT(record->reports.load(), 1, PATIENCE_MS);
        QVERIFY2(contents_of(victims) == before, "a file outside the output folder was written");
        QVERIFY2(!record->last_report().success, record->describe());
        QCOMPARE(record->last_report().message, folder_removed(out));
        // What the export wrote went with its folder, where that was moved to: only the link is left.
        QCOMPARE(entries_in(out), QStringList{swapped});
    }

    void an_output_folder_moved_away_keeps_nothing_of_the_export_data() {
        kinds();
    }

    void an_output_folder_moved_away_keeps_nothing_of_the_export() {
        QFETCH(QString, kind);
        if (skip_kind(kind))
            return;
        if (skip_without_other_account())
            return;
        const QString parent = shared("parent");
        const QString out = QDir(parent).filePath("out");
        const QString moved = QDir(parent).filePath("moved");
        QVERIFY(fixtures::share_with_others(out, _dir.path()));
        const HeldFFmpeg held = held_ffmpeg();
        OtherAccount intruder;
        intruder.start({"move", out, moved, held.started});
        const auto record = std::make_shared<ExportRecord>();
        FFmpegJob job(plan_of(kind, held.tools, out), fixtures::reporting_into(record));
        job.start();
        QCOMPARE(intruder.finish(), QStringLiteral("moved"));
        QVERIFY(fixtures::write_file(held.go));
        QTRY_COMPARE_WITH_TIMEOUT(record->reports.load(), 1, PATIENCE_MS);
        QCOMPARE(record->last_report().message, folder_removed(out));
        QCOMPARE(entries_in(moved), QStringList());
    }

    // The lists given to ffmpeg hold only names this program chose: folders whose names read as
    // lines of a concat list, made by another account in a folder shared by all, splice nothing
    // in. A list that took text from the path would name the short file "o" beside them, then
    // the blue one up to 0.6 s, for every part: about as long as the cut, and all blue.
    void a_folder_name_splices_nothing_into_a_cut() {
#ifdef Q_OS_WIN
        QSKIP("Windows takes no line break in a file name.");
#endif
        if (skip_kind("accurate") || skip_without_other_account())
            return;
        const QString blue = fixtures::make_solid_video(made("blue"), "blue.mp4", "blue", 4.0);
        const QString everyones = shared("shared", true);
        const QString out = everyones + "/o\nfile file:" + blue + "\noutpoint 0.6\n#";
        OtherAccount::act({"mkdir", out});
        OtherAccount::act(
            {"copy", fixtures::make_solid_video(made("flash"), "flash.mp4", "blue", 0.1), everyones + "/o"});
        const auto record = carried_out(plan_of("accurate", find_tools(), out));
        const ExportReport report = record->last_report();
        QVERIFY2(report.success, record->describe());
        std::vector<fixtures::DecodedFrame> expected;
        const double file_start = _source.index.start_time();
        for (const fixtures::DecodedFrame& frame : fixtures::decode_frames(_indexed.path)) {
            if (frame.time - file_start >= CUT_START - 1e-3 && frame.time - file_start < CUT_END - 1e-3)
                expected.push_back(frame);
        }
        QVERIFY(expected.size() > 25);
        try {
            QCOMPARE(indices_of(fixtures::decode_frames(report.saved_path)), indices_of(expected));
        } catch (const std::runtime_error& error) {
            QFAIL(error.what()); // frames without a number: another file's
        }
    }

    void a_killed_export_leaves_nothing_that_the_next_one_keeps_data() {
        kinds();
    }

    // What a program killed during an export left goes when the next export into the folder
    // starts, and only that: a live export of another copy of the program, folders that only look
    // like an export's, and another account's look-alike all stay as they are.
    void a_killed_export_leaves_nothing_that_the_next_one_keeps() {
        QFETCH(QString, kind);
        if (skip_kind(kind))
            return;
        const bool others = !OtherAccount::unavailable();
        const QString out = others ? shared("left") : made("left");
        fixtures::HeldExport(kind, input_for(kind), out, _dir.path()).kill();
        const QStringList left = entries_in(out);
        QVERIFY(!left.isEmpty());
        fixtures::HeldExport live(kind, input_for(kind), out, _dir.path());
        QVERIFY(fixtures::write_file(QDir(out).filePath(".velmora-export-notes/lock")));
        QVERIFY(fixtures::write_file(QDir(out).filePath(".velmora-export-abc123"), USERS_FILE));
        if (others) {
            const QString theirs = QDir(out).filePath(".velmora-export-Others");
            OtherAccount::act({"mkdir", theirs});
            OtherAccount::act({"write", theirs + "/lock", ""});
            OtherAccount::act({"write", theirs + "/clip.mp4", "another account's"});
        }
        const QStringList kept = without(entries_in(out), left);
        const std::map<QString, QByteArray> look_alikes = contents_of(QDir(out).filePath(".velmora-export-notes"));

        const auto record = carried_out(plan_trim(find_tools(), probe_media(_clip), out, 0.0, 1.0, false));
        QVERIFY2(record->last_report().success, record->describe());
        QStringList expected = kept + QStringList{QFileInfo(record->last_report().saved_path).fileName()};
        expected.sort();
        QVERIFY2(entries_in(out) == expected,
                 qPrintable(QStringLiteral("left: %1\nthere: %2\nexpected: %3")
                                .arg(left.join(u' '), entries_in(out).join(u' '), expected.join(u' '))));
        QVERIFY(contents_of(QDir(out).filePath(".velmora-export-notes")) == look_alikes);
        QCOMPARE(fixtures::read_file(QDir(out).filePath(".velmora-export-abc123")), USERS_FILE);
        if (others)
            QCOMPARE(fixtures::read_file(QDir(out).filePath(".velmora-export-Others/clip.mp4")),
                     QByteArray("another account's"));
        const QString finished = live.finish();
        QVERIFY2(finished.startsWith("saved "), qPrintable(finished));
    }
};

VELMORA_GUILESS_TEST_MAIN(TestExportFolder)
#include "test_export_folder.moc"
