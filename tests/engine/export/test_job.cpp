#include "config.h"
#include "environment.h"
#include "export_folder.h"
#include "ffmpeg_service.h"
#include "files.h"
#include "job_report.h"
#include "media_fixtures.h"
#include "patience.h"
#include "platform.h"
#include "processes.h"
#include "qtest_main.h"
#include "standin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <unistd.h>
#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <qt_windows.h>
#endif

using velmora::ExportPlan;
using velmora::ExportReport;
using velmora::FFmpegJob;
using velmora::testing::ExportRecord;
using velmora::testing::JobReport;
using velmora::testing::PATIENCE_MS;
using velmora::testing::progress_into;
using velmora::testing::recording_into;
using velmora::testing::reporting_into;
using velmora::testing::Steps;
namespace fixtures = velmora::testing;

namespace {

// When set, the test program runs one export, drops the job and ends (see initMain).
const char* const EXIT_DURING_EXPORT = "VELMORA_TEST_EXIT_DURING_EXPORT";

// Builds a complete command, program first, that encodes generated test picture, so no source file
// is needed. The rate is 25 frames a second, so seconds = "1" gives 25 frames; the frame count
// test relies on that.
QStringList lavfi_export(const QString& program, const QString& output, const QString& seconds,
                         const QStringList& extra = {}) {
    // ffmpeg applies options to the next file named, so extra has to come before -i for an input
    // option such as -re to work. The output stays the last element, because the damaged join case
    // inserts its options just before it.
    return QStringList{program, "-y", "-loglevel", "error"} + extra +
           QStringList{"-f",       "lavfi",   "-i",      "testsrc=size=160x120:rate=25:duration=" + seconds,
                       "-c:v",     "libx264", "-preset", "ultrafast",
                       "-pix_fmt", "yuv420p", output};
}

// An MP4 is readable only once ffmpeg has written its end, so this is -1 until the export is done.
double finished_duration(const QString& path) {
    // Callers poll this while the file is absent or half written, so the exception must not reach
    // them. The value -1 passes neither kind of condition they use: it is not above 0, and its
    // distance from an expected 1.0 is 2.0, far outside the 0.2 allowed.
    try {
        return fixtures::probed_duration(path);
    } catch (const std::runtime_error&) {
        return -1.0;
    }
}

// Returns 0 on success, with ends[0] for reading and ends[1] for writing, on either platform.
int open_pipe(int ends[2]) {
#ifdef Q_OS_WIN
    // Binary mode keeps the C runtime from translating line ends, so the reader gets exactly the
    // bytes written.
    return ::_pipe(ends, 4096, _O_BINARY);
#else
    return ::pipe(ends);
#endif
}

// Everything in the folder, hidden files too: what an export left behind.
QStringList entries_in(const QString& folder) {
    // Without the Hidden filter a forgotten dot folder would go unnoticed. Leaving out "." and
    // ".." makes an empty folder compare equal to an empty list, and sorting by name lets callers
    // compare against a fixed list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The file name in the folder's one export folder, while an export runs.
QString in_export_folder(const QString& folder, const QString& name) {
    // The export folder's full name is not known in advance, so it is found by its prefix. Before
    // the job has made the folder the result is a null string, and a polling caller simply asks
    // again.
    const QStringList exports =
        QDir(folder).entryList({velmora::EXPORT_FOLDER_PREFIX + '*'}, QDir::Dirs | QDir::Hidden);
    return exports.isEmpty() ? QString() : QDir(QDir(folder).filePath(exports.first())).filePath(name);
}

// An export of seconds of test picture, by program, published as clip_trim.mp4 in folder.
ExportPlan picture_plan(const QString& program, const QString& folder, const QString& seconds, double expected,
                        const QStringList& extra = {}) {
    // What is encoded (seconds) and what the plan promises (expected) are separate parameters, so
    // a test can make them disagree: "0.3" against 5.0 is the result that was cut short.
    ExportPlan plan;
    // A bare name, used in the command as well: it resolves only because the steps run inside the
    // export folder. A test that changes it has to change the command too.
    plan.written = QStringLiteral("picture.mp4");
    plan.steps = {{lavfi_export(program, plan.written, seconds, extra), expected, expected}};
    plan.target = {QStringLiteral("clip.mp4"), folder, QStringLiteral("_trim"), {}};
    plan.expected = {expected, 0.0};
    plan.tools = {QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")};
    return plan;
}

// Runs the plan's job until it reports; a job that does not shows as no report.
std::shared_ptr<ExportRecord> carried_out(ExportPlan plan, bool with_progress = false) {
    // The callbacks share ownership of the record, so it can be returned and read after the job, a
    // local here, has been destroyed. A wait that runs out is not reported at this point; the
    // caller's own checks then fail for want of a report.
    const auto record = std::make_shared<ExportRecord>();
    FFmpegJob job(std::move(plan), reporting_into(record),
                  with_progress ? progress_into(record) : FFmpegJob::ProgressCallback());
    job.start();
    static_cast<void>(QTest::qWaitFor([&] { return record->reports.load() > 0; }, PATIENCE_MS));
    return record;
}

// The program whose end a test watches: it starts the export, lets the job go once the child runs,
// and ends through the ordinary exit path while the worker still waits for the child.
int export_then_exit(const QString& started_marker, const QStringList& cmd) {
    // QCoreApplication keeps references to argc and argv, so both have to outlive it, which locals
    // declared before it do.
    int argc = 1;
    char name[] = "test_job";
    char* argv[] = {name, nullptr};
    const QCoreApplication app(argc, argv);
    // The callback does nothing, since the parent test judges this program by its exit code and by
    // what becomes of the child process.
    auto job = std::make_unique<FFmpegJob>(cmd, [](bool, QString) {});
    job->start();
    if (!QTest::qWaitFor([&] { return QFile::exists(started_marker); }, PATIENCE_MS))
        return 2;
    // The job object goes first, while the application still exists, so that only the worker is
    // left when main's exit path begins. Returning 0 tells the parent that the export was under
    // way; 2 means the child never showed its marker.
    job.reset();
    return 0;
}

} // namespace

// The test cases. Qt Test calls the private slots in the order they are declared, initTestCase
// first, and runs a slot once for each row that its namesake ending in _data adds. Files made
// directly in the shared directory have names of their own per test, so that a marker left by one
// test cannot satisfy the wait of another.
class TestJob : public QObject {
    Q_OBJECT

public:
    // Has to run before an application object exists, because export_then_exit creates its own and
    // Qt allows only one at a time.
    static void initMain() {
        // The variable holds one entry per line: the marker file, then the program and its
        // arguments. Skipping empty parts turns an unset variable into an empty list, so an
        // ordinary run goes on to the tests. It would also drop an empty argument, so the command
        // must not contain one.
        const QStringList request = qEnvironmentVariable(EXIT_DURING_EXPORT).split('\n', Qt::SkipEmptyParts);
        if (request.size() > 1)
            std::exit(export_then_exit(request.first(), request.mid(1)));
    }

private:
    // Holds the files the tests make, and deletes them with the test object.
    QTemporaryDir _dir;
    int _fakes = 0;

    QString path(const QString& name) const { return QDir(_dir.path()).filePath(name); }

    QString fake(const Steps& steps) {
        return fixtures::write_standin(path(QStringLiteral("fake-%1").arg(++_fakes)), velmora::FFMPEG_FILE, steps);
    }

    // Stands in for ffmpeg: notes its process id in started, waits until go exists, then becomes
    // the real ffmpeg with the same process id.
    QString held_ffmpeg(const QString& started, const QString& go) {
        return fake(Steps().pid_to(started).wait_for(go).exec("ffmpeg"));
    }

    // toLongLong gives 0 for text that is not a number, an empty file included, so a result above
    // 0 means that the child has noted its id.
    static qint64 pid_in(const QString& file) { return fixtures::read_file(file).trimmed().toLongLong(); }

    // The number lets the rows of a data-driven test ask for the same name and still start with an
    // empty folder, which the checks on what is left behind depend on.
    QString fresh_folder(const QString& name) {
        const QString folder = path(QStringLiteral("%1-%2").arg(name).arg(++_fakes));
        QDir().mkpath(folder);
        return folder;
    }

private slots:
    void initTestCase() {
        // Paths are built on this directory. A failure here makes Qt Test skip the test functions
        // rather than run them against a bad path.
        QVERIFY(_dir.isValid());
        fixtures::use_scratch_user_folders(_dir.path(), _dir.path());
    }

    // ffmpeg ends early, and successfully, on a "q" it reads from its standard input; what the
    // user types in the terminal the program was started from must not cut an export short.
    void keys_on_standard_input_do_not_reach_ffmpeg() {
        int keys[2];
        QVERIFY(open_pipe(keys) == 0);
        // Written before the job starts, so the keys are already waiting when ffmpeg would first
        // look at its input.
        QCOMPARE(::write(keys[1], "qqqq\n", 5), 5);
        const int saved_stdin = ::dup(STDIN_FILENO);
        // Makes the pipe this process's own standard input, which a child would inherit unless the
        // job gives it another one. The saved descriptor is put back once the report is in, so
        // later tests see the usual input.
        QVERIFY(::dup2(keys[0], STDIN_FILENO) >= 0);
        const QString output = path("keys.mp4");
        const auto report = std::make_shared<JobReport>();
        FFmpegJob job({"ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                       "testsrc=size=160x120:rate=25:duration=60", "-c:v", "libx264", "-preset", "ultrafast", output},
                      recording_into(report));
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, PATIENCE_MS);
        ::dup2(saved_stdin, STDIN_FILENO);
        ::close(saved_stdin);
        ::close(keys[0]);
        ::close(keys[1]);
        QVERIFY2(report->outcome_is(true, QString()), report->describe().constData());
        const double duration = fixtures::probed_duration(output);
        // The success flag proves nothing here, because ffmpeg also succeeds when "q" stops it.
        // Only the length tells: a clip of 60 seconds has to come out longer than 59.
        QVERIFY2(duration > 59.0, qPrintable(QString::number(duration)));
    }

    // Trims from 0.0 to 2.0 out of a 3 second source, without encoding again.
    void lossless_trim_writes_the_range() {
        const QString input = fixtures::make_mp4(_dir.path(), "input.mp4", 3.0);
        const QString output = path("trimmed.mp4");
        const auto report = std::make_shared<JobReport>();
        FFmpegJob job(velmora::build_trim_command(input, output, 0.0, 2.0, true), recording_into(report));
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, PATIENCE_MS);
        QVERIFY2(report->outcome_is(true, QString()), report->describe().constData());
        QVERIFY(!job.cancelled());
        const double duration = fixtures::probed_duration(output);
        // Copied packets cannot be cut at an arbitrary instant, so the end may miss 2.0 slightly.
        // The tolerance of 0.2 still tells a trim from a copy of the whole source, which would be
        // off by 1.0.
        QVERIFY2(qAbs(duration - 2.0) < 0.2, qPrintable(QString::number(duration)));
        QCOMPARE(fixtures::probed_codec_types(output), (QStringList{"video", "audio"}));
    }

    void ffmpeg_error_text_is_the_message() {
        const QString missing = path("missing.mp4");
        const auto report = std::make_shared<JobReport>();
        FFmpegJob job(velmora::build_trim_command(missing, path("never.mp4"), 0.0, 1.0, true), recording_into(report));
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, PATIENCE_MS);
        // The fields are read one at a time below, so the lock is held to the end of the test to
        // keep them consistent with what the callback wrote.
        const std::lock_guard lock(report->mutex);
        QVERIFY(!report->success);
        // Only the path and the system's reason are looked for, as ffmpeg puts other words around
        // them.
        QVERIFY2(report->message.contains(missing) && report->message.contains("No such file or directory"),
                 qPrintable(report->message));
        QVERIFY2(!report->message.endsWith('\n'), qPrintable(report->message));
    }

    // The rows spell out the rule for bare commands. Success takes both exit code 0 and an empty
    // error output. Otherwise the error text is the message, with CRLF and lone CR turned into
    // line feeds and the blanks around the whole removed. If there is no such text, the message is
    // "FFmpeg failed".
    void child_outcome_data() {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::newRow("success") << Steps().exit_with(0) << true << "";
        // How ffmpeg ends when only the trailer could not be written to a full disk.
        QTest::newRow("error lines after a clean exit")
            << Steps().err("Error writing trailer: No space left on device\n").exit_with(0) << false
            << "Error writing trailer: No space left on device";
        QTest::newRow("silent failure") << Steps().exit_with(1) << false << "FFmpeg failed";
        QTest::newRow("two lines with CRLF")
            << Steps().err("first line\r\nsecond line\r\n").exit_with(1) << false << "first line\nsecond line";
        QTest::newRow("lone CR and surrounding blanks")
            << Steps().err("  first\rsecond \n\n").exit_with(4) << false << "first\nsecond";
        // The byte 0xff occurs nowhere in valid UTF-8, so it decodes to one replacement character.
        // The blank after \xff also ends the hex escape, which would otherwise take in the b of
        // "byte".
        QTest::newRow("bytes that are not UTF-8")
            << Steps().err("bad \xff byte").exit_with(1) << false << "bad \uFFFD byte";
        QTest::newRow("killed by a signal is no success") << Steps().crash() << false << "FFmpeg failed";
        // A flood is kept as its beginning and its end.
        QTest::newRow("lots of output on both pipes")
            << Steps().out_repeat(1000000, '\0').err_repeat(1000000, 'x').exit_with(1) << false
            << QString(64 * 1024, u'x') + "\n\u2026\n" + QString(64 * 1024, u'x');
    }

    // In the flood row the child writes a million bytes to standard output before any error text.
    // That is more than a pipe holds, so a job that did not drain both pipes would leave the child
    // blocked, and no report would come.
    void child_outcome() {
        QFETCH(Steps, steps);
        QFETCH(bool, success);
        QFETCH(QString, message);
        const auto report = std::make_shared<JobReport>();
        FFmpegJob job({fake(steps), "-loglevel", "error"}, recording_into(report));
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, PATIENCE_MS);
        const std::lock_guard lock(report->mutex);
        QCOMPARE(report->success, success);
        // Compared first so that a mismatch in the flood row prints two numbers instead of two
        // huge strings. The expected size there is 65,536 + 3 + 65,536 = 131,075 characters, the 3
        // being the line breaks and the ellipsis between the halves.
        QCOMPARE(report->message.size(), message.size());
        QCOMPARE(report->message, message);
    }

    void program_that_cannot_start_data() {
        QTest::addColumn<bool>("present_but_not_executable");
        QTest::addColumn<bool>("cancel_first");
        QTest::addColumn<QString>("message");
        // The reason is the system's own text for the error.
#ifdef Q_OS_WIN
        const QString missing = qt_error_string(ERROR_FILE_NOT_FOUND);
        // A file without a program in it fails differently on each system: Windows rejects its
        // format, while Unix refuses it for lack of execute permission.
        const QString not_executable = qt_error_string(ERROR_BAD_EXE_FORMAT);
#else
        const QString missing = qt_error_string(ENOENT);
        const QString not_executable = qt_error_string(EACCES);
#endif
        // The message names only the program's file name, although the command holds its full
        // path.
        const QString cannot_start = "Cannot start " + fixtures::program_file("ffmpeg") + ": ";
        QTest::newRow("missing") << false << false << cannot_start + missing;
        // A failed start outranks an earlier cancel: the user learns that the program is missing.
        // When the program can be started, the same order of calls reports "Cancelled", as
        // cancel_before_start_reports_cancelled checks.
        QTest::newRow("missing, cancelled first") << false << true << cannot_start + missing;
        QTest::newRow("not executable") << true << false << cannot_start + not_executable;
    }

    void program_that_cannot_start() {
        QFETCH(bool, present_but_not_executable);
        QFETCH(bool, cancel_first);
        QFETCH(QString, message);
        // Each row gets a directory of its own and passes the full path, so neither an ffmpeg
        // found through PATH nor a file from another row can be started instead.
        const QString dir = path(QStringLiteral("tools-%1").arg(++_fakes));
        QVERIFY(QDir().mkpath(dir));
        const QString program = QDir(dir).filePath(fixtures::program_file("ffmpeg"));
        if (present_but_not_executable)
            QVERIFY(fixtures::write_file(program));
        const auto report = std::make_shared<JobReport>();
        FFmpegJob job({program, "-version"}, recording_into(report));
        if (cancel_first)
            job.cancel();
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, PATIENCE_MS);
        QVERIFY2(report->outcome_is(false, message), report->describe().constData());
    }

    void cancel_stops_a_running_export() {
        const QString started = path("cancel-started");
        const QString output = path("cancelled.mp4");
        QVERIFY(fixtures::write_file(path("cancel-go")));
        const auto report = std::make_shared<JobReport>();
        // -re keeps ffmpeg at the pace of the clip, so this export would take ten minutes.
        FFmpegJob job(lavfi_export(held_ffmpeg(started, path("cancel-go")), output, "600", {"-re"}),
                      recording_into(report));
        job.start();
        QTRY_VERIFY_WITH_TIMEOUT(pid_in(started) > 0, PATIENCE_MS);
        const qint64 pid = pid_in(started);
        // Should the cancel not work, the ten-minute export must not outlive the test.
        const auto no_stray_export = qScopeGuard([pid, report] {
            if (report->calls.load() == 0)
                fixtures::kill_process(pid);
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(output), PATIENCE_MS);
        job.cancel();
        QVERIFY(job.cancelled());
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, PATIENCE_MS);
        QVERIFY2(report->outcome_is(false, "Cancelled"), report->describe().constData());
        // Checked without waiting: by the time the report arrives, the job's own child must
        // already have ended.
        QVERIFY(fixtures::process_is_gone(pid));
        QVERIFY(QFile::exists(output)); // the partial output is left as it is
    }

    // A wrapper that ignores the stop request and runs the real ffmpeg as its own child: cancel
    // still ends both, the wrapper by the kill that follows the request.
    void cancel_ends_the_whole_child_tree() {
        const QString started = path("tree-started");
        const QString output = path("tree.mp4");
        // The wrapper's child notes its process id and becomes the real ffmpeg.
        const QString real = fake(Steps().pid_to(started).exec("ffmpeg"));
        // The job's direct child is the wrapper, while the id in started belongs to the process
        // below it. Ending the wrapper alone would therefore leave that id alive, which is what
        // the last check looks for.
        const QString wrapper = fake(Steps().ignore_term().run(real));
        const auto report = std::make_shared<JobReport>();
        FFmpegJob job(lavfi_export(wrapper, output, "600", {"-re"}), recording_into(report));
        job.start();
        QTRY_VERIFY_WITH_TIMEOUT(pid_in(started) > 0 && QFile::exists(output), PATIENCE_MS);
        const qint64 real_ffmpeg = pid_in(started);
        const auto no_stray_export = qScopeGuard([real_ffmpeg] { fixtures::kill_process(real_ffmpeg); });
        job.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, PATIENCE_MS);
        QVERIFY2(report->outcome_is(false, "Cancelled"), report->describe().constData());
        // Polled, unlike in the test before, because this process is not the job's direct child
        // and may take a moment longer to disappear than the report takes to arrive.
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::process_is_gone(real_ffmpeg), PATIENCE_MS);
    }

    void cancel_before_start_reports_cancelled() {
        const auto report = std::make_shared<JobReport>();
        FFmpegJob job(lavfi_export("ffmpeg", path("early.mp4"), "1"), recording_into(report));
        // A cancel that comes before start has to be remembered. start still leads to a report, so
        // a caller waiting for one is not left hanging.
        job.cancel();
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, PATIENCE_MS);
        QVERIFY2(report->outcome_is(false, "Cancelled"), report->describe().constData());
    }

    void reports_once_however_it_is_used() {
        const auto report = std::make_shared<JobReport>();
        const QString output = path("once.mp4");
        auto job = std::make_unique<FFmpegJob>(lavfi_export("ffmpeg", output, "1"), recording_into(report));
        job->start();
        // The second start must not run another export, which would overwrite the output and
        // report again.
        job->start();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, PATIENCE_MS);
        job->cancel();
        job.reset();
        QVERIFY2(report->outcome_is(true, QString()), report->describe().constData());
        // The wait above already saw one report. Counting again catches a second one caused by the
        // repeated start, by the late cancel or by destroying the job.
        QCOMPARE(report->calls.load(), 1);
    }

    void job_without_callback_runs() {
        const QString output = path("silent.mp4");
        FFmpegJob job(lavfi_export("ffmpeg", output, "1"), {});
        job.start();
        // With no callback, the finished file is the only sign that the job is done.
        // finished_duration stays at -1 until then, so the condition holds only for a complete
        // clip of about one second.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(finished_duration(output) - 1.0) < 0.2, PATIENCE_MS);
    }

    // An exception that leaves a thread's function ends the whole process, so the job has to stop
    // it. The second job shows that exports still work afterwards, and the last check that the
    // first callback was not called again.
    void throwing_callback_does_not_end_the_program() {
        std::atomic<int> calls{0};
        FFmpegJob job({fake(Steps().exit_with(1))}, [&calls](bool, QString) {
            ++calls;
            throw std::runtime_error("the window is gone");
        });
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, PATIENCE_MS);
        const auto report = std::make_shared<JobReport>();
        FFmpegJob next({fake(Steps().exit_with(0))}, recording_into(report));
        next.start();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, PATIENCE_MS);
        QCOMPARE(calls.load(), 1);
    }

    // The report has to arrive after the job object is gone, so whatever waits for the child
    // cannot depend on that object. The go file is written only after the reset, which rules out
    // an export that had finished before it.
    void destroying_the_job_lets_the_export_finish() {
        const QString started = path("destroy-started");
        const QString go = path("destroy-go");
        const QString output = path("after-destroy.mp4");
        const auto report = std::make_shared<JobReport>();
        auto job =
            std::make_unique<FFmpegJob>(lavfi_export(held_ffmpeg(started, go), output, "1"), recording_into(report));
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), PATIENCE_MS);
        // The child waits for go, so this returns only if destroying neither waits for nor stops it.
        job.reset();
        QVERIFY(fixtures::write_file(go));
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, PATIENCE_MS);
        QVERIFY2(report->outcome_is(true, QString()), report->describe().constData());
        const double duration = fixtures::probed_duration(output);
        QVERIFY2(qAbs(duration - 1.0) < 0.2, qPrintable(QString::number(duration)));
    }

    // An export nobody is left to check and publish must not run on unseen.
    void ending_the_program_stops_the_export() {
        const QString started = path("exit-started");
        const QString go = path("exit-go");
        const QString output = path("after-exit.mp4");
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Matches what initMain takes apart: the marker first, then the command, one entry per
        // line. The child is held until go exists, which does not happen before the program has
        // ended.
        environment.insert(EXIT_DURING_EXPORT,
                           (QStringList{started} + lavfi_export(held_ffmpeg(started, go), output, "1")).join('\n'));
        program.setProcessEnvironment(environment);
        program.setStandardInputFile(QProcess::nullDevice());
        // Starts this same executable again without arguments; the environment variable alone
        // decides what it does.
        program.start(QCoreApplication::applicationFilePath(), {});
        // The export is still held, so the program has ended without waiting for it.
        QVERIFY(program.waitForFinished(PATIENCE_MS));
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 program.readAllStandardError());
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::process_is_gone(pid_in(started)), PATIENCE_MS);
        QVERIFY(fixtures::write_file(go));
        QTest::qWait(500);
        QVERIFY(!QFile::exists(output));
    }

    void a_plan_publishes_its_checked_result() {
        const QString folder = fresh_folder("published");
        // Takes the name the plan would publish under. The result must therefore be saved as
        // clip_trim_1.mp4, and the earlier file must keep its content.
        QVERIFY(fixtures::write_file(QDir(folder).filePath("clip_trim.mp4"), "an earlier export"));
        const auto record = carried_out(picture_plan("ffmpeg", folder, "1", 1.0));
        const ExportReport report = record->last_report();
        QVERIFY2(report.success && report.message.isEmpty() && report.warnings.isEmpty(), record->describe());
        QCOMPARE(report.saved_path, QDir::toNativeSeparators(QDir(folder).filePath("clip_trim_1.mp4")));
        QCOMPARE(record->reports.load(), 1);
        // The complete listing also proves that the export folder has been removed after
        // publishing.
        QCOMPARE(entries_in(folder), (QStringList{"clip_trim.mp4", "clip_trim_1.mp4"}));
        QCOMPARE(fixtures::read_file(QDir(folder).filePath("clip_trim.mp4")), QByteArray("an earlier export"));
        QVERIFY2(qAbs(fixtures::probed_duration(report.saved_path) - 1.0) < 0.2, record->describe());
    }

    void progress_rises_to_the_whole_clip_before_success() {
        const QString folder = fresh_folder("progress");
        const QString source = path("minute.mp4");
        // Runs the command directly to make a source one minute long. mid(1) drops the first
        // element, because execute takes the program separately.
        QCOMPARE(QProcess::execute("ffmpeg", lavfi_export("ffmpeg", source, "60").mid(1)), 0);
        const velmora::Tools tools = velmora::find_tools();
        const auto record =
            carried_out(velmora::plan_trim(tools, velmora::probe_media(source), folder, 0.0, 60.0, false), true);
        QVERIFY2(record->last_report().success, record->describe());
        // How many reports come depends on the machine's speed (ffmpeg reports twice a second),
        // only their order and the last one do not.
        const std::vector<double> fractions = record->reported_fractions();
        // Guards the loop and back() below, which would be meaningless or undefined for an empty
        // list.
        QVERIFY(!fractions.empty());
        for (std::size_t i = 1; i < fractions.size(); ++i)
            QVERIFY2(fractions[i] >= fractions[i - 1],
                     qPrintable(QStringLiteral("%1 after %2").arg(fractions[i]).arg(fractions[i - 1])));
        QCOMPARE(fractions.back(), 1.0);
        QCOMPARE(record->late_progress, 0);
    }

    void cancel_stops_reporting_and_removes_what_was_written() {
        const QString folder = fresh_folder("cancelled");
        const auto record = std::make_shared<ExportRecord>();
        FFmpegJob job(picture_plan("ffmpeg", folder, "600", 600.0, {"-re"}), reporting_into(record),
                      progress_into(record));
        job.start();
        // Two calls show that the export is running and reporting. At -re pace it has nearly ten
        // minutes left, so it cannot finish by itself before the cancel.
        QTRY_VERIFY_WITH_TIMEOUT(record->progress_calls.load() >= 2, PATIENCE_MS);
        job.cancel();
        // Read after cancel returns, so calls that came before it are not held against the job.
        const int at_cancel = record->progress_calls.load();
        QTRY_COMPARE_WITH_TIMEOUT(record->reports.load(), 1, PATIENCE_MS);
        QCOMPARE(record->last_report().message, QStringLiteral("Cancelled"));
        QVERIFY(!record->last_report().success);
        // One report may have been on its way when cancel came.
        QVERIFY(record->progress_calls.load() <= at_cancel + 1);
        QCOMPARE(record->late_progress, 0);
        // A plan cleans up after a cancel, export folder included. A job built from a bare command
        // leaves its partial output in place instead.
        QCOMPARE(entries_in(folder), QStringList());
    }

    // The lines a decoder prints about a damaged stretch of the source do not make a good result bad.
    void error_lines_of_a_good_result_are_warnings() {
        // For a bare command the same kind of output means failure, even with exit code 0. A plan
        // has its result checked, so it can succeed and pass the lines on as warnings.
        const QString folder = fresh_folder("warnings");
        const QString ffmpeg = fake(Steps().err("[h264 @ 0x5d1e] error while decoding MB 3 6\n").exec("ffmpeg"));
        const auto record = carried_out(picture_plan(ffmpeg, folder, "1", 1.0));
        const ExportReport report = record->last_report();
        QVERIFY2(report.success, record->describe());
        QCOMPARE(report.warnings, QStringLiteral("[h264 @ 0x5d1e] error while decoding MB 3 6"));
        QCOMPARE(entries_in(folder), QStringList{"clip_trim.mp4"});
    }

    // The column kind chooses how the next function spoils its plan, and message is what the
    // report must say. The kind "short" has no branch there, because the plan as first built
    // already is that case.
    void results_that_do_not_hold_up_fail_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing written") << "nothing"
                                         << "The result cannot be read.";
        QTest::newRow("subtitles only") << "subtitles"
                                        << "The result holds no audio or video.";
        QTest::newRow("cut short") << "short"
                                   << "The result is 0.3 s long, 5.0 s were asked for.";
        // A plan that knows its frames (a frame-accurate cut) has the result's packets read back.
        QTest::newRow("a frame short of the plan") << "frames"
                                                   << "The result holds 25 frames of video, 26 were asked for.";
        // The picture's bytes damaged: its decoder complains where the plan says parts were joined.
        QTest::newRow("a join that does not decode cleanly")
            << "damaged join"
            << "The result does not decode cleanly where its parts were joined: [h264 @ ";
        // Its header claims 4 s; ffmpeg copies the 1.9 s that are there and stops cleanly.
        QTest::newRow("lossless trim of a source cut off") << "cut off"
                                                           << "The result is 1.9 s long, 4.0 s were asked for.\n";
    }

    void results_that_do_not_hold_up_fail() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString folder = fresh_folder("failed");
        // The command makes 0.3 seconds while the plan expects 5.0. That serves the short row as
        // it is, and the other rows change or replace it.
        ExportPlan plan = picture_plan("ffmpeg", folder, "0.3", 5.0);
        if (kind == "nothing") {
            // Ends with exit code 0 without writing a file, so only the check of the result can
            // notice.
            plan.steps.front().command = {fake(Steps().exit_with(0))};
        } else if (kind == "subtitles") {
            const QString cues = path("cues.srt");
            QVERIFY(fixtures::write_file(cues, "1\n00:00:00,000 --> 00:00:01,000\nHello\n"));
            // Subtitles need a container that can hold them alone, so the written name changes
            // here and in the command together. The file can be read but has neither sound nor
            // picture.
            plan.written = QStringLiteral("cues.mkv");
            plan.steps.front().command = {"ffmpeg", "-y", "-loglevel", "error", "-i", cues, plan.written};
        } else if (kind == "frames") {
            plan = picture_plan("ffmpeg", folder, "1", 1.0);
            // One second at 25 frames a second gives 25 frames. The length matches the plan, so
            // the count of 26 is the only thing that can fail.
            plan.expected.video_frames = 26;
        } else if (kind == "damaged join") {
            plan = picture_plan("ffmpeg", folder, "2", 2.0);
            QStringList& command = plan.steps.front().command;
            // Both insertions go just before the last element, so they land in order: [..., out]
            // becomes [..., -bsf:v, out] and then [..., -bsf:v, noise=amount=200, out]. Placed
            // after the output name, they would not apply to it.
            command.insert(command.size() - 1, QStringLiteral("-bsf:v"));
            command.insert(command.size() - 1, QStringLiteral("noise=amount=200"));
            // Puts a join in the middle of the 2 second clip, where the picture data has been
            // damaged. The clip's length is as promised, so it takes decoding to find the damage.
            plan.expected.joins = {1.0};
        } else if (kind == "cut off") {
            const velmora::MediaInfo source = velmora::probe_media(fixtures::make_cut_off(_dir.path()));
            // The range comes from the duration the probe reports, which here is longer than the
            // data, so the plan asks for more than the source can give.
            plan = velmora::plan_trim(velmora::find_tools(), source, folder, 0.0, source.duration, true);
        }
        const auto record = carried_out(plan);
        const ExportReport report = record->last_report();
        QVERIFY2(!report.success && report.saved_path.isEmpty(), record->describe());
        // A message ending in a line break or "[h264 @ " is the start of what is said.
        const bool prefix = message.endsWith('\n') || message.endsWith(QStringLiteral("@ "));
        QVERIFY2(prefix ? report.message.startsWith(message) : report.message == message, record->describe());
        // A failed export leaves nothing behind, neither a published file nor its export folder.
        QCOMPARE(entries_in(folder), QStringList());
    }

    // What appears under the output name while ffmpeg runs is never replaced.
    // A result that keeps only the sound (or only the picture) is as long as that, not the file.
    void a_conversion_keeps_the_length_of_what_it_keeps_data() {
        // The sources are 3 seconds long as files, but the stream that is kept ends after the
        // number of seconds in the row. That number, not 3.0, is the length the result must have.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<double>("seconds");
        QTest::newRow("MP3 of an MP4 whose sound stops early") << "sound.mp4"
                                                               << "MP3 (audio)" << 1.0;
        QTest::newRow("FLAC of a Matroska file whose sound stops early") << "sound.mkv"
                                                                         << "FLAC (audio)" << 1.0;
        QTest::newRow("GIF of a video whose picture stops early") << "picture.mp4"
                                                                  << "GIF (video)" << 1.2;
    }

    void a_conversion_keeps_the_length_of_what_it_keeps() {
        QFETCH(QString, kind);
        QFETCH(QString, preset);
        QFETCH(double, seconds);
        const QString folder = fresh_folder("kept");
        // kind is both the file name and the choice of which stream ends early, so its first word
        // has to stay "sound" or "picture" and its ending decides the container.
        const QString source = kind.startsWith("sound")
                                   ? fixtures::make_short_sound(_dir.path(), kind, 3.0, seconds)
                                   : fixtures::make_counting_video(_dir.path(), kind, 3.0, seconds);
        // Looks the preset up by its name, so the text in the row must equal that of an entry
        // exactly for chosen to point at one.
        const auto chosen = std::ranges::find(velmora::CONVERT_PRESETS, preset, &velmora::ConvertPreset::name);
        const auto record = carried_out(
            velmora::plan_conversion(velmora::find_tools(), velmora::probe_media(source), folder, 0.0, 3.0, *chosen));
        const ExportReport report = record->last_report();
        QVERIFY2(report.success, record->describe());
        // The tolerance of 0.3 allows for frame sizes of the formats and still separates 1.0 and
        // 1.2 from the 3 seconds of the file.
        QVERIFY2(qAbs(fixtures::probed_duration(report.saved_path) - seconds) < 0.3, record->describe());
    }

    void a_file_made_under_the_output_name_meanwhile_is_kept() {
        const QString folder = fresh_folder("race");
        const QString go = path("race-go");
        const auto record = std::make_shared<ExportRecord>();
        FFmpegJob job(picture_plan(fake(Steps().wait_for(go).exec("ffmpeg")), folder, "1", 1.0),
                      reporting_into(record));
        job.start();
        const QString users = QDir(folder).filePath("clip_trim.mp4");
        QVERIFY(fixtures::write_file(users, "made by another program meanwhile"));
        QVERIFY(fixtures::write_file(go));
        QTRY_COMPARE_WITH_TIMEOUT(record->reports.load(), 1, PATIENCE_MS);
        QVERIFY2(record->last_report().success, record->describe());
        QCOMPARE(record->last_report().saved_path, QDir::toNativeSeparators(QDir(folder).filePath("clip_trim_1.mp4")));
        QCOMPARE(fixtures::read_file(users), QByteArray("made by another program meanwhile"));
    }

    void an_output_folder_removed_during_the_export_fails_it() {
#ifdef Q_OS_WIN
        QSKIP("Windows removes no folder while the export holds its own folder in it open.");
#endif
        const QString folder = fresh_folder("removed");
        const QString go = path("removed-go");
        const auto record = std::make_shared<ExportRecord>();
        // ffmpeg writes the whole result, then the export waits for go.
        const ExportPlan plan = picture_plan(fake(Steps().start("ffmpeg").wait_for(go)), folder, "1", 1.0);
        FFmpegJob job(plan, reporting_into(record));
        job.start();
        // A positive duration means the file in the export folder is complete. Removing the folder
        // from here on tests publishing, not an encoder that lost its output.
        QTRY_VERIFY_WITH_TIMEOUT(finished_duration(in_export_folder(folder, plan.written)) > 0.0, PATIENCE_MS);
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(fixtures::write_file(go));
        QTRY_COMPARE_WITH_TIMEOUT(record->reports.load(), 1, PATIENCE_MS);
        QVERIFY2(!record->last_report().success, record->describe());
        QCOMPARE(record->last_report().message, QStringLiteral("The output folder %1 was removed during the export.")
                                                    .arg(QDir::toNativeSeparators(folder)));
    }

    // The export's own folder cannot be made where a file has the output folder's name; the file stays.
    void an_output_folder_that_is_a_file_fails_the_export() {
        const QString folder = path("a-file");
        QVERIFY(fixtures::write_file(folder, "not a folder"));
        const auto record = carried_out(picture_plan("ffmpeg", folder, "1", 1.0));
        QVERIFY2(!record->last_report().success, record->describe());
        // Only the beginning is compared, because the reason after the colon depends on the
        // system.
        QVERIFY2(record->last_report().message.startsWith("Cannot write in " + QDir::toNativeSeparators(folder) + ": "),
                 record->describe());
        QCOMPARE(fixtures::read_file(folder), QByteArray("not a folder"));
    }

    void a_check_that_cannot_run_fails_the_export() {
        const QString folder = fresh_folder("no-ffprobe");
        ExportPlan plan = picture_plan("ffmpeg", folder, "1", 1.0);
        // The step itself uses the real ffmpeg and succeeds; only the check afterwards cannot run.
        // A result that could not be checked must count as failed and must not be published.
        plan.tools.ffprobe = path("no-such-ffprobe");
        const auto record = carried_out(plan);
#ifdef Q_OS_WIN
        const QString missing = qt_error_string(ERROR_FILE_NOT_FOUND);
#else
        const QString missing = qt_error_string(ENOENT);
#endif
        QCOMPARE(record->last_report().message, "Cannot start no-such-ffprobe: " + missing);
        QCOMPARE(entries_in(folder), QStringList());
    }

    // How a frame-accurate cut runs: one step writes a piece the next one reads, and the piece goes.
    void steps_share_one_progress_and_leave_no_intermediate() {
        const QString folder = fresh_folder("steps");
        ExportPlan plan = picture_plan("ffmpeg", folder, "2", 2.0);
        const QString piece = QStringLiteral("piece.mkv");
        // Names the file that only links the two steps. Both commands use its bare name, which
        // works because they run in the same export folder.
        plan.intermediates = {piece};
        plan.steps = {{lavfi_export("ffmpeg", piece, "1"), 1.0, 1.0},
                      {{"ffmpeg", "-y", "-loglevel", "error", "-i", piece, "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=25:duration=1", "-filter_complex", "[0:v][1:v]concat=n=2:v=1",
                        "-c:v", "libx264", "-preset", "ultrafast", plan.written},
                       1.0,
                       1.0}};
        const auto record = carried_out(plan, true);
        QVERIFY2(record->last_report().success, record->describe());
        const std::vector<double> fractions = record->reported_fractions();
        QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
        // Each step stands for 1.0 of the 2.0 seconds, so the second step's progress lies between
        // 0.5 and 1.0. If progress started over, the sorting check above would fail. A fast
        // machine may produce too few reports to catch one in that half, so fewer than four are
        // accepted.
        QVERIFY(std::any_of(fractions.begin(), fractions.end(), [](double f) { return f >= 0.5 && f < 1.0; }) ||
                fractions.size() < 4);
        QCOMPARE(fractions.back(), 1.0);
        QCOMPARE(entries_in(folder), QStringList{"clip_trim.mp4"});
        // One second from the piece and one second generated by the second step make 2.0, so a
        // result without the first step's picture would be a second short.
        QVERIFY2(qAbs(fixtures::probed_duration(record->last_report().saved_path) - 2.0) < 0.2, record->describe());
    }
};

// Provides main for the class above. The .moc file included after it holds the code Qt generates
// for Q_OBJECT, which a class declared in a source file needs in order to link.
VELMORA_GUILESS_TEST_MAIN(TestJob)
#include "test_job.moc"
