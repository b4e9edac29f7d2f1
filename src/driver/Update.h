#ifndef UPDATE_H
#define UPDATE_H

// The run driver: the run's phases, its prompts and its exit.
//
// Errors: the driver is where a run stops. It prints the message for the
// user (standard error for errors) and ends through myExit with the status
// the run has earned; the layers below only report.

#include "Script.h"

// The installed collection release, read once at start-up from the
// tune-list document, or taken from the journal of the run being continued.
// The driver owns it and hands it to the script run.
extern ZARNVER ZARNversion_found;

// Runs the whole update; never returns (every stop goes through myExit).
int updateMain(int argc, char* argv[]);

// The program's only way to end: releases the copy buffer and exits.
[[noreturn]] void myExit(int status);

#endif
