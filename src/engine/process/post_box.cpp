/*
 * Carries calls from worker threads to the target's thread: post() queues a call and a wake-up,
 * and a wake-up runs at most one call.
 */
#include "post_box.h"

#include <QMetaObject>

namespace velmora {

std::shared_ptr<PostBox> PostBox::open(QObject* target) {
    std::shared_ptr<PostBox> box(new PostBox);
    box->_waker = new detail::PostBoxWaker(target, box); // owned by the target
    return box;
}

void PostBox::close() {
    const std::lock_guard lock(_mutex);
    _waker = nullptr;
}

void PostBox::wake() {
    QMetaObject::invokeMethod(_waker, "run_next", Qt::QueuedConnection);
}

void PostBox::run_next() {
    std::function<void()> call;
    {
        const std::lock_guard lock(_mutex);
        if (!_waker || _calls.empty())
            return;
        call = std::move(_calls.front());
        _calls.pop_front();
    }
    // Runs with the lock released, so the call may itself post to the box or close it.
    call();
}

} // namespace velmora
