#include "commands.h"

#include "engine_output.h"
#include "engine_result.h"

// Until the device commands exist every command finds no boot loader.
int run_engine_command(engine_arguments* args)
{
    (void)args;
    engine_fprintf(ENGINE_STDERR, "%s: no device present.\n", ENGINE_PROGRAM_NAME);
    return ENGINE_NO_DEVICE_ACCESS;
}
