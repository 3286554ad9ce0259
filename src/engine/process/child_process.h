#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

class QProcess;

// What running ffprobe and ffmpeg have in common: how a child is started and stopped, how its
// output is kept and how its failures are worded.
namespace velmora::detail {

// A folder a child runs in, as this program holds it open. POSIX: its descriptor, which the child
// enters before it starts, so that a rename of the folder or a link put in its place cannot send
// it elsewhere. Windows: its path, which cannot be renamed or removed while it is held open.
struct ChildFolder {
#ifdef Q_OS_WIN
    QString path;
#else
    int descriptor = -1;
#endif
};

// A child and every process it starts, so that stopping it also stops the real ffmpeg behind a
// wrapper script. POSIX: the child leads a process group of its own, and on Linux it is killed
// when the thread that started it dies with this program. Windows: a job object, which ends every
// process in it when it is closed, also when this program dies.
class ChildTree {
public:
    ChildTree();
    // Ends whatever of the tree still runs.
    ~ChildTree();
    ChildTree(const ChildTree&) = delete;
    ChildTree& operator=(const ChildTree&) = delete;

    // Whether start() waits for the child to run.
    enum class Wait {
        // Until it runs or has failed to start: for a thread that waits for the child anyway.
        UntilRunning,
        // Not at all, for the interface thread: a failure to start arrives later, as QProcess's
        // errorOccurred(FailedToStart). The tree can be stopped at once all the same.
        No,
    };

    // Starts cmd (program first) with no standard input and no console window, in folder when
    // given. False when it has failed to start (with Wait::No, only when that is already known).
    // One start per tree.
    bool start(QProcess& process, const QStringList& cmd, Wait wait,
               const std::optional<ChildFolder>& folder = std::nullopt);
    // Asks every process of the tree to end. Windows has no such request for a console program
    // without a window, so there it ends them at once.
    void request_stop();
    // Ends every process of the tree at once.
    void kill();

private:
    // What is set before the start: the folder, and what makes the child the tree's root.
    static void prepare(QProcess& process, const std::optional<ChildFolder>& folder);
    // Takes the started child with pid into the tree.
    void adopt(qint64 pid);

#ifdef Q_OS_WIN
    void* _job = nullptr;
#else
    void signal_tree(int signal_number);

    qint64 _group = 0;
#endif
};

// Keeps the first and the last part of a child's output, so that a flood of hundreds of MB costs
// a bounded amount of memory and still shows how it began and how it ended.
class BoundedOutput {
public:
    static constexpr qsizetype DEFAULT_PART = 64 * 1024;

    explicit BoundedOutput(qsizetype head_limit = DEFAULT_PART, qsizetype tail_limit = DEFAULT_PART);

    void append(QByteArrayView bytes);
    // The head, and when bytes were left out, a line with "…" followed by the tail.
    QByteArray bytes() const;
    // How many bytes were left out.
    qint64 dropped() const;

private:
    qsizetype _head_limit;
    qsizetype _tail_limit;
    QByteArray _head;
    QByteArray _tail;
    qint64 _dropped = 0;
};

// For a child that did not start: "Cannot start ffmpeg: No such file or directory".
QString start_failure_message(const QProcess& process);

// Only a child that ended by itself with status 0 has succeeded; one killed by a signal has not.
bool exited_cleanly(const QProcess& process);

// A child's output as text: UTF-8 with invalid bytes replaced, every CRLF and lone CR a line feed,
// without the lines that speak of the system rather than the file.
QString decode_output(const QByteArray& bytes);

// A failed child's error output, or the fallback when it wrote nothing.
QString failure_message(const QString& errors, const QString& fallback);

} // namespace velmora::detail
