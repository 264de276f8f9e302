#pragma once
// The device part of an engine run.

#include "arguments.h"

// Opens the boot loader named by `args`, carries out the command and closes
// the device; the run's result.
int run_engine_command(engine_arguments* args);
