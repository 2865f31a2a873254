#include "mainwindow/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vidobrana Uploader"));
    TForm_main w;
    w.show();
    return QApplication::exec();
}
