// Runs a page's long work on a worker thread.
//
// Start() is called on the user-interface thread: the page is marked busy there, before the
// thread starts (so a close request or a second click can never slip in between), then the work
// runs on the worker. When it returns, the result goes back to the user-interface thread: the
// thread is joined, the page is marked idle, and finished(result) is emitted. The worker reaches
// the page only through Channel(): Post() for calls it does not wait for, Send() for calls that
// must complete before it goes on (message boxes, list updates). When the page goes first (the
// program is ending), the channel is detached and the thread detached: the worker then reaches
// nothing of the page and never blocks on it.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "common/progress.h"

namespace qirvo {

class GuiChannel;

class PageRunner : public QObject {
    Q_OBJECT
public:
    // `page` receives the calls of the channel and owns this runner.
    explicit PageRunner(QObject* page);
    ~PageRunner() override;
    PageRunner(const PageRunner&) = delete;
    PageRunner& operator=(const PageRunner&) = delete;

    // True from Start() until finished() has been emitted.
    bool Busy() const { return busy_; }

    // Workers of every runner in the process whose work has not returned yet. A worker whose
    // page has gone still uses the services the program handed to the pages; the program looks
    // here before it tears them down at exit.
    static int RunningWorkers();

    // Refused (false, nothing started) while busy. `work` runs on the worker thread and returns
    // the result that finished() carries. busyChanged(true) is emitted before the thread starts.
    bool Start(std::function<int()> work);

    // The page's end of the worker's calls; valid for the runner's lifetime, safe to copy into
    // the work (the shared pointer keeps it alive after the page has gone).
    const std::shared_ptr<GuiChannel>& Channel() const { return channel_; }

    // A progress callback for the core operation: the worker's reports are coalesced (at most one
    // queued update at a time, always the latest value) and `show` gets them on the
    // user-interface thread. Reports after the page has gone are dropped.
    ProgressCallback Progress(std::function<void(int percent)> show);

Q_SIGNALS:
    void busyChanged(bool busy);
    void finished(int result);

private:
    void Ended(int result);

    std::shared_ptr<GuiChannel> channel_;
    std::thread worker_;
    bool busy_ = false;
};

}  // namespace qirvo
