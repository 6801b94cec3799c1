// The desktop program.
#include "app/gui_command_line.h"
#include "app/tool_app.h"

// Help and version end here, before ToolApp is built; otherwise the result of Run is the exit
// status.
int main(int argc, char** argv) {
    if (auto answered = qirvo::AnswerGuiCommandLine(argc, argv)) return *answered;
    qirvo::ToolApp app(argc, argv);
    return app.Run();
}
