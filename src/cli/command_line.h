#pragma once

#include <optional>

#include "options/program_options.h"
#include "search/site_address.h"

// Everything the program does without a window: --help, --version, a
// mistyped option, a run without a window, --set-wallpaper-only. Returns
// the exit code, or nothing when the arguments ask for the window, whose
// site then goes to windowSite. Needs
// only Qt Core and D-Bus, so a run from a script never loads Qt's
// graphical libraries.
// A settings file that cannot be used, when the window was asked for,
// goes to windowError instead: the window's user reads no terminal.
// The settings file's choices for the window's controls go to
// windowChoices.
std::optional<int> runCommandLine(int argc, char *argv[], SiteAddress *windowSite = nullptr,
                                  QString *windowError = nullptr, WindowChoices *windowChoices = nullptr);
