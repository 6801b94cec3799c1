// The worker's prompter: the page's prompter answers on the user-interface thread while the
// worker waits; once the page has gone, questions are answered No and nothing is shown.
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <semaphore>

#include "kit/channel_prompter.h"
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
    bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override {
        threads.push_back(QThread::currentThread());
        return ScriptedPrompter::AskYesNo(text, caption, icon);
    }
    std::vector<QThread*> threads;
};

}  // namespace

class ChannelPrompterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theWorkerWaitsForAnswersGivenOnThePageThread() {
        QWidget page;
        auto* runner = new PageRunner(&page);
        ThreadNotingPrompter target;
        target.answers = {false, true};
        target.folders = {std::filesystem::path("/data")};
        QSignalSpy finished(runner, &PageRunner::finished);
        QVERIFY(runner->Start([channel = runner->Channel(), &target]() {
            ChannelPrompter prompter(channel, target);
            prompter.Show("first");
            const bool first = prompter.AskYesNo("second", "", MessageIcon::Question);
            const bool second = prompter.AskOkCancel("third", "", MessageIcon::None);
            const bool folder = prompter.PickFolder("title") == std::filesystem::path("/data");
            return (first ? 1 : 0) + (second ? 2 : 0) + (folder ? 4 : 0);
        }));
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(0).toInt(), 2 + 4);
        QCOMPARE(target.Texts(), (std::vector<std::string>{"first", "second", "third"}));
        QCOMPARE(target.pickTitles, std::vector<std::string>{"title"});
        QCOMPARE(target.threads, (std::vector<QThread*>(2, page.thread())));
    }

    void nothingIsAskedOnceThePageHasGone() {
        auto* page = new QWidget;
        auto* runner = new PageRunner(page);
        ScriptedPrompter target;  // would answer Yes
        std::binary_semaphore pageGone(0);
        std::binary_semaphore asked(0);
        std::atomic<bool> yes{true};
        QVERIFY(runner->Start([channel = runner->Channel(), &target, &pageGone, &asked, &yes]() {
            ChannelPrompter prompter(channel, target);
            pageGone.acquire();
            prompter.Show("lost");
            yes = prompter.AskYesNo("lost too", "", MessageIcon::Question);
            asked.release();
            return 0;
        }));
        delete page;
        pageGone.release();
        QVERIFY(asked.try_acquire_for(std::chrono::seconds(10)));
        QVERIFY(!yes.load());
        QVERIFY(target.shown.empty());
    }
};

}  // namespace qirvo::test

QTEST_MAIN(qirvo::test::ChannelPrompterTest)
#include "channel_prompter_test.moc"
