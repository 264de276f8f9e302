// uic runs for the library whose sources include its output: including the
// generated form here builds it once, for every user of orv_forms, and checks
// it against the widget classes it names.
#include "ui_tellurineinterface.h"
