/*
 * Passes the command line to RunUpdater and returns its exit code.
 */
#include "updater.h"

int main(int argc, char *argv[])
{
    return RunUpdater(argc, argv);
}
