#include "signal_closer.h"

// Windows sends no termination signals to a windowed program; its close is the window's own.
void closeOnTerminationSignals(Form1&) {}
