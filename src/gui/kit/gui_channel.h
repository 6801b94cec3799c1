// Calls from a worker thread into a window that lives on the user-interface thread.
// Post() queues a call; Send() queues it and waits until it has run (a direct call when the
// caller already is on the window's thread). Detach(), from the window's destructor, drops every
// later call and releases a Send() still waiting, so a worker that outlives its window neither
// touches it nor blocks on it.
//
// The calls travel through a mailbox of our own, guarded by a std::mutex; Qt only delivers a
// wake-up to a small receiver object on the window's thread. So every hand-over between the
// threads is one that ThreadSanitizer can follow (Qt's own queued functors are synchronised
// inside Qt, which it cannot see).
#pragma once

#include <functional>
#include <memory>

class QObject;

namespace qirvo {

class GuiChannel {
public:
    // On the target's thread: the receiver becomes a child of the target.
    explicit GuiChannel(QObject* target);
    ~GuiChannel();
    GuiChannel(const GuiChannel&) = delete;
    GuiChannel& operator=(const GuiChannel&) = delete;

    // On the target's thread only.
    void Detach();

    void Post(std::function<void()> call);
    void Send(std::function<void()> call);

    struct Mailbox;

private:
    std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace qirvo
