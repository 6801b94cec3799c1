// The page job: how every page runs its long work on a worker thread.
//
// A page makes one PageRunner and hands it jobs with Start(PageJob<Result>). Start() is called
// on the user-interface thread: the page is marked busy there, before the thread starts (so a
// close request or a second click can never slip in between), then the job's work runs on the
// worker with a JobContext:
//   - a Prompter whose boxes, questions and choosers the page's own prompter shows on the
//     user-interface thread while the worker waits (answered No / cancelled once the page has
//     gone),
//   - the program's messages (the language table read once),
//   - a progress callback, coalesced: the job's progress handler gets the latest value on the
//     user-interface thread, at most one update queued at a time,
//   - the page's channel, for the worker's other calls: Post() for calls it does not wait for,
//     Send() for calls that must complete before it goes on (list updates).
// When the work returns, its typed result goes back to the user-interface thread: the thread is
// joined, the page is marked idle, and the job's done handler gets the result. An exception
// from the work never ends the thread silently: its message is shown in an error box and done
// gets the job's ifThrown value.
//
// When the page goes first (the program is ending), the channel is detached and the thread
// detached: the worker then reaches nothing of the page and never blocks on it. A job marked
// finishBeforeExit (one that writes a file the user asked for) is waited for by the page's
// destructor instead, so its output is complete or removed before the program tears down what
// the worker uses.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <thread>

#include "common/progress.h"
#include "config/messages.h"

namespace qirvo {

class GuiChannel;
class Prompter;

// What a job's work gets on the worker thread.
struct JobContext {
    Prompter& prompter;
    const Messages& messages;
    const ProgressCallback& progress;
    GuiChannel& channel;
};

template <class Result>
struct PageJob {
    std::function<Result(JobContext& job)> work;  // on the worker thread
    std::function<void(Result result)> done;      // on the user-interface thread
    Result ifThrown{};                            // what done gets when work threw
    std::function<void(int percent)> progress;    // on the user-interface thread; optional
    bool finishBeforeExit = false;
};

class PageRunner : public QObject {
    Q_OBJECT
public:
    // `page` receives the calls of the channel and owns this runner. `prompter` shows the job's
    // boxes on the user-interface thread; it and `messages`'s table must outlive the page (the
    // program's services do).
    PageRunner(QObject* page, Prompter& prompter, Messages messages);
    ~PageRunner() override;
    PageRunner(const PageRunner&) = delete;
    PageRunner& operator=(const PageRunner&) = delete;

    // True from Start() until the job's done handler has run.
    bool Busy() const { return busy_; }

    // Workers of every runner in the process whose work has not returned yet. A worker whose
    // page has gone still uses the services the program handed to the pages; the program looks
    // here before it tears them down at exit.
    static int RunningWorkers();

    // Refused (false, nothing started) while busy. busyChanged(true) is emitted before the
    // thread starts.
    template <class Result>
    bool Start(PageJob<Result> job) {
        auto result = std::make_shared<Result>(std::move(job.ifThrown));
        return StartWork(
            [work = std::move(job.work), result](JobContext& context) { *result = work(context); },
            [done = std::move(job.done), result]() {
                if (done) done(std::move(*result));
            },
            std::move(job.progress), job.finishBeforeExit);
    }

    // The text of the error box shown when a job's work threw.
    static std::string FailureText(const Messages& messages, const char* what);
    // Its optional language-file key and built-in text.
    static constexpr const char* kFailureKey = "PAGE_JOB_FAILED";
    static constexpr const char* kFailureText =
        "The operation stopped because of an unexpected error:";

Q_SIGNALS:
    void busyChanged(bool busy);

private:
    struct Latch;
    bool StartWork(std::function<void(JobContext&)> work, std::function<void()> done,
                   std::function<void(int)> progress, bool finishBeforeExit);
    ProgressCallback Coalesced(std::function<void(int percent)> show);
    void Ended(const std::function<void()>& done);

    std::shared_ptr<GuiChannel> channel_;
    Prompter& prompter_;
    Messages messages_;
    std::thread worker_;
    std::shared_ptr<Latch> returned_;  // set while a finishBeforeExit job runs
    bool busy_ = false;
};

}  // namespace qirvo
