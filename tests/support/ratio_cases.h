#pragma once

// Custom ratios as width and height boxes give them, and the ratio text
// they become in the C locale: rounded to two places, half to even, no
// trailing zeros.
struct RatioCase
{
    const char *name;
    const char *width;
    const char *height;
    const char *text;
};

inline constexpr RatioCase RatioCases[] = {
    {"16/9", "16", "9", "1.78"},
    {"1920/1080", "1920", "1080", "1.78"},
    {"4/3", "4", "3", "1.33"},
    {"16/10", "16", "10", "1.6"},
    {"5/4", "5", "4", "1.25"},
    {"2/1", "2", "1", "2"},
    {"9/8 half to even", "9", "8", "1.12"},
    {"11/8 half to even", "11", "8", "1.38"},
    {"201/200", "201", "200", "1"},
    {"47/40 just below the half", "47", "40", "1.17"},
    {"81/40 just above the half", "81", "40", "2.03"},
    {"1/3", "1", "3", "0.33"},
    {"-1/3", "-1", "3", "-0.33"},
    {"0/5", "0", "5", "0"},
    {"0/-5 has no minus", "0", "-5", "0"},
    {"largest, no separators", "2147483647", "1", "2147483647"},
    {"hex texts", "$10", "x9", "1.78"},
};

// Boxes that give no ratio, and the error they raise (the window adds a
// full stop).
struct RatioFailure
{
    const char *name;
    const char *width;
    const char *height;
    const char *message;
};

inline constexpr RatioFailure RatioFailures[] = {
    {"bad width named first", "abc", "x", "''abc'' is not a valid integer value"},
    {"bad height", "16", "9.5", "''9.5'' is not a valid integer value"},
    {"both empty", "", "", "'''' is not a valid integer value"},
    {"out of range", "2147483648", "1", "''2147483648'' is not a valid integer value"},
    {"zero height", "16", "0", "Floating point division by zero"},
    {"zero by zero", "0", "0", "Invalid floating point operation"},
};
