#pragma once
// The engine's two file conversions, which need no device:
//   execute_hex2bin: an Intel HEX file becomes the raw image from address 0 to
//     its last data byte (0xFF where the file has none) on the engine's
//     standard output; 1 on success, a negative code on failure.
//   execute_bin2hex: a raw image becomes Intel HEX on the engine's standard
//     output, blank pages left out; 0 on success, a negative code on failure.
// Both are declared with the command line they belong to.

#include "arguments.h"
