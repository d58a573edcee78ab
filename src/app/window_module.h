#pragma once

// The window lives in a module of its own, so that a run without a window
// never loads Qt Widgets, Gui and the graphics libraries behind them.
// Loads it from beside the program and runs the window; returns the exit
// code.
int runWindowModule(int argc, char *argv[]);

// The module's entry point, by name.
#define MUROVIA_WINDOW_ENTRY "murovia_run_window"
// Its drawing of one picture over all monitors (composeSpannedPicture).
#define MUROVIA_SPANNED_ENTRY "murovia_compose_spanned"

// A function of the module, which is loaded on the first call; nullptr
// when it cannot be, with dlerror() saying why.
void *windowModuleFunction(const char *name);
