#include "cli/command_line.h"
#include "app/window_module.h"

int main(int argc, char *argv[])
{
    // A settings file the window cannot use is the window's to say: its
    // user, started from the menu, reads no terminal.
    SiteAddress site;
    QString windowError;
    if (const std::optional<int> exitCode = runCommandLine(argc, argv, &site, &windowError))
        return *exitCode;
    return runWindowModule(argc, argv);
}
