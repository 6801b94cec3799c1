#include "kit/page_runner.h"

#include <utility>

#include "kit/gui_channel.h"

namespace qirvo {
namespace {

std::atomic<int> runningWorkers{0};

}  // namespace

int PageRunner::RunningWorkers() {
    return runningWorkers.load();
}

PageRunner::PageRunner(QObject* page)
    : QObject(page), channel_(std::make_shared<GuiChannel>(page)) {}

PageRunner::~PageRunner() {
    // A worker still running (the program is ending) no longer reaches the page.
    channel_->Detach();
    if (worker_.joinable()) worker_.detach();
}

bool PageRunner::Start(std::function<int()> work) {
    if (busy_) return false;
    busy_ = true;
    Q_EMIT busyChanged(true);
    ++runningWorkers;
    worker_ = std::thread([channel = channel_, self = this, work = std::move(work)]() mutable {
        const int result = work();
        work = nullptr;  // what the work holds (files, scopes) is released before the result
        --runningWorkers;
        // `self` is only used on the user-interface thread, and only while the channel is
        // attached, which the runner's destructor ends first.
        channel->Post([self, result]() { self->Ended(result); });
    });
    return true;
}

void PageRunner::Ended(int result) {
    // The worker has nothing left to do but return.
    if (worker_.joinable()) worker_.join();
    busy_ = false;
    Q_EMIT busyChanged(false);
    Q_EMIT finished(result);
}

ProgressCallback PageRunner::Progress(std::function<void(int percent)> show) {
    struct Latest {
        std::atomic<int> value{0};
        std::atomic<bool> queued{false};
    };
    auto latest = std::make_shared<Latest>();
    auto shared = std::make_shared<std::function<void(int)>>(std::move(show));
    return [channel = channel_, latest, shared](int percent) {
        latest->value = percent;
        if (latest->queued.exchange(true)) return;  // an update is on its way; it takes the latest
        channel->Post([latest, shared]() {
            latest->queued = false;
            (*shared)(latest->value.load());
        });
    };
}

}  // namespace qirvo
