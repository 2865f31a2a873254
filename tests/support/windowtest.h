#pragma once

#include <QString>

// The settings file of a main window made inside a test: beside the test program.
QString TestProgramSettingsPath();
// Removes it with its ".bad" copy and the companion file.
void RemoveTestProgramSettings();
// A first account that counts as signed in, so that showing the main window asks nothing.
void AddSignedInAccount();
