// Calls from a worker into a window: Send waits for the call, Post does not, and a window that
// goes away releases a worker waiting on it and takes no more calls.
#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>

#include "kit/gui_channel.h"

namespace qirvo::test {

class GuiChannelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sendRunsOnTheTargetsThreadAndWaits() {
        QObject target;
        auto channel = std::make_shared<GuiChannel>(&target);
        QThread* ranOn = nullptr;
        int calls = 0;
        std::atomic<bool> done{false};
        int seenAfterSend = -1;
        std::thread worker([&]() {
            channel->Send([&]() {
                ranOn = QThread::currentThread();
                ++calls;
            });
            seenAfterSend = calls;  // Send has returned: the call has run
            channel->Post([&]() { ++calls; });
            done = true;
        });
        QTRY_VERIFY(done.load());
        worker.join();
        QCOMPARE(seenAfterSend, 1);
        QTRY_COMPARE(calls, 2);
        QCOMPARE(ranOn, QThread::currentThread());

        // On the target's own thread Send is a direct call.
        channel->Send([&]() { ++calls; });
        QCOMPARE(calls, 3);
    }

    void aTargetThatGoesAwayReleasesTheWorker() {
        auto* target = new QObject;
        auto channel = std::make_shared<GuiChannel>(target);
        std::atomic<bool> sending{false};
        std::atomic<bool> returned{false};
        std::atomic<int> calls{0};
        std::thread worker([&]() {
            sending = true;
            channel->Send([&]() { ++calls; });  // the user-interface thread never serves it
            returned = true;
        });
        while (!sending.load()) QThread::msleep(1);
        QThread::msleep(50);
        // As a window's destructor does: detach, then the object goes with its queued calls.
        channel->Detach();
        delete target;
        worker.join();
        QVERIFY(returned.load());

        channel->Post([&]() { ++calls; });
        channel->Send([&]() { ++calls; });
        QCoreApplication::processEvents();
        QCOMPARE(calls.load(), 0);
    }
};

}  // namespace qirvo::test

QTEST_MAIN(qirvo::test::GuiChannelTest)
#include "gui_channel_test.moc"
