// The worker's prompter: the page's prompter answers on the user-interface thread while the
// worker waits; once the page has gone, questions are answered No and nothing is shown.
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <memory>
#include <semaphore>
#include <thread>

#include "kit/channel_prompter.h"
#include "kit/gui_channel.h"
#include "support/test_support.h"

namespace qirvo::test {

namespace {

// Notes the thread of every box it shows.
class ThreadNotingPrompter : public ScriptedPrompter {
public:
    // Records the calling thread before handing the box on, so the test can check where each box
    // was shown.
    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override {
        threads.push_back(QThread::currentThread());
        ScriptedPrompter::ShowMessage(text, caption, icon);
    }
    bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override {
        threads.push_back(QThread::currentThread());
        return ScriptedPrompter::AskYesNo(text, caption, icon);
    }
    // One entry per ShowMessage or AskYesNo call; AskOkCancel is not overridden here and adds
    // none.
    std::vector<QThread*> threads;
};

}  // namespace

class ChannelPrompterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theWorkerWaitsForAnswersGivenOnThePageThread() {
        QWidget page;
        auto channel = std::make_shared<GuiChannel>(&page);
        ThreadNotingPrompter target;
        // Used in order: No for the yes/no question, then OK for the ok/cancel one; with the
        // folder matching, the result traces to 0 + 2 + 4 = 6.
        target.answers = {false, true};
        target.folders = {std::filesystem::path("/data")};
        std::atomic<int> result{-1};
        // The channel is captured by value, so the worker shares its ownership; target and result
        // stay on this stack until join.
        std::thread worker([channel, &target, &result]() {
            ChannelPrompter prompter(channel, target);
            prompter.Show("first");
            const bool first = prompter.AskYesNo("second", "", MessageIcon::Question);
            const bool second = prompter.AskOkCancel("third", "", MessageIcon::None);
            const bool folder = prompter.PickFolder("title") == std::filesystem::path("/data");
            result = (first ? 1 : 0) + (second ? 2 : 0) + (folder ? 4 : 0);
        });
        // QTRY_VERIFY runs the event loop while it polls, so the worker's calls are served on this
        // thread before join.
        QTRY_VERIFY(result.load() >= 0);
        worker.join();
        QCOMPARE(result.load(), 2 + 4);
        QCOMPARE(target.Texts(), (std::vector<std::string>{"first", "second", "third"}));
        QCOMPARE(target.pickTitles, std::vector<std::string>{"title"});
        // Two entries, the message and the yes/no question, both on the page's thread.
        QCOMPARE(target.threads, (std::vector<QThread*>(2, page.thread())));
    }

    void nothingIsAskedOnceThePageHasGone() {
        auto* page = new QWidget;
        auto channel = std::make_shared<GuiChannel>(page);
        ScriptedPrompter target;  // would answer Yes
        std::binary_semaphore pageGone(0);
        std::binary_semaphore asked(0);
        // Starts true, so only a No from the channel prompter can make it false.
        std::atomic<bool> yes{true};
        std::thread worker([channel, &target, &pageGone, &asked, &yes]() {
            ChannelPrompter prompter(channel, target);
            // Waits until the page is detached and deleted, so both calls come after it has gone.
            pageGone.acquire();
            prompter.Show("lost");
            yes = prompter.AskYesNo("lost too", "", MessageIcon::Question);
            asked.release();
        });
        // As a page's runner does when the page goes.
        channel->Detach();
        delete page;
        pageGone.release();
        // The ten-second bound makes a worker stuck on the lost page fail the test.
        QVERIFY(asked.try_acquire_for(std::chrono::seconds(10)));
        worker.join();
        QVERIFY(!yes.load());
        // The target prompter was never reached, so the message was dropped as well as the
        // question.
        QVERIFY(target.shown.empty());
    }
};

}  // namespace qirvo::test

QTEST_MAIN(qirvo::test::ChannelPrompterTest)
#include "channel_prompter_test.moc"
