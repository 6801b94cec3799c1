// The page job: busy before the worker starts, the typed result back on the user-interface
// thread, one job at a time, coalesced progress, boxes shown by the page's prompter, an
// exception shown instead of a dead thread, and a page that goes away while its worker runs.
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>

#include "kit/gui_channel.h"
#include "kit/page_runner.h"
#include "support/test_support.h"

namespace qirvo::test {

namespace {

// Notes the thread of every box it shows.
class ThreadNotingPrompter : public ScriptedPrompter {
public:
    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override {
        threads.push_back(QThread::currentThread());
        ScriptedPrompter::ShowMessage(text, caption, icon);
    }
    std::vector<QThread*> threads;
};

template <class Result>
PageJob<Result> Job(std::function<Result(JobContext&)> work, std::function<void(Result)> done,
                    Result ifThrown = {}) {
    PageJob<Result> job;
    job.work = std::move(work);
    job.done = std::move(done);
    job.ifThrown = std::move(ifThrown);
    return job;
}

}  // namespace

class PageRunnerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void marksBusyBeforeTheWorkRunsAndHandsTheTypedResultBack() {
        QWidget page;
        ScriptedPrompter prompter;
        auto* runner = new PageRunner(&page, prompter, Messages());
        QSignalSpy busy(runner, &PageRunner::busyChanged);
        std::binary_semaphore release(0);
        std::atomic<bool> started{false};
        QThread* ranOn = nullptr;
        std::vector<std::string> results;
        std::vector<QThread*> doneOn;
        auto done = [&](std::string result) {
            doneOn.push_back(QThread::currentThread());
            // Idle again before the handler runs: it may start the next job.
            QVERIFY(!runner->Busy());
            results.push_back(std::move(result));
        };
        QVERIFY(runner->Start(Job<std::string>(
            [&](JobContext&) {
                started = true;
                ranOn = QThread::currentThread();
                release.acquire();
                return std::string("first");
            },
            done)));
        // Busy on this thread already, whatever the worker has done so far.
        QVERIFY(runner->Busy());
        QCOMPARE(busy.size(), 1);
        QCOMPARE(busy.at(0).at(0).toBool(), true);
        // A second job is refused while the first runs.
        QVERIFY(
            !runner->Start(Job<std::string>([](JobContext&) { return std::string("x"); }, done)));
        QTRY_VERIFY(started.load());
        release.release();
        QTRY_COMPARE(results.size(), size_t{1});
        QCOMPARE(results.front(), std::string("first"));
        QVERIFY(ranOn != QThread::currentThread());
        QCOMPARE(doneOn.front(), QThread::currentThread());
        QCOMPARE(busy.size(), 2);
        QCOMPARE(busy.at(1).at(0).toBool(), false);
        // Idle again: the next job starts.
        QVERIFY(runner->Start(
            Job<std::string>([](JobContext&) { return std::string("second"); }, done)));
        QTRY_COMPARE(results.size(), size_t{2});
        QCOMPARE(results.back(), std::string("second"));
    }

    void workReleasesWhatItHoldsBeforeTheResultArrives() {
        QWidget page;
        ScriptedPrompter prompter;
        auto* runner = new PageRunner(&page, prompter, Messages());
        auto held = std::make_shared<int>(1);
        std::weak_ptr<int> watch = held;
        std::optional<bool> releasedAtDone;
        QVERIFY(runner->Start(Job<int>([held = std::move(held)](JobContext&) { return *held; },
                                       [&](int) { releasedAtDone = watch.expired(); })));
        QTRY_VERIFY(releasedAtDone.has_value());
        QVERIFY(*releasedAtDone);
    }

    void progressReachesThePageCoalescedAndInOrder() {
        QWidget page;
        ScriptedPrompter prompter;
        auto* runner = new PageRunner(&page, prompter, Messages());
        std::vector<int> shown;
        bool ended = false;
        PageJob<int> job = Job<int>(
            [](JobContext& ctx) {
                for (int i = 0; i <= 100; ++i) ctx.progress(i);
                return 0;
            },
            [&](int) { ended = true; });
        job.progress = [&](int percent) {
            QVERIFY(QThread::currentThread() == page.thread());
            shown.push_back(percent);
        };
        QVERIFY(runner->Start(std::move(job)));
        QTRY_VERIFY(ended);
        QTRY_VERIFY(!shown.empty() && shown.back() == 100);
        QVERIFY(shown.size() <= 101u);
        QVERIFY(std::is_sorted(shown.begin(), shown.end()));
    }

    // The job's boxes appear on the page's thread, through the page's prompter, while the
    // worker waits for the answers; the job reads the messages it was given.
    void theJobsBoxesAreShownByThePagesPrompter() {
        QWidget page;
        ThreadNotingPrompter prompter;
        prompter.answers = {false};
        prompter.folders = {std::filesystem::path("/data")};
        auto* runner = new PageRunner(&page, prompter, Messages());
        std::optional<int> result;
        QVERIFY(runner->Start(Job<int>(
            [](JobContext& ctx) {
                ctx.prompter.Show("first");
                const bool yes = ctx.prompter.AskYesNo("second", "", MessageIcon::Question);
                const bool folder = ctx.prompter.PickFolder("title") == "/data";
                return (yes ? 1 : 0) + (folder ? 2 : 0) + (ctx.messages.Text(1).empty() ? 4 : 0);
            },
            [&](int r) { result = r; })));
        QTRY_VERIFY(result.has_value());
        QCOMPARE(*result, 2 + 4);
        QCOMPARE(prompter.Texts(), (std::vector<std::string>{"first", "second"}));
        QCOMPARE(prompter.threads, std::vector<QThread*>{page.thread()});
    }

    // An exception from the work is shown in an error box; the handler gets the job's
    // ifThrown value and the runner takes the next job.
    void anExceptionIsShownAndTheHandlerGetsIfThrown() {
        QWidget page;
        ScriptedPrompter prompter;
        auto* runner = new PageRunner(&page, prompter, Messages());
        std::vector<int> results;
        auto done = [&](int r) { results.push_back(r); };
        QVERIFY(runner->Start(Job<int>(
            [](JobContext&) -> int { throw std::runtime_error("the disk went away"); }, done, -7)));
        QTRY_COMPARE(results.size(), size_t{1});
        QCOMPARE(results.front(), -7);
        QCOMPARE(prompter.shown.size(), size_t{1});
        QCOMPARE(prompter.shown.front().icon, MessageIcon::Error);
        QCOMPARE(prompter.shown.front().text,
                 std::string(PageRunner::kFailureText) + "\nthe disk went away");
        QVERIFY(runner->Start(Job<int>([](JobContext&) { return 3; }, done)));
        QTRY_COMPARE(results.size(), size_t{2});
        QCOMPARE(results.back(), 3);
        QCOMPARE(PageRunner::RunningWorkers(), 0);
    }

    // The program looks at the count at exit: a worker counts until its work has returned,
    // also after its page has gone.
    void countsWorkersUntilTheirWorkReturns() {
        auto* page = new QWidget;
        ScriptedPrompter prompter;
        auto* runner = new PageRunner(page, prompter, Messages());
        std::binary_semaphore release(0);
        std::atomic<bool> returned{false};
        QCOMPARE(PageRunner::RunningWorkers(), 0);
        QVERIFY(runner->Start(Job<int>(
            [&](JobContext&) {
                release.acquire();
                returned = true;
                return 0;
            },
            [](int) {})));
        QCOMPARE(PageRunner::RunningWorkers(), 1);
        delete page;
        QCOMPARE(PageRunner::RunningWorkers(), 1);
        release.release();
        QTRY_COMPARE(PageRunner::RunningWorkers(), 0);
        QVERIFY(returned.load());
    }

    // The page goes first: a worker waiting on a call to it is released, later calls are
    // dropped, questions are answered No, and the worker ends without touching the page.
    void aPageThatGoesFirstReleasesItsWorker() {
        auto* page = new QWidget;
        ScriptedPrompter prompter;  // would answer Yes
        auto* runner = new PageRunner(page, prompter, Messages());
        std::atomic<bool> sending{false};
        std::atomic<bool> ended{false};
        std::atomic<bool> yes{true};
        std::atomic<int> calls{0};
        PageJob<int> job = Job<int>(
            [&](JobContext& ctx) {
                sending = true;
                ctx.channel.Send([&calls]() { ++calls; });  // never served: the page goes away
                ctx.progress(50);
                ctx.channel.Send([&calls]() { ++calls; });
                yes = ctx.prompter.AskYesNo("lost", "", MessageIcon::Question);
                ended = true;
                return 0;
            },
            [&calls](int) { ++calls; });
        job.progress = [&calls](int) { ++calls; };
        QVERIFY(runner->Start(std::move(job)));
        while (!sending.load()) QThread::msleep(1);
        QThread::msleep(20);
        delete page;  // the runner, a child, goes with it
        QTRY_VERIFY(ended.load());
        QCoreApplication::processEvents();
        QCOMPARE(calls.load(), 0);
        QVERIFY(!yes.load());
        QVERIFY(prompter.shown.empty());
    }

    // A job that must finish (it writes the user's file) is waited for when its page goes; its
    // boxes are answered at once meanwhile, so the wait cannot hang.
    void aPageWaitsForAJobThatMustFinish() {
        auto* page = new QWidget;
        ScriptedPrompter prompter;
        auto* runner = new PageRunner(page, prompter, Messages());
        std::binary_semaphore started(0);
        std::atomic<bool> finished{false};
        PageJob<int> job = Job<int>(
            [&](JobContext& ctx) {
                started.release();
                QThread::msleep(50);
                ctx.prompter.Show("not shown: the page has gone");
                finished = true;
                return 0;
            },
            [](int) {});
        job.finishBeforeExit = true;
        QVERIFY(runner->Start(std::move(job)));
        started.acquire();
        delete page;
        QVERIFY(finished.load());
        QVERIFY(prompter.shown.empty());
    }
};

}  // namespace qirvo::test

QTEST_MAIN(qirvo::test::PageRunnerTest)
#include "page_runner_test.moc"
