/*
 * Passes the command line on and returns the resulting exit code.
 */
#include "mainroutine.h"

int main(int argc, char* argv[]) {
    return orvantisMain(argc, argv);
}
