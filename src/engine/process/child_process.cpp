#include "child_process.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace velmora::detail {

namespace {

// Qt puts the failing call in front of the system's text ("execvp: No such file or directory",
// "Process failed to start: The system cannot find the file specified."); the user needs only
// the system's reason.
QString system_reason(const QString& qt_error) {
    const qsizetype separator = qt_error.lastIndexOf(QStringLiteral(": "));
    return separator < 0 ? qt_error : qt_error.mid(separator + 2);
}

#ifndef Q_OS_WIN
// Runs in the child between fork and exec, so only system calls. A child that cannot enter its
// folder must not run elsewhere: it ends as a program that could not start.
void become_tree_root(int folder, [[maybe_unused]] pid_t parent) {
    setpgid(0, 0);
#ifdef Q_OS_LINUX
    // A program that is killed cannot stop its children itself. One killed before this line has
    // handed the child to another parent already.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
#endif
    if (folder >= 0 && fchdir(folder) != 0)
        _exit(127);
}
#endif

} // namespace

bool ChildTree::start(QProcess& process, const QStringList& cmd, Wait wait, const std::optional<ChildFolder>& folder) {
    // ffmpeg reads keys from a terminal on its standard input: a "q" typed there would end an
    // export early and still report success, and a program started in the background would be
    // stopped by the terminal. Neither program needs input, so they get none.
    process.setStandardInputFile(QProcess::nullDevice());
    prepare(process, folder);
    process.start(cmd.value(0), cmd.mid(1));
    const bool started =
        wait == Wait::UntilRunning ? process.waitForStarted(-1) : process.state() != QProcess::NotRunning;
    if (started)
        adopt(process.processId());
    return started;
}

#ifdef Q_OS_WIN

ChildTree::ChildTree() : _job(CreateJobObjectW(nullptr, nullptr)) {
    if (!_job)
        return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

ChildTree::~ChildTree() {
    if (_job)
        CloseHandle(_job);
}

void ChildTree::prepare(QProcess& process, const std::optional<ChildFolder>& folder) {
    if (folder)
        process.setWorkingDirectory(folder->path);
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW; });
}

// QProcess::start has created the process by now, whether it waits or not. A process the child
// starts before this runs would escape the tree; ffmpeg and ffprobe start none, and a wrapper
// needs longer than this to start its program.
void ChildTree::adopt(qint64 pid) {
    if (!_job)
        return;
    if (HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid))) {
        AssignProcessToJobObject(_job, child);
        CloseHandle(child);
    }
}

void ChildTree::request_stop() {
    kill();
}

void ChildTree::kill() {
    if (_job)
        TerminateJobObject(_job, 1);
}

#else

ChildTree::ChildTree() = default;

ChildTree::~ChildTree() {
    kill();
}

void ChildTree::prepare(QProcess& process, const std::optional<ChildFolder>& folder) {
    const int descriptor = folder ? folder->descriptor : -1;
    const pid_t parent = getpid();
    process.setChildProcessModifier([descriptor, parent] { become_tree_root(descriptor, parent); });
}

// The child makes itself its group's leader before it runs the program. Where Qt starts it by a
// plain fork (a system without pidfds), start() returns before that and a stop could miss it: so
// this makes the group too, as shells do, and it exists once start() returns. Once the child runs
// the program this fails, the group being made already.
void ChildTree::adopt(qint64 pid) {
    setpgid(pid_t(pid), pid_t(pid));
    _group = pid;
}

void ChildTree::request_stop() {
    signal_tree(SIGTERM);
}

void ChildTree::kill() {
    signal_tree(SIGKILL);
}

// The group outlives its leader while any member runs, and its number is not given to another
// process meanwhile; once it is empty the signal reaches nobody.
void ChildTree::signal_tree(int signal_number) {
    if (_group > 0)
        ::kill(-pid_t(_group), signal_number);
}

#endif

BoundedOutput::BoundedOutput(qsizetype head_limit, qsizetype tail_limit)
    : _head_limit(head_limit), _tail_limit(tail_limit) {}

void BoundedOutput::append(QByteArrayView bytes) {
    const qsizetype to_head = std::min(bytes.size(), _head_limit - _head.size());
    if (to_head > 0) {
        _head.append(bytes.first(to_head));
        bytes = bytes.sliced(to_head);
    }
    if (bytes.isEmpty())
        return;
    _tail.append(bytes);
    // Trimmed in batches, so that many small reads do not move the tail every time.
    if (_tail.size() > 2 * _tail_limit) {
        const qsizetype excess = _tail.size() - _tail_limit;
        _dropped += excess;
        _tail.remove(0, excess);
    }
}

qint64 BoundedOutput::dropped() const {
    return _dropped + std::max<qsizetype>(_tail.size() - _tail_limit, 0);
}

QByteArray BoundedOutput::bytes() const {
    if (dropped() == 0)
        return _head + _tail;
    return _head + QByteArray("\n\xE2\x80\xA6\n") + _tail.last(_tail_limit);
}

QString start_failure_message(const QProcess& process) {
    return QStringLiteral("Cannot start %1: %2")
        .arg(QFileInfo(process.program()).fileName(), system_reason(process.errorString()));
}

bool exited_cleanly(const QProcess& process) {
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Both programs write UTF-8; bytes that are not become U+FFFD. Every CRLF and lone CR becomes LF.
QString decode_output(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // x265 prints this for each of its threads where the system will not pin threads to a
    // processor group (wine will not); it encodes the same, so it says nothing of the file.
    static const QRegularExpression unpinned_threads(
        QStringLiteral("^x265 \\[error\\]: unable to set thread affinity for NUMA node mask\n?"),
        QRegularExpression::MultilineOption);
    text.remove(unpinned_threads);
    return text;
}

QString failure_message(const QString& errors, const QString& fallback) {
    return errors.isEmpty() ? fallback : errors;
}

} // namespace velmora::detail
