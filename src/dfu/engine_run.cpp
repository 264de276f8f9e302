/*
 * Parses the line into a fresh argument block and runs the command if parsing gives 0.
 */
#include "engine_run.h"

#include "arguments.h"
#include "commands.h"

int run_engine_command_line(int argc, char** argv) {
    engine_arguments parsed{};
    const int rc = parse_engine_arguments(&parsed, argc, argv);
    if (rc < 0)
        return 2;
    return rc == 0 ? run_engine_command(&parsed) : 0;
}
