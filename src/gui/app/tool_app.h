// The application object: creates the main window, runs it modally, and ends the program when
// it closes. There is no document; the command line (--help, --version) is answered in main()
// before the application object exists.
#pragma once

#include <QApplication>

namespace qirvo {

class ToolApp : public QApplication {
    Q_OBJECT
public:
    ToolApp(int& argc, char** argv);

    // Runs the main window against the real clock, the Qt prompter and the USB backend
    // (virtual players from QIRVO_VIRTUAL_PLAYER, else libusb); returns the exit status.
    int Run();
};

}  // namespace qirvo
