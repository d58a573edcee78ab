#pragma once

class QWidget;

// When window has painted its first frame, prints the monotonic clock in
// nanoseconds and the window's size ("NS WIDTH HEIGHT") and quits.
void reportFirstFrame(QWidget &window);
