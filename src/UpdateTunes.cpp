// The tune-header command shared by every tune mode.
#include "Update.h"

void tuneHeaderCommand(std::ofstream&, int&, int, char[SID_INFO_ROWS][SID_INFO_ROW_SIZE], bool, int&)
{
}
