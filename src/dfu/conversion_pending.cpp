// Stand-ins for the file conversions until their unit is built; weak, so the
// real ones replace them at link time.
#include "arguments.h"
#include "engine_output.h"

__attribute__((weak)) int execute_hex2bin(const engine_arguments* args)
{
    (void)args;
    engine_fprintf(ENGINE_STDERR, "Conversion not available.\n");
    return -1;
}

__attribute__((weak)) int execute_bin2hex(const engine_arguments* args)
{
    (void)args;
    engine_fprintf(ENGINE_STDERR, "Conversion not available.\n");
    return -1;
}
