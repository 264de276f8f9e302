#pragma once
// One engine run over a whole command line, kept apart from the device
// commands so a test can put a stand-in for those in their place.

// `argv` holds the program name first and stays writable for the run. 2 when
// the line cannot be parsed, 0 when it only asked for help or the version,
// else the command's result.
int run_engine_command_line(int argc, char** argv);
