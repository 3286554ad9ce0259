#include "config.h"
#include "environment.h"
#include "ffmpeg_service.h"
#include "files.h"
#include "job_report.h"
#include "media_fixtures.h"
#include "platform.h"
#include "processes.h"
#include "standin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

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

using velmora::FFmpegJob;
using velmora::testing::JobReport;
using velmora::testing::recording_into;
using velmora::testing::Steps;
namespace fixtures = velmora::testing;

namespace {

// Encoding takes a few hundred milliseconds, but sanitizer builds and busy machines are slow.
constexpr int WAIT_MS = 60000;

// When set, the test program runs one export, drops the job and ends (see initMain).
const char* const EXIT_DURING_EXPORT = "VELMORA_TEST_EXIT_DURING_EXPORT";

// The extra options stand before -i because ffmpeg applies options to the next file named, so -re
// here slows the reading of the input. The error log level matters as well, since text on standard
// error turns even a clean exit into a failure (see child_outcome_data).
QStringList lavfi_export(const QString& program, const QString& output, const QString& seconds,
                         const QStringList& extra = {}) {
    return QStringList{program, "-y", "-loglevel", "error"} + extra +
           QStringList{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + seconds,
                       "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", output};
}

// An MP4 is readable only once ffmpeg has written its end, so this is -1 until the export is done.
double finished_duration(const QString& path) {
    // Made for polling: a file that cannot be probed yet counts as "not done" instead of ending
    // the test with an exception.
    try {
        return fixtures::probed_duration(path);
    } catch (const std::runtime_error&) {
        return -1.0;
    }
}

// Returns 0 on success, with the read end in ends[0] and the write end in ends[1].
int open_pipe(int ends[2]) {
#ifdef Q_OS_WIN
    // Binary mode keeps Windows from translating line ends, so the bytes written are the bytes
    // read.
    return ::_pipe(ends, 4096, _O_BINARY);
#else
    return ::pipe(ends);
#endif
}

// The program whose end a test watches: it starts the export, lets the job go once the child runs,
// and ends through the ordinary exit path while the worker still waits for the child.
int export_then_exit(const QString& started_marker, const QStringList& cmd) {
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // are declared before it.
    int argc = 1;
    char name[] = "test_job";
    char* argv[] = {name, nullptr};
    const QCoreApplication app(argc, argv);
    auto job = std::make_unique<FFmpegJob>(cmd, [](bool, QString) {});
    job->start();
    // Without this wait the job could be dropped before a child exists, and the watching test
    // would prove nothing. The code 2 makes that test fail, as it accepts only 0.
    if (!QTest::qWaitFor([&] { return QFile::exists(started_marker); }, WAIT_MS))
        return 2;
    job.reset();
    return 0;
}

} // namespace

// Qt Test runs the private slots in the order they are declared; a slot ending in _data supplies
// the rows for the slot it is named after.
class TestJob : public QObject {
    Q_OBJECT

public:
    // Qt Test calls this before it creates the application object, which is why export_then_exit
    // can create its own.
    static void initMain() {
        // The variable holds one item per line: first the marker path, then the command. Unset, it
        // gives an empty list and the tests run as usual. Empty items are dropped and a newline
        // splits an item, so no argument may be empty or contain one.
        const QStringList request = qEnvironmentVariable(EXIT_DURING_EXPORT).split('\n', Qt::SkipEmptyParts);
        if (request.size() > 1)
            std::exit(export_then_exit(request.first(), request.mid(1)));
    }

private:
    QTemporaryDir _dir;
    int _fakes = 0;

    QString path(const QString& name) const { return QDir(_dir.path()).filePath(name); }

    QString fake(const Steps& steps) {
        return fixtures::write_standin(path(QStringLiteral("fake-%1").arg(++_fakes)), velmora::FFMPEG_FILE, steps);
    }

    // Stands in for ffmpeg: notes its process id in started, waits until go exists, then becomes
    // the real ffmpeg with the same process id.
    QString held_ffmpeg(const QString& started, const QString& go) {
        // The id is noted before the wait, so a test can know that the child runs while the export
        // has not yet begun.
        return fake(Steps().pid_to(started).wait_for(go).exec("ffmpeg"));
    }

    // Text that is empty or not a number gives 0, so callers can poll for a value above 0.
    static qint64 pid_in(const QString& file) { return fixtures::read_file(file).trimmed().toLongLong(); }

private slots:
    void initTestCase() {
        // A failure here makes Qt Test skip all the test functions, none of which could work
        // without the directory.
        QVERIFY(_dir.isValid());
        fixtures::use_scratch_user_folders(_dir.path(), _dir.path());
    }

    // ffmpeg ends early, and successfully, on a "q" it reads from its standard input; what the
    // user types in the terminal the program was started from must not cut an export short.
    void keys_on_standard_input_do_not_reach_ffmpeg() {
        int keys[2];
        QVERIFY(open_pipe(keys) == 0);
        // Five bytes fit in the pipe's buffer, so the write returns although nobody is reading
        // yet.
        QCOMPARE(::write(keys[1], "qqqq\n", 5), 5);
        // The swap has to come before start, because a child that is given no other standard input
        // inherits this one.
        const int saved_stdin = ::dup(STDIN_FILENO);
        QVERIFY(::dup2(keys[0], STDIN_FILENO) >= 0);
        const QString output = path("keys.mp4");
        const auto report = std::make_shared<JobReport>();
        FFmpegJob job({"ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                       "testsrc=size=160x120:rate=25:duration=60", "-c:v", "libx264", "-preset",
                       "ultrafast", output},
                      recording_into(report));
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, WAIT_MS);
        ::dup2(saved_stdin, STDIN_FILENO);
        ::close(saved_stdin);
        ::close(keys[0]);
        ::close(keys[1]);
        QVERIFY2(report->outcome_is(true, QString()), report->describe().constData());
        const double duration = fixtures::probed_duration(output);
        // An export ended by "q" would also report success, so only the length tells the two
        // apart: the full clip lasts 60 seconds.
        QVERIFY2(duration > 59.0, qPrintable(QString::number(duration)));
    }

    void lossless_trim_writes_the_range() {
        const QString input = fixtures::make_mp4(_dir.path(), "input.mp4", 3.0);
        const QString output = path("trimmed.mp4");
        const auto report = std::make_shared<JobReport>();
        FFmpegJob job(velmora::build_trim_command(input, output, 0.0, 2.0, true), recording_into(report));
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, WAIT_MS);
        QVERIFY2(report->outcome_is(true, QString()), report->describe().constData());
        QVERIFY(!job.cancelled());
        const double duration = fixtures::probed_duration(output);
        // A cut cannot split a frame, so the length gets a margin: 1.9 passes, while the untrimmed
        // 3.0 does not.
        QVERIFY2(qAbs(duration - 2.0) < 0.2, qPrintable(QString::number(duration)));
        QCOMPARE(fixtures::probed_codec_types(output), (QStringList{"video", "audio"}));
    }

    void ffmpeg_error_text_is_the_message() {
        const QString missing = path("missing.mp4");
        const auto report = std::make_shared<JobReport>();
        FFmpegJob job(velmora::build_trim_command(missing, path("never.mp4"), 0.0, 1.0, true),
                      recording_into(report));
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, WAIT_MS);
        // The fields are read directly here, so the lock is held to the end of the test.
        const std::lock_guard lock(report->mutex);
        QVERIFY(!report->success);
        // The rest of the line is ffmpeg's own wording, so only the path and the system's error
        // text are checked.
        QVERIFY2(report->message.contains(missing) && report->message.contains("No such file or directory"),
                 qPrintable(report->message));
        QVERIFY2(!report->message.endsWith('\n'), qPrintable(report->message));
    }

    void child_outcome_data() {
        // The column names must match those fetched in child_outcome.
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::newRow("success") << Steps().exit_with(0) << true << "";
        // How ffmpeg ends when only the trailer could not be written to a full disk.
        QTest::newRow("error lines after a clean exit")
            << Steps().err("Error writing trailer: No space left on device\n").exit_with(0) << false
            << "Error writing trailer: No space left on device";
        // With nothing on standard error to quote, a fixed text is expected, so a failure never
        // has an empty message.
        QTest::newRow("silent failure") << Steps().exit_with(1) << false << "FFmpeg failed";
        // Each CRLF becomes a single newline, and the last one is trimmed away.
        QTest::newRow("two lines with CRLF")
            << Steps().err("first line\r\nsecond line\r\n").exit_with(1) << false << "first line\nsecond line";
        // A lone CR also counts as a line end, while blanks are removed only around the whole
        // text: the space after "second" goes along with the two newlines.
        QTest::newRow("lone CR and surrounding blanks")
            << Steps().err("  first\rsecond \n\n").exit_with(4) << false << "first\nsecond";
        // The byte 0xff cannot occur in UTF-8, so it becomes the replacement character and the
        // text around it is kept. The space after \xff also ends the escape; a "b" directly behind
        // it would be read as another hex digit.
        QTest::newRow("bytes that are not UTF-8") << Steps().err("bad \xff byte").exit_with(1) << false
                                                  << "bad \uFFFD byte";
        QTest::newRow("killed by a signal is no success") << Steps().crash() << false << "FFmpeg failed";
        // A flood is kept as its beginning and its end.
        QTest::newRow("lots of output on both pipes")
            << Steps().out_repeat(1000000, '\0').err_repeat(1000000, 'x').exit_with(1) << false
            << QString(64 * 1024, u'x') + "\n\u2026\n" + QString(64 * 1024, u'x');
    }

    void child_outcome() {
        QFETCH(Steps, steps);
        QFETCH(bool, success);
        QFETCH(QString, message);
        const auto report = std::make_shared<JobReport>();
        FFmpegJob job({fake(steps), "-loglevel", "error"}, recording_into(report));
        job.start();
        // In the flood row this wait also shows that both pipes are drained: a child blocks once a
        // pipe it writes to is full, and would then never exit.
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, WAIT_MS);
        const std::lock_guard lock(report->mutex);
        QCOMPARE(report->success, success);
        // Comparing sizes first gives a readable failure for the flood row, whose expected text
        // has 65536 + 3 + 65536 = 131075 characters.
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
        const QString not_executable = qt_error_string(ERROR_BAD_EXE_FORMAT);
#else
        const QString missing = qt_error_string(ENOENT);
        const QString not_executable = qt_error_string(EACCES);
#endif
        // The message names only the program's file, although the job is given its full path.
        const QString cannot_start = "Cannot start " + fixtures::program_file("ffmpeg") + ": ";
        QTest::newRow("missing") << false << false << cannot_start + missing;
        // A failure to start takes precedence over an earlier cancel; compare
        // cancel_before_start_reports_cancelled, where the program exists.
        QTest::newRow("missing, cancelled first") << false << true << cannot_start + missing;
        QTest::newRow("not executable") << true << false << cannot_start + not_executable;
    }

    void program_that_cannot_start() {
        QFETCH(bool, present_but_not_executable);
        QFETCH(bool, cancel_first);
        QFETCH(QString, message);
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
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, WAIT_MS);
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
        QTRY_VERIFY_WITH_TIMEOUT(pid_in(started) > 0, WAIT_MS);
        const qint64 pid = pid_in(started);
        // Should the cancel not work, the ten-minute export must not outlive the test.
        const auto no_stray_export = qScopeGuard([pid, report] {
            // Once the job has reported, the child has ended and the system may give its id to
            // another process, so the kill is limited to the case without a report.
            if (report->calls.load() == 0)
                fixtures::kill_process(pid);
        });
        // The output file shows that ffmpeg itself is at work, so the cancel meets a running
        // export and not just a starting child.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(output), WAIT_MS);
        job.cancel();
        QVERIFY(job.cancelled());
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, WAIT_MS);
        QVERIFY2(report->outcome_is(false, "Cancelled"), report->describe().constData());
        // Checked without polling: the job may report only after the child has ended.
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
        const QString wrapper = fake(Steps().ignore_term().run(real));
        const auto report = std::make_shared<JobReport>();
        FFmpegJob job(lavfi_export(wrapper, output, "600", {"-re"}), recording_into(report));
        job.start();
        QTRY_VERIFY_WITH_TIMEOUT(pid_in(started) > 0 && QFile::exists(output), WAIT_MS);
        const qint64 real_ffmpeg = pid_in(started);
        const auto no_stray_export = qScopeGuard([real_ffmpeg] { fixtures::kill_process(real_ffmpeg); });
        job.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, WAIT_MS);
        QVERIFY2(report->outcome_is(false, "Cancelled"), report->describe().constData());
        // The real ffmpeg is not the job's direct child, so it may disappear slightly after the
        // report; hence the polling.
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::process_is_gone(real_ffmpeg), WAIT_MS);
    }

    void cancel_before_start_reports_cancelled() {
        const auto report = std::make_shared<JobReport>();
        FFmpegJob job(lavfi_export("ffmpeg", path("early.mp4"), "1"), recording_into(report));
        // The cancel must be remembered until start, which still has to produce the one report.
        job.cancel();
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, WAIT_MS);
        QVERIFY2(report->outcome_is(false, "Cancelled"), report->describe().constData());
    }

    void reports_once_however_it_is_used() {
        const auto report = std::make_shared<JobReport>();
        const QString output = path("once.mp4");
        auto job = std::make_unique<FFmpegJob>(lavfi_export("ffmpeg", output, "1"), recording_into(report));
        job->start();
        // The second start must neither launch another export nor add a call.
        job->start();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, WAIT_MS);
        job->cancel();
        job.reset();
        QVERIFY2(report->outcome_is(true, QString()), report->describe().constData());
        // The wait above ends as soon as the count reaches 1, so a further call caused by the late
        // cancel or the destruction would show only here.
        QCOMPARE(report->calls.load(), 1);
    }

    void job_without_callback_runs() {
        const QString output = path("silent.mp4");
        FFmpegJob job(lavfi_export("ffmpeg", output, "1"), {});
        job.start();
        // With no report to wait for, the output is polled. Until it is readable the duration is
        // -1.0, which is 2.0 away from the expected 1.0 and so keeps the wait going.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(finished_duration(output) - 1.0) < 0.2, WAIT_MS);
    }

    void throwing_callback_does_not_end_the_program() {
        std::atomic<int> calls{0};
        // Were this exception to leave the thread it is thrown on, std::terminate would end the
        // whole test run.
        FFmpegJob job({fake(Steps().exit_with(1))}, [&calls](bool, QString) {
            ++calls;
            throw std::runtime_error("the window is gone");
        });
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(calls.load(), 1, WAIT_MS);
        const auto report = std::make_shared<JobReport>();
        // A second job shows that the program still works afterwards, and gives a repeated call of
        // the first callback time to appear in the count.
        FFmpegJob next({fake(Steps().exit_with(0))}, recording_into(report));
        next.start();
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, WAIT_MS);
        QCOMPARE(calls.load(), 1);
    }

    void destroying_the_job_lets_the_export_finish() {
        const QString started = path("destroy-started");
        const QString go = path("destroy-go");
        const QString output = path("after-destroy.mp4");
        const auto report = std::make_shared<JobReport>();
        auto job = std::make_unique<FFmpegJob>(lavfi_export(held_ffmpeg(started, go), output, "1"),
                                               recording_into(report));
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), WAIT_MS);
        // The child waits for go, so this returns only if destroying neither waits for nor stops it.
        job.reset();
        QVERIFY(fixtures::write_file(go));
        // The callback still has to arrive although the job object is gone, so the work cannot
        // depend on that object; the report lives on through its shared pointer.
        QTRY_COMPARE_WITH_TIMEOUT(report->calls.load(), 1, WAIT_MS);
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
        // Starting from the system environment keeps the search path, which the second program
        // needs to find ffmpeg.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The layout must match what initMain splits: the marker path first, then the command, one
        // item per line.
        environment.insert(EXIT_DURING_EXPORT,
                           (QStringList{started} + lavfi_export(held_ffmpeg(started, go), output, "1")).join('\n'));
        program.setProcessEnvironment(environment);
        program.setStandardInputFile(QProcess::nullDevice());
        // The same executable is started without arguments; the variable alone selects the export
        // mode.
        program.start(QCoreApplication::applicationFilePath(), {});
        // The export is still held, so the program has ended without waiting for it.
        QVERIFY(program.waitForFinished(WAIT_MS));
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 program.readAllStandardError());
        // This must come before go is written: a child released while still alive could start the
        // export and blur the result.
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::process_is_gone(pid_in(started)), WAIT_MS);
        QVERIFY(fixtures::write_file(go));
        // The absence of a file gives no event to wait for, so a child that had survived gets half
        // a second to create its output.
        QTest::qWait(500);
        QVERIFY(!QFile::exists(output));
    }
};

// This main creates a QCoreApplication, so no display is needed. The class is defined in a source
// file, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestJob)
#include "test_job.moc"
