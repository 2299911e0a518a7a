// A termination request from outside (SIGTERM at logout or from kill, SIGINT from Ctrl+C in the
// terminal that started the program, SIGHUP when that terminal goes away) ends the program at
// once: queued output is thrown away without asking, the line gets its settings back and loses
// its exclusive claim, one line on standard error says what was not sent, and the exit status
// is 0. A second such signal, SIGQUIT, SIGABRT or a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL) ends
// it the default way, after putting the line back from the signal handler itself; so does an
// exit() that skips the window's close, as Qt's when the display goes away. Only SIGKILL leaves
// the line as the program had set it. POSIX only: Windows sends no such signals to a windowed
// program.
#pragma once

class Form1;

void closeOnTerminationSignals(Form1& window);
