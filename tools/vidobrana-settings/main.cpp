/*
 * Hands the arguments after the program name and the three standard streams to RunSettingsTool,
 * whose result becomes the exit code.
 */
#include "core/settings.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QFile input, output, errors;
    input.open(stdin, QIODevice::ReadOnly);
    output.open(stdout, QIODevice::WriteOnly);
    errors.open(stderr, QIODevice::WriteOnly);
    return RunSettingsTool(QCoreApplication::arguments().mid(1), input, output, errors);
}
