#pragma once

#include <QString>

// The names follow the macOS helpers they stand in for; here they answer for
// the running system.

// The operating system's human-readable version text.
QString getAppleOsVersion();

// True when the application's palette is a dark one (light text on a dark
// window).
bool darkAppearance();
