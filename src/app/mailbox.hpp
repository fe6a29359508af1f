#pragma once

#include <QObject>
#include <functional>

namespace app {

// Hands work from a worker thread to the thread a mailbox lives on. What is
// posted travels inside an event, which belongs to the receiving thread
// from then on: the worker keeps no part of it. (A queued functor slot is
// shared by both threads and freed by whichever lets go last, through a
// reference count inside Qt, which ThreadSanitizer cannot see.) Work still
// posted when the mailbox is destroyed is dropped, never run.
class Mailbox : public QObject {
public:
    using QObject::QObject;

    // From any thread: `work` runs on the mailbox's thread, in posting order.
    void Post(std::function<void()> work);

protected:
    void customEvent(QEvent* event) override;
};

}  // namespace app
