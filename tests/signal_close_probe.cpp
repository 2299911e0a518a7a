// The program as it starts, with COM1 on the given path: builds the window, connects COM1,
// prints "connected" and runs until it ends. signal_close_test signals it from outside, or takes
// its display away.
//   signal_close_probe PATH [queue|ask|exit|segv|bus|fpe|ill]
// queue: sends BYTES bytes first, which the test's device never reads, so most stay queued.
// ask: also starts closing the window, and prints "asking" while the close question waits for an
// answer that never comes.
// exit, segv, bus, fpe, ill: with output queued, ends from inside the event loop by exit(3), or
// by a fault of that kind (where the processor has no such fault, by raising its signal). No
// core file is written.
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "form1.h"
#include "form1_controls.h"
#include "pty_pair.h"
#include "signal_closer.h"
#include "startup.h"
#include "window_under_test.h"

using testing_support::controls;

namespace {

constexpr int kQueuedBytes = 4000000;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// A real fault of the kind `name` says, made so that no compiler or sanitizer turns it into
// another: a write to a page that allows none, a write past the end of a mapped file, a division
// by zero and an undefined instruction, in the processor's own terms.
[[noreturn]] void fault(const std::string& name) {
    rlimit none{};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0);  // not even to a core-dump service
    const long page = ::sysconf(_SC_PAGESIZE);
    if (name == "segv") {
        void* locked = ::mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile char*>(locked) = 1;
    } else if (name == "bus") {
        FILE* empty = std::tmpfile();
        void* beyond = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, fileno(empty), 0);
        *static_cast<volatile char*>(beyond) = 1;
    } else if (name == "fpe") {
#if defined(__x86_64__)
        const unsigned zero = 0;
        asm volatile("xorl %%edx, %%edx\n\tmovl $1, %%eax\n\tdivl %0" : : "r"(zero) : "eax", "edx");
#endif
        std::raise(SIGFPE);  // arm64 divides by zero without a fault
    } else if (name == "ill") {
#if defined(__x86_64__)
        asm volatile("ud2");
#elif defined(__aarch64__)
        asm volatile(".inst 0x00000000");  // udf #0
#endif
        std::raise(SIGILL);
    }
    std::abort();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "uso: %s RUTA [queue|ask]\n", argv[0]);
        return 2;
    }
    const bool queue = argc == 3;
    const bool ask = argc == 3 && std::strcmp(argv[2], "ask") == 0;
    QApplication app(argc, argv);
    installSpanishTranslations(app);
    serial::PortTable table;
    table.fill("/nonexistent");
    table[0] = argv[1];
    testing_support::TestDesktop* desktop = nullptr;
    const std::unique_ptr<Form1> form = testing_support::makeForm1(table, desktop);
    desktop->onReport = [](const QString& message) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    };
    desktop->onConfirm = [](const QString&) {
        say("asking");
        QEventLoop unanswered;  // as a box nobody answers: only the end of the program ends it
        unanswered.exec();
        return false;
    };
    Form1& window = *form;
    closeOnTerminationSignals(window);
    window.show();
    controls(window).cmbsel->setCurrentIndex(0);
    controls(window).cmdcon->click();
    if (!testing_support::processHolds(argv[1])) {
        return 1;
    }
    if (queue) {
        controls(window).txtenviar->setText(QString(kQueuedBytes, 'q'));
        controls(window).cmdenviar->click();
    }
    say("connected");
    if (ask) {
        QTimer::singleShot(0, &window, [&] { window.close(); });
    }
    const std::string end = queue && !ask ? argv[2] : "";
    if (end == "exit") {
        QTimer::singleShot(0, &window, [] { std::exit(3); });
    } else if (!end.empty() && end != "queue") {
        QTimer::singleShot(0, &window, [end] { fault(end); });
    }
    return app.exec();
}
