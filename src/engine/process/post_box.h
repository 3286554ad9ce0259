#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace velmora {

// Lets worker threads post calls to an object on its own thread for as long as it exists. The
// object closes the box in its destructor; a worker that posts holds the lock, so the object
// cannot be destroyed half-way through a post. The calls travel through the box's own queue, in
// the order they were posted, so that what a worker hands over reaches the object's thread under
// the box's lock; through Qt's event queue goes only a wake-up that carries nothing, which Qt
// drops with its receiver, a child of the object.
class PostBox {
public:
    // Made on the object's own thread.
    static std::shared_ptr<PostBox> open(QObject* target);

    void close();

    template <typename Call> void post(Call&& call) {
        const std::lock_guard lock(_mutex);
        if (!_waker)
            return;
        _calls.emplace_back(std::forward<Call>(call));
        wake();
    }

    // On the object's thread, once for every call posted.
    void run_next();

private:
    PostBox() = default;
    void wake();

    std::mutex _mutex;
    QObject* _waker = nullptr;
    std::deque<std::function<void()>> _calls;
};

namespace detail {

// The box's receiver of wake-ups on the object's thread.
class PostBoxWaker : public QObject {
    Q_OBJECT
public:
    PostBoxWaker(QObject* target, std::weak_ptr<PostBox> box) : QObject(target), _box(std::move(box)) {}

    Q_INVOKABLE void run_next() {
        if (const std::shared_ptr<PostBox> box = _box.lock())
            box->run_next();
    }

private:
    std::weak_ptr<PostBox> _box;
};

} // namespace detail

} // namespace velmora
