#include "gui_kit/gui_channel.h"

#include <QMetaObject>
#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <memory>

namespace qirvo {
namespace {

// Runs `done` when the last copy of the queued call goes away: after the call ran, or when Qt
// discards the call because its target was destroyed first.
class DoneSignal {
public:
    explicit DoneSignal(std::function<void()> done) : done_(std::move(done)) {}
    ~DoneSignal() {
        if (done_) done_();
    }
    DoneSignal(const DoneSignal&) = delete;
    DoneSignal& operator=(const DoneSignal&) = delete;

private:
    std::function<void()> done_;
};

}  // namespace

void GuiChannel::Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = nullptr;
}

bool GuiChannel::Queue(std::function<void()> call, std::function<void()> done) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (target_ == nullptr) return false;
    auto signal = std::make_shared<DoneSignal>(std::move(done));
    QMetaObject::invokeMethod(
        target_, [call = std::move(call), signal]() { call(); }, Qt::QueuedConnection);
    return true;
}

void GuiChannel::Post(std::function<void()> call) { Queue(std::move(call), {}); }

void GuiChannel::Send(std::function<void()> call) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (target_ == nullptr) return;
        if (QThread::currentThread() == target_->thread()) {
            lock.unlock();
            call();
            return;
        }
    }
    auto finished = std::make_shared<QSemaphore>(0);
    if (!Queue(std::move(call), [finished]() { finished->release(); })) return;
    finished->acquire();
}

}  // namespace qirvo
