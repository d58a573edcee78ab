#pragma once

// What a screen reader is told of two kinds of control, once for the
// program: a LinkLabel is a button named by its text, whose press is its
// click; a group box lists only the controls it shows, so a control that
// is never shown is not there at all.
void exposeSwitchesAndShownControlsOnly();
