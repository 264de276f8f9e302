#pragma once

// The application's identity: the settings store and the About page use it.
void setApplicationIdentity();

// The program: application object, identity, settings migration, the main
// window, the event loop. Returns the event loop's exit code.
int orvantisMain(int argc, char* argv[]);
