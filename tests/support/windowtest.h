#pragma once

#include <QString>

// The settings file of a main window made inside a test: beside the test program.
QString TestProgramSettingsPath();
// A first account that counts as signed in, so that showing the main window asks nothing.
void AddSignedInAccount();
