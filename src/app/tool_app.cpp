#include "app/tool_app.h"

#include <cstdlib>
#include <memory>

#include "app/main_dialog.h"
#include "app/program_icon.h"
#include "app/qt_prompter.h"
#include "common/clock.h"
#include "device_ops/upgrade_sequence.h"
#include "usb/backend_factory.h"

namespace qirvo {

ToolApp::ToolApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("QirvoTool"));
    setWindowIcon(ProgramIcon());
}

int ToolApp::Run() {
    RealClock clock;
    QtPrompter prompter;
    std::unique_ptr<UsbBackend> backend = MakeUsbBackend({}, clock);
    {
        MainDialog dialog(ShellServices{prompter, clock, *backend, {}});
        dialog.exec();
        if (upgradeRunning.load()) {
            // The user chose to leave while an upgrade runs: the process ends here, as the
            // worker stops with it. Nothing the worker still uses is torn down before that.
            std::exit(EXIT_SUCCESS);
        }
    }
    return EXIT_SUCCESS;
}

}  // namespace qirvo
