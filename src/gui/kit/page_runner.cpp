#include "kit/page_runner.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "config/message_ids.h"
#include "kit/channel_prompter.h"
#include "kit/gui_channel.h"

namespace qirvo {
namespace {

std::atomic<int> runningWorkers{0};

}  // namespace

// Set when a job's work has returned; the page's destructor waits on it.
struct PageRunner::Latch {
    void Set() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            set = true;
        }
        changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this]() { return set; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
};

int PageRunner::RunningWorkers() {
    return runningWorkers.load();
}

PageRunner::PageRunner(QObject* page, Prompter& prompter, Messages messages)
    : QObject(page),
      channel_(std::make_shared<GuiChannel>(page)),
      prompter_(prompter),
      messages_(std::move(messages)) {}

PageRunner::~PageRunner() {
    // A worker still running (the program is ending) no longer reaches the page: its boxes are
    // answered No at once, so waiting for a job that must finish cannot deadlock.
    channel_->Detach();
    if (busy_ && returned_) returned_->Wait();
    if (worker_.joinable()) worker_.detach();
}

std::string PageRunner::FailureText(const Messages& messages, const char* what) {
    return messages.Optional(kFailureKey, kFailureText) + "\n" + what;
}

bool PageRunner::StartWork(std::function<void(JobContext&)> work, std::function<void()> done,
                           std::function<void(int)> progress, bool finishBeforeExit) {
    if (busy_) return false;
    busy_ = true;
    Q_EMIT busyChanged(true);
    ++runningWorkers;
    returned_ = finishBeforeExit ? std::make_shared<Latch>() : nullptr;
    ProgressCallback coalesced = progress ? Coalesced(std::move(progress)) : [](int) {};
    worker_ = std::thread([channel = channel_, self = this, &target = prompter_,
                           messages = messages_, work = std::move(work), done = std::move(done),
                           coalesced = std::move(coalesced), returned = returned_]() mutable {
        {
            ChannelPrompter prompter(channel, target);
            JobContext context{prompter, messages, coalesced, *channel};
            try {
                work(context);
            } catch (const std::bad_alloc&) {
                prompter.ShowMessage(messages.Text(msg::kNoMemory), std::string(),
                                     MessageIcon::Error);
            } catch (const std::exception& e) {
                prompter.ShowMessage(FailureText(messages, e.what()), std::string(),
                                     MessageIcon::Error);
            } catch (...) {
                prompter.ShowMessage(FailureText(messages, "(unknown)"), std::string(),
                                     MessageIcon::Error);
            }
            work = nullptr;  // what the work holds (files, scopes) is released before the result
        }
        --runningWorkers;
        if (returned) returned->Set();
        // `self` is only used on the user-interface thread, and only while the channel is
        // attached, which the runner's destructor ends first.
        channel->Post([self, done = std::move(done)]() { self->Ended(done); });
    });
    return true;
}

void PageRunner::Ended(const std::function<void()>& done) {
    // The worker has nothing left to do but return.
    if (worker_.joinable()) worker_.join();
    returned_.reset();
    busy_ = false;
    Q_EMIT busyChanged(false);
    done();
}

ProgressCallback PageRunner::Coalesced(std::function<void(int percent)> show) {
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
