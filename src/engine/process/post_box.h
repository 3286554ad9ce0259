#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <mutex>
#include <utility>

namespace velmora {

// Lets worker threads post calls to an object on its own thread for as long as it exists. The object closes the
// box in its destructor; a worker that posts holds the lock, so the object cannot be destroyed
// half-way through a post, and events already posted are dropped by Qt with their receiver.
class PostBox {
public:
    explicit PostBox(QObject* target) : _target(target) {}

    static std::shared_ptr<PostBox> open(QObject* target) { return std::make_shared<PostBox>(target); }

    void close() {
        const std::lock_guard lock(_mutex);
        _target = nullptr;
    }

    template <typename Call> void post(Call&& call) {
        const std::lock_guard lock(_mutex);
        if (_target)
            QMetaObject::invokeMethod(_target, std::forward<Call>(call), Qt::QueuedConnection);
    }

private:
    std::mutex _mutex;
    QObject* _target;
};

} // namespace velmora
