// The start-up measurement of scripts/bench: runs the desktop program ("app", exactly as
// qirvotool starts) or a bare Qt dialog of a given size ("bare WIDTH HEIGHT") and, once the first
// paint of a top-level window has been handled, prints the monotonic clock in seconds and the
// window's size, then ends the process. Not installed.
#include <time.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/tool_app.h"
#include "common/temp_folder.h"

namespace {

class FirstPaint final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            seen_ = true;
            const QSize size = static_cast<QWidget*>(watched)->size();
            // Reported once the paint event (and whatever it triggers) has been handled.
            QTimer::singleShot(0, [size] {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("first-paint %lld.%09ld size %dx%d\n",
                            static_cast<long long>(now.tv_sec), now.tv_nsec, size.width(),
                            size.height());
                std::fflush(stdout);
                qirvo::RemovePrivateTempFolder();
                std::_Exit(EXIT_SUCCESS);
            });
        }
        return false;
    }

private:
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "app") == 0) {
        int qtArgc = 1;
        qirvo::ToolApp app(qtArgc, argv);
        FirstPaint filter;
        app.installEventFilter(&filter);
        return app.Run();
    }
    if (argc >= 4 && std::strcmp(argv[1], "bare") == 0) {
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        FirstPaint filter;
        app.installEventFilter(&filter);
        QDialog dialog;
        dialog.resize(std::atoi(argv[2]), std::atoi(argv[3]));
        return dialog.exec();
    }
    std::fprintf(stderr, "usage: qirvo-first-paint app | bare WIDTH HEIGHT\n");
    return 2;
}
