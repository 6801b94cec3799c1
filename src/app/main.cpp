// The desktop program.
#include "app/tool_app.h"

int main(int argc, char** argv) {
    qirvo::ToolApp app(argc, argv);
    return app.Run();
}
