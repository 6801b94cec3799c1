// Calls from a worker thread into a window that lives on the user-interface thread.
// Post() queues a call; Send() queues it and waits until it has run (a direct call when the
// caller already is on the window's thread). Detach(), from the window's destructor, drops every
// later call and releases a Send() still waiting, so a worker that outlives its window neither
// touches it nor blocks on it.
#pragma once

#include <functional>
#include <mutex>

class QObject;

namespace qirvo {

class GuiChannel {
public:
    explicit GuiChannel(QObject* target) : target_(target) {}
    GuiChannel(const GuiChannel&) = delete;
    GuiChannel& operator=(const GuiChannel&) = delete;

    // On the target's thread only.
    void Detach();

    void Post(std::function<void()> call);
    void Send(std::function<void()> call);

private:
    // Queues the call under the lock; `done` (may be empty) is signalled when the queued call
    // has run or was dropped. False when detached.
    bool Queue(std::function<void()> call, std::function<void()> done);

    std::mutex mutex_;
    QObject* target_;
};

}  // namespace qirvo
