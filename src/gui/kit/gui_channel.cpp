#include "kit/gui_channel.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace qirvo {

// The calls on their way, in order, each with its ticket; `done` is the last ticket that has run
// or was dropped. Closed once the target has gone (or detached): calls are dropped from then on.
struct GuiChannel::Mailbox {
    std::mutex mutex;
    std::condition_variable progressed;
    std::deque<std::pair<uint64_t, std::function<void()>>> calls;
    uint64_t queued = 0;
    uint64_t done = 0;
    bool closed = false;
    QObject* receiver = nullptr;  // valid while not closed
    QThread* thread = nullptr;    // the target's thread

    // On the target's thread: runs what is queued, one call after the other.
    void RunQueued() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!calls.empty()) {
            auto [ticket, call] = std::move(calls.front());
            calls.pop_front();
            lock.unlock();
            call();
            call = nullptr;  // what it holds goes here, before its sender goes on
            lock.lock();
            done = ticket;
            progressed.notify_all();
        }
    }

    void Close() {
        std::deque<std::pair<uint64_t, std::function<void()>>> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
            receiver = nullptr;
            dropped.swap(calls);
            done = queued;
        }
        progressed.notify_all();
    }

    // Queues a call and wakes the receiver; the call's ticket, 0 when closed.
    uint64_t Queue(std::function<void()> call) {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed) return 0;
        calls.emplace_back(++queued, std::move(call));
        QMetaObject::invokeMethod(receiver, "runQueued", Qt::QueuedConnection);
        return queued;
    }
};

// Lives on the target's thread as its child; closes the mailbox when the target goes.
class GuiChannelReceiver : public QObject {
    Q_OBJECT
public:
    GuiChannelReceiver(std::shared_ptr<GuiChannel::Mailbox> mailbox, QObject* target)
        : QObject(target), mailbox_(std::move(mailbox)) {}
    ~GuiChannelReceiver() override { mailbox_->Close(); }

    Q_INVOKABLE void runQueued() { mailbox_->RunQueued(); }

private:
    std::shared_ptr<GuiChannel::Mailbox> mailbox_;
};

GuiChannel::GuiChannel(QObject* target) : mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->receiver = new GuiChannelReceiver(mailbox_, target);
    mailbox_->thread = target->thread();
}

GuiChannel::~GuiChannel() = default;

void GuiChannel::Detach() {
    mailbox_->Close();
}

void GuiChannel::Post(std::function<void()> call) {
    mailbox_->Queue(std::move(call));
}

void GuiChannel::Send(std::function<void()> call) {
    if (QThread::currentThread() == mailbox_->thread) {
        {
            std::lock_guard<std::mutex> lock(mailbox_->mutex);
            if (mailbox_->closed) return;
        }
        call();
        return;
    }
    const uint64_t ticket = mailbox_->Queue(std::move(call));
    if (ticket == 0) return;
    std::unique_lock<std::mutex> lock(mailbox_->mutex);
    mailbox_->progressed.wait(lock, [&] { return mailbox_->done >= ticket; });
}

}  // namespace qirvo

#include "gui_channel.moc"
