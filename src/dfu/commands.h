#pragma once
// The device part of an engine run: opening the boot loader the command
// line names, carrying out its command with the family's memory operations,
// and closing the device again.

#include "arguments.h"
#include "dfu.h"
#include "intel_hex.h"

// Opens the boot loader named by `args`, carries out the command and closes
// the device; the run's result.
int run_engine_command(engine_arguments* args);

// Carries out the command on the open boot loader; its result.
int dispatch_command(dfu_device* device, engine_arguments* args);

int execute_flash(dfu_device* device, engine_arguments* args);
int execute_dump(dfu_device* device, engine_arguments* args);
// Reads the image's valid range back and compares: 0, 4, 5, 7 or 8.
int execute_validate(dfu_device* device, intel_buffer_out* image, int segment, bool quiet,
                     bool ignore_outside);
int execute_get(dfu_device* device, engine_arguments* args);
int execute_getfuse(dfu_device* device, engine_arguments* args);
int execute_erase(dfu_device* device, engine_arguments* args);
int execute_configure(dfu_device* device, engine_arguments* args);
int execute_setfuse(dfu_device* device, engine_arguments* args);
int execute_setsecure(dfu_device* device, engine_arguments* args);

// AVR32 only: keeps the security state in device->security (0 elsewhere).
void security_check(dfu_device* device);
// Tells the user when the security bit is or may be set.
void security_message(const dfu_device* device);
