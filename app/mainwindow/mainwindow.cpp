#include "mainwindow.h"

TForm_main::TForm_main(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral(" Vidobrana Uploader " VU_VERSION_TEXT));
    resize(730, 410);
}

TForm_main::~TForm_main() = default;
