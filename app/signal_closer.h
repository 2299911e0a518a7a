// A termination request from outside (SIGTERM at logout or from kill, SIGINT from Ctrl+C in the
// terminal that started the program, SIGHUP when that terminal goes away) closes the window the
// way its close button does, so the line is released and its settings are given back. POSIX
// only: Windows sends no such signals to a windowed program.
#pragma once

class QWidget;

// Closes `window` on a termination signal, through an object the window owns. Does nothing
// where there are no such signals.
void closeOnTerminationSignals(QWidget& window);
