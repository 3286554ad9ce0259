#pragma once

#include "result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace velmora {

// How a running tool's standard output reaches the request's handler.
enum class OutputSplit {
    // One call a line, without its line end; a line longer than ToolRunner::LINE_LIMIT is cut there.
    Lines,
    // The bytes as they arrive, for binary output such as pictures or raw samples.
    Chunks,
};

// One short run of a program whose output the program needs.
struct ToolRequest {
    // The program first; never passed through a shell.
    QStringList command;
    // Standard output as it arrives. Without a handler the runner keeps it, up to
    // ToolRunner::COLLECTED_OUTPUT_LIMIT, and hands it over when the program has ended.
    std::function<void(QByteArrayView)> on_output;
    OutputSplit split = OutputSplit::Lines;
    // A run that has not ended by then fails and its child tree is killed; zero sets no limit.
    std::chrono::milliseconds time_limit{0};
};

// How a program that ran to its end ended.
struct ToolExit {
    // It ended by itself with status 0; one that crashed or was killed did not.
    bool clean = false;
    // Standard output, when the request had no handler for it.
    QByteArray output;
    // Standard error as text, trimmed; of a flood, the first and the last 64 KiB.
    QString errors;
};

// Runs the programs the window waits for (ffprobe's report, and what previews and the timeline
// need), one request at a time: a QObject on the thread that uses it, driven by its child's
// signals, so that thread never blocks. A new request replaces the one under way (the latest
// wins): the replaced one's child tree is killed and it never reports. Every other request reports
// exactly once, never inside start(), on this runner's thread and only while its context object
// lives. Destroying the runner kills what it runs; it never calls back afterwards.
//
// A handler may start or cancel requests on this runner, but must not destroy it.
class ToolRunner : public QObject {
    Q_OBJECT
public:
    using Finished = std::function<void(const Result<ToolExit>& outcome)>;

    static constexpr qsizetype COLLECTED_OUTPUT_LIMIT = 16 * 1024 * 1024;
    static constexpr qsizetype LINE_LIMIT = 64 * 1024;

    explicit ToolRunner(QObject* parent = nullptr);
    ~ToolRunner() override;

    // Starts the request in place of the one under way. A request that could not be made (a
    // failure instead of a request) reports its failure as one whose program cannot start does.
    // The outcome is a failure when the program cannot start, exceeds its time limit, writes more
    // than COLLECTED_OUTPUT_LIMIT for the runner to keep, or a handler throws; otherwise the
    // ToolExit, whatever the program's exit status.
    void start(const Result<ToolRequest>& request, QObject* context, Finished on_finished);
    // Kills the child tree of the request under way, which then never reports.
    void cancel();
    // A request was started and has not reported.
    bool busy() const;

private:
    class Run;
    Run* _current = nullptr;
};

} // namespace velmora
