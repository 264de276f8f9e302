// Stands in for the engine's device commands in the runner's tests: what a
// "device" prints and returns is chosen by the command, and "launch" holds
// the run open until the test lets it go, so a run can be caught active.
#include "scripted_engine_command.h"

#include <QByteArray>

#include "commands.h"
#include "engine_output.h"

#if defined(__SANITIZE_THREAD__)
// Qt is not built with the sanitizer: its event queue hands memory from
// thread to thread under locks the sanitizer cannot see. Only what our own
// code touches is checked.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif

std::binary_semaphore scriptedRunEntered{0};
std::binary_semaphore scriptedRunRelease{0};
std::atomic<int> scriptedLongMessageLength{0};

int run_engine_command(engine_arguments* args) {
    switch (args->command) {
    case CMD_READ:
        engine_fprintf(ENGINE_STDERR, "first line\r\n");
        engine_fprintf(ENGINE_STDERR, "\n");
        engine_fprintf(ENGINE_STDOUT, "A%cB", 0);
        engine_fprintf(ENGINE_STDERR, "%s", "");
        engine_fprintf(ENGINE_STDOUT, "\xFF\n");
        engine_fprintf(ENGINE_STDERR, "last text without end");
        return 0;
    case CMD_ERASE: {
        const QByteArray longText(2000, 'x');
        scriptedLongMessageLength = engine_fprintf(ENGINE_STDERR, "%s\n", longText.constData());
        return 5;
    }
    case CMD_LAUNCH: {
        engine_fprintf(ENGINE_STDERR, "holding\n");
        scriptedRunEntered.release();
        // Bounded, so a broken test cannot hang the suite.
        const bool released = scriptedRunRelease.try_acquire_for(std::chrono::seconds(20));
        engine_fprintf(ENGINE_STDERR, "after hold\n");
        return released ? 0 : 1;
    }
    default:
        return -2;
    }
}
