#include "cli/command_line.h"
#include "app/window_module.h"

int main(int argc, char *argv[])
{
    if (const std::optional<int> exitCode = runCommandLine(argc, argv))
        return *exitCode;
    return runWindowModule(argc, argv);
}
