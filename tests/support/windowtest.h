#pragma once

#include <QString>

// The settings file of a main window made inside a test: beside the test program.
QString TestProgramSettingsPath();
// A first account that counts as signed in, so that showing the main window asks nothing.
void AddSignedInAccount();
// The service at an address where nothing answers, so that the version check never reaches out.
void UseUnreachableService();
// Before a window test case: no settings files, default settings and a signed-in account.
void ResetWindowTestSettings();
// After it: no settings files and no account.
void ClearWindowTestSettings();
