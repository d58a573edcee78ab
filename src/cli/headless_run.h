#pragma once

#include "download/download_run.h"
#include "options/program_options.h"

class DownloadArchive;

// Runs the download without a window on the running QCoreApplication:
// saved paths on standard output, statuses and errors on standard error.
// Returns the exit code: 0 when every picture asked for was saved, 1 after
// an error or a picture that could not be saved, 128 + the signal's number
// when SIGINT or SIGTERM stopped it. The wallpapers in archive, when
// given, are not fetched, and those saved are added; an entry that cannot
// be written makes the run fail.
int runHeadless(const HeadlessRequest &request, const SiteAddress &site, DownloadArchive *archive = nullptr,
                NetworkTimeouts timeouts = {});

// Sets path as the desktop's wallpaper on the running QCoreApplication and
// says how it went on standard error; returns the exit code.
// Quiet, only a failure is said.
int setWallpaperOnly(const QString &path, bool quiet = false);
