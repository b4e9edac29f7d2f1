/*
 * Gives updateMain a body that ignores its arguments and returns zero.
 */
#include "Update.h"

int updateMain(int, char*[])
{
    return 0;
}
