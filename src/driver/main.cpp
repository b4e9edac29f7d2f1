/*
 * Hands the whole command line to updateMain and returns its status.
 */
#include "Update.h"

int main(int argc, char* argv[])
{
    return updateMain(argc, argv);
}
