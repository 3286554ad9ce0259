/*
 * Writes text to the standard streams, draws an export's progress and turns an interrupt into a Qt
 * signal, with one half for Windows and one for other systems. ProgressLine picks a bar or plain
 * lines by is_terminal() and prints through write_text(). An interrupt arrives outside Qt's event
 * loop, so the handler only passes word on, by a queued call or a byte in a pipe. The watch's flag
 * therefore changes only once its thread runs an event loop.
 */
#include "cli_console.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#include <io.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velmora::cli {

namespace {

constexpr int BAR_WIDTH = 30;

FILE* file_of(Stream stream) {
    return stream == Stream::Out ? stdout : stderr;
}

} // namespace

#ifdef Q_OS_WIN

bool is_terminal(Stream stream) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), &mode) != 0;
}

void write_text(Stream stream, const QString& text) {
    const HANDLE handle = GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode() fails for a pipe or a file, which then gets UTF-8 below.
    if (GetConsoleMode(handle, &mode)) {
        DWORD written = 0;
        WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.utf16()), DWORD(text.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), file_of(stream));
    std::fflush(file_of(stream));
}

#else

bool is_terminal(Stream stream) {
    return ::isatty(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

void write_text(Stream stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), file_of(stream));
    // Flushed at once: the bar ends without a newline, and a buffered stream could hold it back.
    std::fflush(file_of(stream));
}

#endif

ProgressLine::ProgressLine(QString name) : _name(std::move(name)), _terminal(is_terminal(Stream::Error)) {}

void ProgressLine::show(const ExportProgress& progress) {
    const std::optional<double> left = _time_left.update(progress);
    if (!_terminal) {
        // Cut to a whole tenth: after 0.31 gives 3, a report of 0.37 prints nothing. Starting from
        // -1, a first report of 0.0 still prints.
        const int tenth = int(progress.fraction * 10);
        if (tenth == _last_tenth)
            return;
        _last_tenth = tenth;
        write_text(Stream::Error, QStringLiteral("%1: %2\n").arg(_name, percent_text(progress.fraction)));
        return;
    }
    // A fraction from 0 to 1 keeps both counts from turning negative: 0.5 fills 15 places and
    // leaves 15.
    const int filled = int(progress.fraction * BAR_WIDTH);
    const QString bar = QString(filled, u'#') + QString(BAR_WIDTH - filled, u'-');
    // Written over the line before; the blanks at its end cover a longer one.
    write_text(Stream::Error,
               QStringLiteral("\r%1 [%2] %3    ").arg(_name, bar, progress_text(progress.fraction, left)));
    _drawn = true;
}

void ProgressLine::finish() {
    if (_drawn)
        write_text(Stream::Error, QStringLiteral("\n"));
    _drawn = false;
}

#ifdef Q_OS_WIN

namespace {

InterruptWatch* g_watch = nullptr;
int g_interrupts = 0;

// Runs on a thread of the system's own: the watch learns of it through its event queue.
BOOL WINAPI on_console_control(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    if (++g_interrupts > 1)
        return FALSE;
    // Queued, so the signal is emitted on the watch's thread and not on this one.
    QMetaObject::invokeMethod(g_watch, "interrupt", Qt::QueuedConnection);
    return TRUE;
}

} // namespace

InterruptWatch::InterruptWatch(QObject* parent) : QObject(parent) {
    g_watch = this;
    connect(this, &InterruptWatch::interrupt, this, &InterruptWatch::_on_interrupt);
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

InterruptWatch::~InterruptWatch() {
    // Unhooked before the pointer is cleared, or a Ctrl+C in between would reach a null watch.
    SetConsoleCtrlHandler(on_console_control, FALSE);
    g_watch = nullptr;
}

#else

namespace {

int g_signal_pipe[2] = {-1, -1};

// Only what is safe in a signal handler: a byte into a pipe, and the default action back for the
// next signal, which then ends the program.
void on_signal(int signal_number) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signal_pipe[1], &byte, 1);
    std::signal(signal_number, SIG_DFL);
}

} // namespace

InterruptWatch::InterruptWatch(QObject* parent) : QObject(parent) {
    // Without a pipe no handler is installed, and Ctrl+C keeps the action it had.
    if (::pipe(g_signal_pipe) != 0)
        return;
    ::fcntl(g_signal_pipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(g_signal_pipe[1], F_SETFD, FD_CLOEXEC);
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, this); // owned by the watch
    // Connected ahead of interrupt(), so the byte is read and the notifier off before that signal
    // goes out.
    connect(notifier, &QSocketNotifier::activated, this, [notifier] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(g_signal_pipe[0], &byte, 1);
        notifier->setEnabled(false);
    });
    connect(notifier, &QSocketNotifier::activated, this, &InterruptWatch::interrupt);
    connect(this, &InterruptWatch::interrupt, this, &InterruptWatch::_on_interrupt);
    // Last, when the pipe and its reader are ready for the byte on_signal() writes.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
}

InterruptWatch::~InterruptWatch() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

#endif

// Connected in the constructor, ahead of outside slots, so interrupted() is already true when
// those run.
void InterruptWatch::_on_interrupt() {
    _interrupted = true;
}

} // namespace velmora::cli
