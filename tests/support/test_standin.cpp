// The stand-in program that tests put in place of ffmpeg and ffprobe: every step does what
// standin.h says, so a test that uses one can trust what it forced.
#include "files.h"
#include "patience.h"
#include "qtest_main.h"
#include "standin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using velmora::testing::PATIENCE_MS;
using velmora::testing::read_file;
using velmora::testing::Steps;
using velmora::testing::write_file;
using velmora::testing::write_standin;

namespace {

// The defaults double as the result of a wait that failed: -1 is a status no test expects, and
// crashed stays false, so a hung program fails the crash rows as well.
struct Outcome {
    QByteArray out;
    QByteArray err;
    bool crashed = false;
    int status = -1;
};

// waitForFinished also returns false for a process already seen to finish, so call this before the
// event loop gets a chance to notice the end.
Outcome outcome_of(QProcess& process) {
    if (!process.waitForFinished(PATIENCE_MS))
        return {};
    // The exit code means something only after a normal exit, so callers look at crashed before
    // they compare status.
    return {process.readAllStandardOutput(), process.readAllStandardError(),
            process.exitStatus() == QProcess::CrashExit, process.exitCode()};
}

Outcome run(const QString& program, const QStringList& args = {}) {
    QProcess process;
    process.start(program, args);
    return outcome_of(process);
}

// All 256 byte values, then text that already looks like an escape. The steps file is read line by
// line and unescaped, so newlines and backslashes come back intact only if they were escaped when
// written.
QByteArray every_byte() {
    QByteArray bytes;
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end.
    for (int byte = 0; byte < 256; ++byte)
        bytes += char(byte);
    return bytes + "\\x41 \\ end\\";
}

} // namespace

// Qt Test calls each private slot as a test, and a slot ending in _data fills the rows for its
// namesake. The tests share one temporary folder, so files written by different tests need
// different names.
class TestStandin : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    int _programs = 0;

    QString path(const QString& name) const { return QDir(_dir.path()).filePath(name); }

    // Each in a folder of its own, so that no stand-in replaces the steps of one made before.
    QString standin(const QString& name, const Steps& steps) {
        // The first call uses programs-1, the next programs-2, so a wrapper and its inner program
        // each find their own steps file beside their executable.
        return write_standin(path(QStringLiteral("programs-%1").arg(++_programs)), name, steps);
    }

    static qint64 pid_in(const QString& file) { return read_file(file).trimmed().toLongLong(); }

private slots:
    // When this fails Qt Test runs none of the other slots, which all need the folder.
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void steps_write_and_end_data() {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<bool>("crashed");
        QTest::addColumn<int>("status");
        // The null byte is added as a char because a QByteArray made from a literal stops at the
        // first one. With the CRLF and the lone 0xff, it shows that a replay changes no bytes.
        const QByteArray captured = QByteArray("{\"format\": {}}\r\n\xff") + '\0' + " end";
        QVERIFY(write_file(path("captured.json"), captured));

        QTest::newRow("no steps") << Steps() << QByteArray() << QByteArray() << false << 0;
        QTest::newRow("every byte, both streams")
            << Steps().out(every_byte()).err(every_byte()).exit_with(3) << every_byte() << every_byte() << false << 3;
        // Several times the chunk, and more than a pipe holds, on both streams at once.
        QTest::newRow("floods") << Steps().out_repeat(300000, '\0').err_repeat(200001, ' ').exit_with(1)
                                << QByteArray(300000, '\0') << QByteArray(200001, ' ') << false << 1;
        QTest::newRow("a file replayed") << Steps().out_file(path("captured.json")).out("!") << captured + "!"
                                         << QByteArray() << false << 0;
        QTest::newRow("steps after exit do not run")
            << Steps().out("a").exit_with(2).out("b") << QByteArray("a") << QByteArray() << false << 2;
        QTest::newRow("crash") << Steps().out("before").crash().out("after") << QByteArray("before") << QByteArray()
                               << true << 0;
    }

    void steps_write_and_end() {
        QFETCH(Steps, steps);
        const Outcome outcome = run(standin("ffmpeg", steps));
        QTEST(outcome.out, "out");
        QTEST(outcome.err, "err");
        QTEST(outcome.crashed, "crashed");
        if (!outcome.crashed)
            QTEST(outcome.status, "status");
    }

    // The steps file as people write it by hand; a mistake anywhere stops it before the first step.
    void steps_file_as_text_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<int>("status");
        // The \r is dropped from each line first, so the blank line is skipped and the escaped \n
        // is the only line ending in the output.
        QTest::newRow("comments, blank lines and CRLF")
            << QByteArray("# the report\r\n\r\nout {}\\n\r\nexit 2\r\n") << QByteArray("{}\n") << 2;
        QTest::newRow("unknown step") << QByteArray("out a\nfly away\n") << QByteArray() << 125;
        QTest::newRow("unknown escape") << QByteArray("out a\nout \\q\n") << QByteArray() << 125;
        // \x needs two digits: \x4 ends one character early and is refused, where \x41 would give
        // "A".
        QTest::newRow("short \\x escape") << QByteArray("out a\nout \\x4\n") << QByteArray() << 125;
        QTest::newRow("repeat without a byte") << QByteArray("out a\nout-repeat 3\n") << QByteArray() << 125;
        QTest::newRow("exit without a number") << QByteArray("out a\nexit soon\n") << QByteArray() << 125;
        QTest::newRow("crash with a field") << QByteArray("out a\ncrash now\n") << QByteArray() << 125;
        // Splitting an empty rest gives one empty word, not zero words, and that empty first word
        // is what gets refused.
        QTest::newRow("run without a program") << QByteArray("out a\nrun\n") << QByteArray() << 125;
    }

    void steps_file_as_text() {
        QFETCH(QByteArray, text);
        QFETCH(int, status);
        const QString program = standin("ffprobe", Steps());
        QVERIFY(write_file(QDir(QFileInfo(program).path()).filePath("ffprobe.steps"), text));
        const Outcome outcome = run(program);
        QTEST(outcome.out, "out");
        QCOMPARE(outcome.status, status);
        if (status == 125)
            QVERIFY2(outcome.err.startsWith("standin: "), outcome.err.constData());
    }

    void records_arguments_and_process_id() {
        // Each argument is recorded on a line of its own, so none here may contain a newline. The
        // "$@" must arrive as plain text: it has a special meaning only inside a steps file.
        const QStringList args{"plain", "with space", "", "Fête 日本", "quote\"and\\back\\", "$@", "tab\there"};
        const QString program = standin("ffmpeg", Steps().args_to(path("arguments")).pid_to(path("pid")).exit_with(0));
        QProcess process;
        process.start(program, args);
        QVERIFY(process.waitForStarted(PATIENCE_MS));
        // Taken before the wait, because QProcess reports 0 once the process has ended.
        const qint64 pid = process.processId();
        QCOMPARE(outcome_of(process).status, 0);
        QCOMPARE(QString::fromUtf8(read_file(path("arguments"))), args.join('\n') + '\n');
        QCOMPARE(pid_in(path("pid")), pid);
    }

    // A wrapper around the real program: the child gets the arguments and the streams, and the
    // wrapper ends as the child ended.
    void run_passes_everything_through_data() {
        QTest::addColumn<bool>("crashed");
        QTest::newRow("exit status") << false;
        QTest::newRow("crash") << true;
    }

    void run_passes_everything_through() {
        QFETCH(bool, crashed);
        const QString arguments = path("run-arguments");
        Steps child = Steps().args_to(arguments).out("child out").err("child err");
        const QString inner = standin("inner", crashed ? child.crash() : child.exit_with(7));
        // run ends the wrapper with the child's outcome, so a status of 99 would mean that it had
        // returned to the next step.
        const QString wrapper = standin("ffmpeg", Steps().run(inner, {"-pre", Steps::OWN_ARGUMENTS}).exit_with(99));
        const Outcome outcome = run(wrapper, {"a b", "", "$@"});
        QCOMPARE(outcome.out, QByteArray("child out"));
        QCOMPARE(outcome.err, QByteArray("child err"));
        QCOMPARE(outcome.crashed, crashed);
        if (!crashed)
            QCOMPARE(outcome.status, 7);
        // "$@" in the steps expands to the wrapper's three arguments after -pre. The empty one
        // leaves a blank line, and the caller's own "$@" is not expanded again.
        QCOMPARE(read_file(arguments), QByteArray("-pre\na b\n\n$@\n"));
    }

    void exec_becomes_the_program() {
        const Steps inner_steps = Steps().pid_to(path("exec-inner-pid")).args_to(path("exec-arguments")).exit_with(4);
        const QString inner = standin("inner", inner_steps);
        const QString program = standin("ffmpeg", Steps().pid_to(path("exec-outer-pid")).exec(inner).exit_with(99));
        QCOMPARE(run(program, {"-i", "in put.mp4"}).status, 4);
        // The exec step was given no arguments, yet the inner program records the outer one's, so
        // leaving them out has to mean passing them on.
        QCOMPARE(read_file(path("exec-arguments")), QByteArray("-i\nin put.mp4\n"));
#ifndef Q_OS_WIN
        // On Windows exec starts a child and waits for it, so the two ids differ there.
        QCOMPARE(pid_in(path("exec-inner-pid")), pid_in(path("exec-outer-pid")));
#endif
    }

    void start_leaves_the_child_running() {
        const QString go = path("start-go");
        const QString done = path("start-done");
        // Lets the inner program go even when a check below returns early; otherwise it would poll
        // for the file forever.
        const auto release = qScopeGuard([go] { write_file(go); });
        const QString inner = standin("inner", Steps().wait_for(go).pid_to(done));
        const Outcome outcome = run(standin("ffmpeg", Steps().start(inner).out("started").exit_with(5)));
        QCOMPARE(outcome.out, QByteArray("started"));
        QCOMPARE(outcome.status, 5);
        // Only go lets the inner program past its wait, so done cannot exist yet. Its appearance
        // later proves that the child outlived the program that started it.
        QVERIFY(!QFile::exists(done));
        QVERIFY(write_file(go));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(done), PATIENCE_MS);
    }

    void programs_that_cannot_start_data() {
        QTest::addColumn<Steps>("steps");
        const QString missing = path("no-such-program");
        QTest::newRow("run") << Steps().run(missing);
        // The exit step must not be reached: a start that ignored the failure would end with 0
        // instead of 127.
        QTest::newRow("start") << Steps().start(missing).exit_with(0);
        QTest::newRow("exec") << Steps().exec(missing);
        // A name without a folder goes through the PATH lookup, unlike the full path in the rows
        // above.
        QTest::newRow("bare name not on the search path") << Steps().exec("velmora-no-such-program");
    }

    void programs_that_cannot_start() {
        QFETCH(Steps, steps);
        const Outcome outcome = run(standin("ffmpeg", steps));
        // 127 sets a program that cannot be started apart from a mistake in the steps file, which
        // gives 125.
        QCOMPARE(outcome.status, 127);
        QVERIFY2(outcome.err.startsWith("standin: cannot run "), outcome.err.constData());
    }

    // A termination request that reaches the stand-in while it waits: with ignore-term it goes
    // on to its own end. Windows sends a console program no such request, so it always goes on.
    void termination_requests_data() {
        QTest::addColumn<bool>("ignored");
        QTest::newRow("ignored") << true;
#ifndef Q_OS_WIN
        QTest::newRow("not ignored") << false;
#endif
    }

    void termination_requests() {
        QFETCH(bool, ignored);
        // The bool becomes 1 or 0 in the name, so the second row does not find the first row's
        // files and run ahead.
        const QString ready = path(QStringLiteral("term-ready-%1").arg(ignored));
        const QString go = path(QStringLiteral("term-go-%1").arg(ignored));
        const auto release = qScopeGuard([go] { write_file(go); });
        Steps steps;
        // This comes before the ready file is written, so by the time the test sees that file the
        // request is already being ignored.
        if (ignored)
            steps.ignore_term();
        QProcess process;
        process.start(standin("ffmpeg", steps.pid_to(ready).wait_for(go).exit_with(3)));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), PATIENCE_MS);
        process.terminate();
        // Only now may it go on, so a request that ends it has ended it by then.
        QVERIFY(write_file(go));
        const Outcome outcome = outcome_of(process);
        // QProcess reports death by a signal as a crash, which is how an unignored request shows
        // up.
        QCOMPARE(outcome.crashed, !ignored);
        if (ignored)
            QCOMPARE(outcome.status, 3);
    }
};

VELMORA_GUILESS_TEST_MAIN(TestStandin)
#include "test_standin.moc"
