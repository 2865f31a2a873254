/*
 * Passes the command line to RunVidobranaUploader, whose result becomes the exit code.
 */
#include "mainwindow/startup.h"

int main(int argc, char *argv[])
{
    return RunVidobranaUploader(argc, argv);
}
