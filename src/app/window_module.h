#pragma once

// The window lives in a module of its own, so that a run without a window
// never loads Qt Widgets, Gui and the graphics libraries behind them.
// Loads it from beside the program and runs the window; returns the exit
// code.
int runWindowModule(int argc, char *argv[]);

// The module's entry point, by name.
#define MUROVIA_WINDOW_ENTRY "murovia_run_window"
