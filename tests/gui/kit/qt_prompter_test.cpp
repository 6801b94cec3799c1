// The desktop program's prompter: file filters as users of the "Name|pattern||" form expect them,
// and message boxes asked for from a worker thread shown on the user-interface thread.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

#include "kit/qt_prompter.h"

namespace qirvo::test {

class QtPrompterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives ToQtFileFilters a "Name|pattern|...||" string. Every pattern is listed in
    // lower and upper case, and ";" separates several patterns. "*.*" becomes "*", and the name's
    // own parenthesised list is replaced, so "Menu|*.res||" gives "Menu (*.res *.RES)". An empty
    // string gives no filters.
    void fileFilters_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("upgrade page")
            << QString::fromUtf8("Файл bin (*.bin)|*.BIN|Все файлы(*.*)|*.*||")
            << QStringList({QString::fromUtf8("Файл bin (*.bin *.BIN)"),
                            QString::fromUtf8("Все файлы (*)")});
        QTest::newRow("several patterns") << "Images (*.bmp;*.cfg)|*.bmp;*.CFG||"
                                          << QStringList({"Images (*.bmp *.BMP *.cfg *.CFG)"});
        QTest::newRow("name without patterns")
            << "Menu|*.res||" << QStringList({"Menu (*.res *.RES)"});
        QTest::newRow("empty") << "" << QStringList();
    }
    void fileFilters() {
        QFETCH(QString, filter);
        QFETCH(QStringList, expected);
        QCOMPARE(ToQtFileFilters(filter.toStdString()), expected);
    }

    void aWorkerAsksOnTheUserInterfaceThread() {
        QtPrompter prompter;
        QThread* shownOn = nullptr;
        QString shownText;
        // Answers the box as soon as it is up.
        QTimer answer;
        answer.setInterval(10);
        // Polls every 10 ms because the box only appears once the worker's request reaches this
        // thread; until then there is no modal widget and the tick does nothing.
        QObject::connect(&answer, &QTimer::timeout, [&]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            shownOn = box->thread();
            shownText = box->text();
            box->button(QMessageBox::Yes)->click();
        });
        answer.start();
        // The worker writes it and this thread reads it, hence atomic; -1 means AskYesNo has not
        // returned yet.
        std::atomic<int> result{-1};
        std::thread worker([&]() {
            result = prompter.AskYesNo("Go on?", "Question", MessageIcon::Question) ? 1 : 0;
        });
        // QTRY_VERIFY keeps this thread's event loop running while it waits, which lets the box be
        // shown here and lets the timer answer it; it gives up after ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(result.load() != -1, 10000);
        worker.join();
        QCOMPARE(result.load(), 1);
        QCOMPARE(shownOn, QThread::currentThread());
        QCOMPARE(shownText, QStringLiteral("Go on?"));
    }
};

}  // namespace qirvo::test

QTEST_MAIN(qirvo::test::QtPrompterTest)
#include "qt_prompter_test.moc"
