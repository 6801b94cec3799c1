#include "app/tool_app.h"

#include <cstdlib>
#include <memory>

#include "app/main_dialog.h"
#include "common/clock.h"
#include "common/signal_cleanup.h"
#include "common/temp_folder.h"
#include "device_ops/upgrade_sequence.h"
#include "kit/page_runner.h"
#include "kit/program_icon.h"
#include "kit/qt_prompter.h"
#include "qirvo_version.h"
#include "virtual_player/backend_factory.h"

namespace qirvo {

ToolApp::ToolApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("QirvoTool"));
    setApplicationVersion(QString::fromLatin1(kProjectVersion));
    // Ties the window to the installed desktop entry (its name and icon in the task bar).
    setDesktopFileName(QStringLiteral("qirvotool"));
    setWindowIcon(ProgramIcon());
}

int ToolApp::Run() {
    RealClock clock;
    QtPrompter prompter;
    std::unique_ptr<UsbBackend> backend = MakeUsbBackend({}, clock);
    {
        MainDialog dialog(ShellServices{prompter, clock, *backend, {}});
        dialog.exec();
        if (upgradeRunning.load() || PageRunner::RunningWorkers() > 0) {
            // The user chose to leave while an upgrade (or another page's work, such as an
            // erase) runs: the process ends here and the worker stops with it. No static
            // destructor may run while the worker still uses what they would tear down, so only
            // the temporary files are removed: an unfinished output beside its destination (the
            // earlier file there stays), then the private temporary folder.
            RemoveRegisteredPaths();
            RemovePrivateTempFolder();
            std::_Exit(EXIT_SUCCESS);
        }
    }
    return EXIT_SUCCESS;
}

}  // namespace qirvo
