#pragma once

// What keeps a bench program that drives the window from waiting for ever: an unexpected message
// box, a file the window refuses, or a step that never ends each stop the program with a message.
#include "tool_runner.h"
#include "window_steps.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTextStream>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace watchdog {

[[noreturn]] inline void give_up(const QString& why) {
    QTextStream(stderr) << QCoreApplication::applicationName() << ": " << why << '\n';
    // Nothing of the window is torn down: its thread may be anywhere.
    std::_Exit(1);
}

// Ends the program, naming the step it was in, once it has run for longer than the limit. The
// time is kept on a thread of its own, so that the limit holds while the window's thread is
// blocked or waits in a box's event loop.
class Deadline {
public:
    explicit Deadline(std::chrono::minutes limit)
        : _watch([this, limit] {
              std::unique_lock lock(_mutex);
              if (!_ended.wait_for(lock, limit, [this] { return _finished; }))
                  give_up(QStringLiteral("gave up after %1 minutes waiting for %2")
                              .arg(limit.count())
                              .arg(QString::fromUtf8(_step.load())));
          }) {}

    ~Deadline() {
        {
            std::lock_guard lock(_mutex);
            _finished = true;
        }
        _ended.notify_one();
        _watch.join();
    }

    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // What the program waits for from now on, for the message: "the file to be read".
    void step(const char* waiting_for) { _step = waiting_for; }

private:
    std::atomic<const char*> _step{"the window to start"};
    std::mutex _mutex;
    std::condition_variable _ended;
    bool _finished = false;
    std::thread _watch;
};

// Hands each message box, as it is shown, to `expected`, which answers the boxes it expects and
// returns false for any other; such a box ends the program with its text, since the box's own
// event loop would wait for an answer that never comes. Without `expected` every box does.
class BoxGuard : public QObject {
public:
    explicit BoxGuard(std::function<bool(QMessageBox&)> expected = {}) : _expected(std::move(expected)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show)
            return false;
        if (auto* box = qobject_cast<QMessageBox*>(watched); box && !(_expected && _expected(*box)))
            give_up(QStringLiteral("the window showed \"%1\": %2").arg(box->windowTitle(), box->text()));
        return false;
    }

private:
    std::function<bool(QMessageBox&)> _expected;
};

// Drops the file on the window, which must start reading it; a drop it refuses says why in the
// status line, and nothing would be read.
inline void drop_to_read(QWidget& window, const QString& path) {
    window_steps::drop_file(window, path);
    if (!window_steps::child<velmora::ToolRunner>(window, "probe_runner")->busy())
        give_up(QStringLiteral("the window did not read %1: %2")
                    .arg(path, window_steps::child<QLabel>(window, "status_label")->text()));
}

} // namespace watchdog
