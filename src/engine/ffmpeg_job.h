#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace velmora {

// Runs one ffmpeg command line on a background thread and reports (success, message) exactly
// once, on that thread. Destroying the job never waits for or stops the child: the export runs
// to its end and the report still arrives. When the program ends it lets a callback in progress
// finish, so the callback must not wait for the UI thread; the child and everything it started
// end with the program.
class FFmpegJob {
public:
    using Callback = std::function<void(bool success, QString message)>;

    FFmpegJob(QStringList cmd, Callback on_done);
    ~FFmpegJob();
    FFmpegJob(const FFmpegJob&) = delete;
    FFmpegJob& operator=(const FFmpegJob&) = delete;

    const QStringList& cmd() const;
    void start();
    // Returns at once; the worker stops the child and everything it started (killing them when
    // they do not end by themselves soon) and the job reports (false, "Cancelled").
    void cancel();
    bool cancelled() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace velmora
