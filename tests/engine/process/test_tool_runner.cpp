// The runner of the programs the window waits for, driven with the stand-in program.
#include "files.h"
#include "patience.h"
#include "platform.h"
#include "processes.h"
#include "qtest_main.h"
#include "standin.h"
#include "tool_runner.h"

#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdlib>
#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif
#include <memory>
#include <optional>
#include <stdexcept>

using velmora::Failure;
using velmora::OutputSplit;
using velmora::Result;
using velmora::ToolExit;
using velmora::ToolRequest;
using velmora::ToolRunner;
using velmora::testing::own_use;
using velmora::testing::PATIENCE_MS;
using velmora::testing::pid_in;
using velmora::testing::process_is_gone;
using velmora::testing::ProcessUse;
using velmora::testing::Steps;
namespace fixtures = velmora::testing;

// Lets OutputSplit be a column of test data. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(OutputSplit)

namespace {

// When set to a program, this test program runs it on a runner and waits for ever (see initMain).
const char* const RUN_AND_WAIT = "VELMORA_TEST_RUN_AND_WAIT";

// What one request handed back: its output in the pieces the handler got, and its reports.
struct Seen {
    QByteArrayList pieces;
    // A list and not a single value, so that a missing report and a second one both show up in its
    // size.
    QList<Result<ToolExit>> reports;
};

// Leaves on_output unset; the runner then collects the output and hands it over in
// ToolExit::output.
ToolRequest request_for(const QString& program, const QStringList& args = {}) {
    ToolRequest request;
    request.command = QStringList{program} + args;
    return request;
}

// The callback holds seen by reference, so the Seen must exist for as long as the runner may still
// report. The same goes for pieces_into.
ToolRunner::Finished recording_into(Seen& seen) {
    return [&seen](const Result<ToolExit>& outcome) { seen.reports << outcome; };
}

std::function<void(QByteArrayView)> pieces_into(Seen& seen) {
    // The view does not own its bytes, so they are copied before the handler returns.
    return [&seen](QByteArrayView piece) { seen.pieces << piece.toByteArray(); };
}

QByteArray binary_pattern() {
    QByteArray bytes(300 * 1024, '\0');
    // 251 is prime, so the pattern does not line up with blocks of a power of two: the byte at
    // 4096 is 80, not 0, and a lost or swapped block would show. The pattern also holds zero, CR
    // and LF bytes.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

} // namespace

// Tests wait with the QTRY macros, which keep the event loop turning so that the runner can work
// and report. Processes prove that they ran by writing their ids to files in _dir. Where no report
// may come, a test first runs another request to its end and only then counts.
class TestToolRunner : public QObject {
    Q_OBJECT

public:
    // Turns this program into the owner process for a_killed_program_takes_its_child_along when
    // the variable is set; otherwise it returns and the tests run as usual. It builds its own
    // QCoreApplication, so it must run before another one exists.
    static void initMain() {
        const QString program = qEnvironmentVariable(RUN_AND_WAIT);
        if (program.isEmpty())
            return;
        int argc = 1;
        char name[] = "test_tool_runner";
        char* argv[] = {name, nullptr};
        const QCoreApplication application(argc, argv);
        ToolRunner runner;
        // The program is expected to wait for ever, so a report means that it ended or never
        // started. Status 2 then ends the owner instead of leaving it idle.
        runner.start(request_for(program), &runner, [](const Result<ToolExit>&) { std::exit(2); });
        std::exit(QCoreApplication::exec());
    }

private:
    QTemporaryDir _dir;
    int _programs = 0;

    QString path(const QString& name) const { return QDir(_dir.path()).filePath(name); }

    QString program(const Steps& steps) {
        return fixtures::write_standin(path(QStringLiteral("program-%1").arg(++_programs)), "tool", steps);
    }

    // A program that notes its process id in parent_pid and runs a child that notes its own in
    // child_pid and then waits for ever: stopping the first alone would leave the second.
    QString hanging_tree(const QString& parent_pid, const QString& child_pid) {
        // No test creates the file "never", so the child ends only when it is stopped.
        const QString child = program(Steps().pid_to(child_pid).wait_for(path("never")));
        return program(Steps().pid_to(parent_pid).run(child, {}));
    }

    // For a tree known to have run: both processes have noted their ids. stopped_tree_has_ended
    // handles the case where an id may be missing.
    static bool tree_is_gone(const QString& parent_pid, const QString& child_pid) {
        return process_is_gone(pid_in(parent_pid)) && process_is_gone(pid_in(child_pid));
    }

    // For a tree stopped at its start, maybe before it ran its program: whatever of it ran has
    // ended, and no child of this test program is left to run it later (seen on Linux).
    static bool stopped_tree_has_ended(const QString& parent_pid, const QString& child_pid) {
        // An id of 0 means that nothing was noted, so that program did not get as far as its first
        // step.
        const auto gone = [](const QString& file) { return pid_in(file) == 0 || process_is_gone(pid_in(file)); };
        const std::optional<ProcessUse> use = own_use();
        // Where own_use gives no answer, the id files alone decide.
        return (!use || use->children == 0) && gone(parent_pid) && gone(child_pid);
    }

    // Starts the hanging tree; when it is to be running, returns once both of its processes run,
    // otherwise at once, with the child still starting.
    void start_hanging_tree(ToolRunner& runner, const QString& name, bool running, Seen& seen) {
        // The names of the id files follow from name, and verify_tree_has_ended builds them the
        // same way. Each tree needs a new name, or the ids of an earlier one would pass for its
        // own.
        const QString parent = path(name + "-parent"), child = path(name + "-child");
        runner.start(request_for(hanging_tree(parent, child)), this, recording_into(seen));
        if (running)
            QTRY_VERIFY_WITH_TIMEOUT(pid_in(parent) > 0 && pid_in(child) > 0, PATIENCE_MS);
    }

    void verify_tree_has_ended(const QString& name, bool running) {
        // Take the same running value as at the start: only a tree that was seen running is sure
        // to have written both ids.
        const QString parent = path(name + "-parent"), child = path(name + "-child");
        if (running)
            QTRY_VERIFY_WITH_TIMEOUT(tree_is_gone(parent, child), PATIENCE_MS);
        else
            QTRY_VERIFY_WITH_TIMEOUT(stopped_tree_has_ended(parent, child), PATIENCE_MS);
    }

    // A request that must come after everything the test did before: once it has reported, any
    // report of an earlier request would have come too.
    void run_to_the_end(ToolRunner& runner) {
        Seen after;
        // Starting on a busy runner replaces its request, so call this only once the earlier
        // request has ended or been cancelled.
        runner.start(request_for(program(Steps())), this, recording_into(after));
        QTRY_COMPARE_WITH_TIMEOUT(after.reports.size(), 1, PATIENCE_MS);
    }

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        QVERIFY(fixtures::write_file(path("pattern.bin"), binary_pattern()));
    }

    void output_arrives_in_order_data() {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<OutputSplit>("split");
        QTest::addColumn<QByteArrayList>("expected");
        // The pause makes it likely that "sec" and "ond" are read separately, so the runner has to
        // keep an unfinished line until its end arrives.
        QTest::newRow("lines across several writes")
            << Steps().out("first\nsec").sleep(50).out("ond\nthird\n") << OutputSplit::Lines
            << QByteArrayList{"first", "second", "third"};
        // The CR goes with the LF, and what is left when the program ends still counts as a line.
        QTest::newRow("CRLF line ends, a last line without one")
            << Steps().out("one\r\ntwo\r\nlast") << OutputSplit::Lines << QByteArrayList{"one", "two", "last"};
        QTest::newRow("empty lines") << Steps().out("\n\na\n") << OutputSplit::Lines << QByteArrayList{"", "", "a"};
        // The 100 bytes beyond the limit are dropped up to the line end. They must not come as a
        // piece of their own before "next".
        QTest::newRow("a line beyond the limit is cut there")
            << Steps().out_repeat(ToolRunner::LINE_LIMIT + 100, 'x').out("\nnext\n") << OutputSplit::Lines
            << QByteArrayList{QByteArray(ToolRunner::LINE_LIMIT, 'x'), "next"};
        // A million bytes are more than a pipe usually holds. If the runner left the error pipe
        // unread, the program would block there and never write "done".
        QTest::newRow("after a flood on the error pipe")
            << Steps().err_repeat(1000000, 'e').out("done\n") << OutputSplit::Lines << QByteArrayList{"done"};
        // Chunks must pass through untouched, including the CR and LF bytes inside the pattern.
        QTest::newRow("binary chunks") << Steps().out_file(path("pattern.bin")).out("\n") << OutputSplit::Chunks
                                       << QByteArrayList{binary_pattern() + '\n'};
    }

    void output_arrives_in_order() {
        QFETCH(Steps, steps);
        QFETCH(OutputSplit, split);
        QFETCH(QByteArrayList, expected);
        ToolRunner runner;
        Seen seen;
        ToolRequest request = request_for(program(steps));
        request.on_output = pieces_into(seen);
        request.split = split;
        runner.start(request, this, recording_into(seen));
        QTRY_COMPARE_WITH_TIMEOUT(seen.reports.size(), 1, PATIENCE_MS);
        QVERIFY2(seen.reports.first().ok(), qPrintable(seen.reports.first().error()));
        QVERIFY(seen.reports.first()->clean);
        // Output that went to a handler is not collected a second time.
        QVERIFY(seen.reports.first()->output.isEmpty());
        // Where chunks are cut depends on how the reads fall, so only the joined bytes can be
        // compared. Lines have fixed borders and are compared piece by piece.
        if (split == OutputSplit::Chunks)
            QCOMPARE(seen.pieces.join(), expected.join());
        else
            QCOMPARE(seen.pieces, expected);
    }

    void how_the_program_ended_data() {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<bool>("clean");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("errors");
        // Error text is trimmed at both ends, while the output keeps its line end.
        QTest::newRow("success") << Steps().out("{}\n").err("  a note \r\n") << true << QByteArray("{}\n") << "a note";
        // A failure status is still a result and not an error: clean is false, and the output and
        // messages so far are kept. A crash is treated the same way.
        QTest::newRow("failure status") << Steps().out("half").err("it broke\n").exit_with(3) << false
                                        << QByteArray("half") << "it broke";
        QTest::newRow("crash") << Steps().out("half").crash() << false << QByteArray("half") << "";
        // The two lines about thread affinity are filtered out, so only the message that explains
        // the failure remains.
        QTest::newRow("x265's threads not pinned, a real error kept")
            << Steps()
                   .err("x265 [error]: unable to set thread affinity for NUMA node mask\r\n")
                   .err("x265 [error]: unable to set thread affinity for NUMA node mask\r\n")
                   .err("x265 [error]: Unable to open encoder\r\n")
                   .exit_with(1)
            << false << QByteArray() << "x265 [error]: Unable to open encoder";
        // 64 KiB are kept from each end with an ellipsis line between them: "start " and 65530
        // letters make the first 65536 bytes, 65532 letters and " end" the last.
        QTest::newRow("an error flood keeps its beginning and end")
            << Steps().err("start ").err_repeat(5 * 1024 * 1024, 'e').err(" end").exit_with(1) << false << QByteArray()
            << "start " + QString(64 * 1024 - 6, u'e') + "\n\u2026\n" + QString(64 * 1024 - 4, u'e') + " end";
    }

    void how_the_program_ended() {
        QFETCH(Steps, steps);
        ToolRunner runner;
        Seen seen;
        runner.start(request_for(program(steps)), this, recording_into(seen));
        // Already busy when start() returns, before the event loop has run.
        QVERIFY(runner.busy());
        QTRY_COMPARE_WITH_TIMEOUT(seen.reports.size(), 1, PATIENCE_MS);
        QVERIFY(!runner.busy());
        const Result<ToolExit>& outcome = seen.reports.first();
        QVERIFY2(outcome.ok(), qPrintable(outcome.error()));
        QTEST(outcome->clean, "clean");
        QTEST(outcome->output, "output");
        QTEST(outcome->errors, "errors");
    }

    void failures_report_after_start_returns_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
#ifdef Q_OS_WIN
        // The system words this text, so the expected message is built from the error code instead
        // of being spelled out.
        const QString missing = qt_error_string(ERROR_FILE_NOT_FOUND);
#else
        const QString missing = qt_error_string(ENOENT);
#endif
        // Messages name the program by its file name, which has ".exe" on Windows.
        const QString tool = fixtures::program_file("tool");
        QTest::newRow("program missing") << "missing"
                                         << "Cannot start tool: " + missing;
        // The text of a refusal is reported exactly as the caller gave it.
        QTest::newRow("request refused") << "refused"
                                         << "The file is a folder.";
        QTest::newRow("too much output to keep") << "flood" << tool + " wrote more than 16 MiB of output.";
        QTest::newRow("handler throws") << "throws"
                                        << "Reading the output of " + tool + " failed: no room";
    }

    void failures_report_after_start_returns() {
        QFETCH(QString, kind);
        ToolRunner runner;
        Seen seen;
        // start() takes a Result, so a request that could not be built reports on the same path as
        // one that fails later. This first value, a program in a folder that is not there, serves
        // the "missing" row.
        Result<ToolRequest> request = request_for(path("nowhere/tool"));
        if (kind == "refused")
            request = Failure{"The file is a folder."};
        // One byte over the limit. Without on_output the runner has to keep it all, which is what
        // the limit is for.
        if (kind == "flood")
            request = request_for(program(Steps().out_repeat(ToolRunner::COLLECTED_OUTPUT_LIMIT + 1, 'x')));
        if (kind == "throws") {
            // The program never ends by itself, so the report can only come from the exception in
            // the handler.
            request = request_for(program(Steps().out("a line\n").wait_for(path("never"))));
            request->on_output = [](QByteArrayView) { throw std::runtime_error("no room"); };
        }
        runner.start(request, this, recording_into(seen));
        // Nothing may report from inside start(), not even a refusal known beforehand. Until the
        // report comes the runner counts as busy.
        QVERIFY(seen.reports.isEmpty());
        QVERIFY(runner.busy());
        QTRY_COMPARE_WITH_TIMEOUT(seen.reports.size(), 1, PATIENCE_MS);
        QTEST(seen.reports.first().error(), "message");
        QVERIFY(!runner.busy());
        run_to_the_end(runner);
        // The failure was reported once; ending the program afterwards must not add a second
        // report.
        QCOMPARE(seen.reports.size(), 1);
    }

    // Right after start() the child may not even run its program yet; a stop then must end it
    // all the same, before it can start anything. Several rounds, as that moment is brief.
    void cancel_ends_the_child_tree_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("rounds");
        QTest::newRow("while it runs") << true << 1;
        QTest::newRow("right after start") << false << 10;
    }

    void cancel_ends_the_child_tree() {
        QFETCH(bool, running);
        QFETCH(int, rounds);
        ToolRunner runner;
        Seen seen;
        for (int round = 0; round < rounds; ++round) {
            // Row and round are both part of the name, such as cancel-0-3, so no round reads the
            // ids of another.
            const QString name = QStringLiteral("cancel-%1-%2").arg(running).arg(round);
            start_hanging_tree(runner, name, running, seen);
            runner.cancel();
            // Checked without turning the event loop: cancel() frees the runner at once, even if
            // the processes take a moment longer to go.
            QVERIFY(!runner.busy());
            verify_tree_has_ended(name, running);
        }
        run_to_the_end(runner);
        // All rounds share seen, so one late report from any of them would show here. A cancelled
        // request stays silent.
        QCOMPARE(seen.reports.size(), 0);
    }

    void a_replaced_request_never_reports_data() {
        QTest::addColumn<QString>("replaced");
        QTest::newRow("running") << "running";
        QTest::newRow("starting") << "starting";
        QTest::newRow("refused") << "refused";
        QTest::newRow("program missing") << "missing";
    }

    // Except for "running", the event loop does not turn between the two starts, so the first
    // request is replaced while its outcome is still pending.
    void a_replaced_request_never_reports() {
        QFETCH(QString, replaced);
        ToolRunner runner;
        Seen first, second;
        const bool tree = replaced == "running" || replaced == "starting";
        if (tree)
            start_hanging_tree(runner, replaced, replaced == "running", first);
        else if (replaced == "refused")
            runner.start(Failure{"refused"}, this, recording_into(first));
        else
            runner.start(request_for(path("nowhere/tool")), this, recording_into(first));
        runner.start(request_for(program(Steps().out("second"))), this, recording_into(second));
        QTRY_COMPARE_WITH_TIMEOUT(second.reports.size(), 1, PATIENCE_MS);
        // Shows that the report belongs to the new request and carries nothing of the replaced
        // one.
        QCOMPARE(second.reports.first()->output, QByteArray("second"));
        if (tree)
            verify_tree_has_ended(replaced, replaced == "running");
        // Gives a late report of the first request time to arrive before the count.
        run_to_the_end(runner);
        QCOMPARE(first.reports.size(), 0);
    }

    void a_time_limit_ends_a_hanging_child() {
        ToolRunner runner;
        Seen seen;
        const QString parent = path("limit-parent"), child = path("limit-child");
        ToolRequest request = request_for(hanging_tree(parent, child));
        request.time_limit = std::chrono::milliseconds(300);
        runner.start(request, this, recording_into(seen));
        QTRY_COMPARE_WITH_TIMEOUT(seen.reports.size(), 1, PATIENCE_MS);
        // Running out of time is an error and not an unclean exit, and 300 ms are worded as 0.3
        // seconds.
        QCOMPARE(seen.reports.first().error(), fixtures::program_file("tool") + " did not finish within 0.3 seconds.");
        // The limit must end the whole tree; the child alone would wait for ever.
        QTRY_VERIFY_WITH_TIMEOUT(tree_is_gone(parent, child), PATIENCE_MS);
    }

    void a_destroyed_runner_never_calls_back_data() {
        QTest::addColumn<bool>("running");
        QTest::newRow("while it runs") << true;
        QTest::newRow("right after start") << false;
    }

    void a_destroyed_runner_never_calls_back() {
        QFETCH(bool, running);
        // Held by pointer so that the test can destroy it in the middle of a request.
        auto runner = std::make_unique<ToolRunner>();
        Seen seen;
        const QString name = QStringLiteral("destroy-%1").arg(running);
        const QString parent = path(name + "-parent"), child = path(name + "-child");
        ToolRequest request = request_for(hanging_tree(parent, child));
        request.on_output = pieces_into(seen);
        runner->start(request, this, recording_into(seen));
        if (running)
            QTRY_VERIFY_WITH_TIMEOUT(pid_in(parent) > 0 && pid_in(child) > 0, PATIENCE_MS);
        runner.reset();
        verify_tree_has_ended(name, running);
        ToolRunner other;
        // The destroyed runner can no longer take a request, so another one keeps the event loop
        // turning while late callbacks could still arrive.
        run_to_the_end(other);
        QVERIFY(seen.reports.isEmpty() && seen.pieces.isEmpty());
    }

    // ffprobe must not outlive a program that is killed while it reads a file.
    void a_killed_program_takes_its_child_along() {
#ifdef Q_OS_WIN
        QSKIP("the job object that ends the tree is closed by Windows; this kills by POSIX signal");
#else
        const QString started = path("orphan-started");
        QProcess owner;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Added to a copy of the system environment, so the owner still finds whatever else it
        // needs there.
        environment.insert(RUN_AND_WAIT, program(Steps().pid_to(started).wait_for(path("never"))));
        owner.setProcessEnvironment(environment);
        owner.start(QCoreApplication::applicationFilePath(), {});
        // The owner may be killed only once its child runs, or there would be no process to check.
        QTRY_VERIFY_WITH_TIMEOUT(pid_in(started) > 0, PATIENCE_MS);
        // On POSIX this is SIGKILL, which cannot be handled: no destructor or cleanup of the owner
        // runs, so the child has to end without its help.
        owner.kill();
        QVERIFY(owner.waitForFinished(PATIENCE_MS));
        QTRY_VERIFY_WITH_TIMEOUT(process_is_gone(pid_in(started)), PATIENCE_MS);
#endif
    }

    // The child runs to its end; only the callback is dropped.
    void a_destroyed_context_is_not_called_back() {
        ToolRunner runner;
        Seen seen;
        const QString go = path("context-go");
        auto context = std::make_unique<QObject>();
        runner.start(request_for(program(Steps().wait_for(go))), context.get(), recording_into(seen));
        // The context goes while the program still waits for the go file, so its end is sure to
        // come after the context is destroyed.
        context.reset();
        QVERIFY(fixtures::write_file(go));
        // The runner becomes free although nobody is told. Without a report to wait for, busy() is
        // the only sign of the end.
        QTRY_VERIFY_WITH_TIMEOUT(!runner.busy(), PATIENCE_MS);
        QVERIFY(seen.reports.isEmpty());
    }

    // The first request's report starts the second; the second's first line cancels it.
    void handlers_may_start_and_cancel_requests() {
        ToolRunner runner;
        Seen first, second;
        const QString talker_pid = path("talker-pid");
        const QString talker = program(Steps().pid_to(talker_pid).out("a line\n").wait_for(path("never")));
        // Starts the next request from inside the runner's own callback, so the runner must be
        // done with the first one before it calls.
        runner.start(request_for(program(Steps())), this, [&](const Result<ToolExit>& outcome) {
            first.reports << outcome;
            ToolRequest request = request_for(talker);
            request.on_output = [&](QByteArrayView line) {
                // The line is copied before cancel(), which ends the request that this handler
                // belongs to.
                second.pieces << line.toByteArray();
                runner.cancel();
            };
            runner.start(request, this, recording_into(second));
        });
        QTRY_COMPARE_WITH_TIMEOUT(first.reports.size(), 1, PATIENCE_MS);
        QTRY_COMPARE_WITH_TIMEOUT(second.pieces, QByteArrayList{"a line"}, PATIENCE_MS);
        // The cancel came from inside the output handler and must leave the runner as free as one
        // from outside.
        QVERIFY(!runner.busy());
        // The talker waits for ever after its line, so it is gone only if the cancel really
        // stopped it.
        QTRY_VERIFY_WITH_TIMEOUT(process_is_gone(pid_in(talker_pid)), PATIENCE_MS);
        run_to_the_end(runner);
        QVERIFY(second.reports.isEmpty());
    }
};

VELMORA_GUILESS_TEST_MAIN(TestToolRunner)
#include "test_tool_runner.moc"
