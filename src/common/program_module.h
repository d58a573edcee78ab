#pragma once

// A module of ours installed relative to the program (the window, the
// picture of all monitors), so that what needs Qt Gui is loaded only by
// the runs that use it.
// A function of the module at modulePath (relative to the program's
// folder), loaded on the first call and kept loaded: Qt's exit handlers
// may still run its code. nullptr when it cannot be, with dlerror() saying
// why.
void *programModuleFunction(const char *modulePath, const char *name);
