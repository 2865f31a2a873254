#pragma once

#include <QRect>

class AppSettings;
class QHeaderView;
class QWidget;

// The window side of the settings: placement and the upload list's column
// layout.

// Places a top-level window from "wp-l" ... "wp-b" and "ws" on the desktop.
void ApplyWindowPlacement(QWidget &window, const AppSettings &settings, const QRect &desktop);
// The window's normal-state rectangle and state into "wp-l" ... "wp-b" and
// "ws".
void StoreWindowPlacement(const QWidget &window, AppSettings &settings);

// Widths, order and visibility of the upload list's columns; the Host column's
// visibility is left as the list has it. Headers with another column count are
// left alone.
void ApplyColumnLayout(QHeaderView &header, const AppSettings &settings);
void StoreColumnLayout(const QHeaderView &header, AppSettings &settings);
