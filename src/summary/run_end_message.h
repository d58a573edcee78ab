#pragma once

#include <QString>

struct RunSummary;

// What the desktop notification says when a run ends: how many wallpapers
// were saved into which folder, and what went wrong, if anything. The
// folders named are those the files went to (a folder changed mid-run
// gets them from then on); folder when none went anywhere.
QString runEndMessage(const RunSummary &summary, const QString &folder);

// The command line's last line: what the run did. "Saved 6 wallpapers
// into DIR", "Saved 4 of 6 wallpapers into DIR; 2 could not be saved; the
// first: ...", "Stopped after 3 of 6 wallpapers"; empty when the run
// failed before it saved anything, as its error says all.
QString runLastLine(const RunSummary &summary, const QString &folder);
