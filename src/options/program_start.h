#pragma once

#include <QString>

#include "options/program_options.h"
#include "search/site_address.h"

// What every start of the program does first, whatever its front end:
// its name and version for Qt, and with --verbose what each layer logs.
void nameTheProgram();
void logWhatIsAsked(const ProgramOptions &options);

// What the window starts from, read from its arguments and the settings
// file as the command line reads them. The window is only asked for by
// arguments the command line has already checked.
struct WindowStart
{
    SiteAddress site;
    WindowChoices choices;
    QString settingsError; // the settings file cannot be used: the window says so
    QString usageError;    // an argument no window takes
};
WindowStart readWindowStart(int argc, char *argv[]);
