// The page runner: busy before the worker starts, the result back on the user-interface thread,
// one job at a time, coalesced progress, and a page that goes away while its worker runs.
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <memory>
#include <semaphore>

#include "kit/gui_channel.h"
#include "kit/page_runner.h"

namespace qirvo::test {

class PageRunnerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void marksBusyBeforeTheWorkRunsAndReportsTheResult() {
        QWidget page;
        auto* runner = new PageRunner(&page);
        QSignalSpy busy(runner, &PageRunner::busyChanged);
        QSignalSpy finished(runner, &PageRunner::finished);
        std::binary_semaphore release(0);
        std::atomic<bool> started{false};
        QThread* ranOn = nullptr;
        QVERIFY(runner->Start([&]() {
            started = true;
            ranOn = QThread::currentThread();
            release.acquire();
            return 42;
        }));
        // Busy on this thread already, whatever the worker has done so far.
        QVERIFY(runner->Busy());
        QCOMPARE(busy.size(), 1);
        QCOMPARE(busy.at(0).at(0).toBool(), true);
        // A second job is refused while the first runs.
        QVERIFY(!runner->Start([]() { return 1; }));
        QTRY_VERIFY(started.load());
        release.release();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(0).toInt(), 42);
        QVERIFY(ranOn != QThread::currentThread());
        QVERIFY(!runner->Busy());
        QCOMPARE(busy.size(), 2);
        QCOMPARE(busy.at(1).at(0).toBool(), false);
        // Idle again: the next job starts.
        QVERIFY(runner->Start([]() { return 7; }));
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(1).at(0).toInt(), 7);
    }

    void workReleasesWhatItHoldsBeforeTheResultArrives() {
        QWidget page;
        auto* runner = new PageRunner(&page);
        auto held = std::make_shared<int>(1);
        std::weak_ptr<int> watch = held;
        QSignalSpy finished(runner, &PageRunner::finished);
        bool releasedAtFinish = false;
        connect(runner, &PageRunner::finished, [&]() { releasedAtFinish = watch.expired(); });
        QVERIFY(runner->Start([held = std::move(held)]() { return *held; }));
        QVERIFY(finished.wait(10000));
        QVERIFY(releasedAtFinish);
    }

    void progressReachesThePageCoalescedAndInOrder() {
        QWidget page;
        auto* runner = new PageRunner(&page);
        std::vector<int> shown;
        ProgressCallback progress = runner->Progress([&](int percent) {
            QVERIFY(QThread::currentThread() == page.thread());
            shown.push_back(percent);
        });
        QSignalSpy finished(runner, &PageRunner::finished);
        QVERIFY(runner->Start([progress]() {
            for (int i = 0; i <= 100; ++i) progress(i);
            return 0;
        }));
        QVERIFY(finished.wait(10000));
        QTRY_VERIFY(!shown.empty() && shown.back() == 100);
        QVERIFY(shown.size() <= 101u);
        QVERIFY(std::is_sorted(shown.begin(), shown.end()));
    }

    // The program looks at the count at exit: a worker counts until its work has returned,
    // also after its page has gone.
    void countsWorkersUntilTheirWorkReturns() {
        auto* page = new QWidget;
        auto* runner = new PageRunner(page);
        std::binary_semaphore release(0);
        std::atomic<bool> returned{false};
        QCOMPARE(PageRunner::RunningWorkers(), 0);
        QVERIFY(runner->Start([&]() {
            release.acquire();
            returned = true;
            return 0;
        }));
        QCOMPARE(PageRunner::RunningWorkers(), 1);
        delete page;
        QCOMPARE(PageRunner::RunningWorkers(), 1);
        release.release();
        QTRY_COMPARE(PageRunner::RunningWorkers(), 0);
        QVERIFY(returned.load());
    }

    // The page goes first: a worker waiting on a call to it is released, later calls are
    // dropped, and the worker ends without touching the page.
    void aPageThatGoesFirstReleasesItsWorker() {
        auto* page = new QWidget;
        auto* runner = new PageRunner(page);
        std::atomic<bool> sending{false};
        std::atomic<bool> ended{false};
        std::atomic<int> calls{0};
        ProgressCallback progress = runner->Progress([&](int) { ++calls; });
        QVERIFY(runner->Start([channel = runner->Channel(), progress, &sending, &ended, &calls]() {
            sending = true;
            channel->Send([&calls]() { ++calls; });  // never served: the page goes away
            progress(50);
            channel->Send([&calls]() { ++calls; });
            ended = true;
            return 0;
        }));
        while (!sending.load()) QThread::msleep(1);
        QThread::msleep(20);
        delete page;  // the runner, a child, goes with it
        QTRY_VERIFY(ended.load());
        QCoreApplication::processEvents();
        QCOMPARE(calls.load(), 0);
    }
};

}  // namespace qirvo::test

QTEST_MAIN(qirvo::test::PageRunnerTest)
#include "page_runner_test.moc"
