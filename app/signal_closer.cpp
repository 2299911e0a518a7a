#include "signal_closer.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "form1.h"
#include "messages.h"
#include "serial_port.h"
#include "text.h"

namespace {

constexpr std::array kCloseSignals{SIGTERM, SIGINT, SIGHUP};
// Ends a program cannot clean up after in order, but whose handler can still put the line back:
// requests to dump core, and the faults of a crash.
constexpr std::array kFatalSignals{SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// Room for the handler when the fault is a stack that overflowed into its guard page.
constexpr std::size_t kHandlerStackSize = 64 * 1024;
alignas(16) char handlerStack[kHandlerStackSize];

// The handlers may only make async-signal-safe calls: the first close signal is handed to the
// event loop through a pipe.
int wakeWriteEnd = -1;
std::atomic<bool> closeSignalled = false;
static_assert(std::atomic<bool>::is_always_lock_free);

// Puts the lines back, then lets the signal do what it would have done without us.
void endTheDefaultWay(int number) {
    serial::restoreOpenLinesNow();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(number, &fallback, nullptr);
    ::raise(number);  // delivered as the handler returns: the signal is blocked until then
}

void onCloseSignal(int number) {
    const int savedErrno = errno;
    if (closeSignalled.exchange(true)) {
        endTheDefaultWay(number);  // the orderly end is taking too long, or a shell went away
    } else {
        const char byte = static_cast<char>(number);
        (void)!::write(wakeWriteEnd, &byte, 1);
    }
    errno = savedErrno;
}

void onFatalSignal(int number) {
    endTheDefaultWay(number);
}

// exit() from anywhere, as Qt's own when the display goes away ("The X11 connection broke"):
// no window is closed then, so the lines are put back here. After an orderly close none is left
// open and this does nothing.
void restoreAtExit() {
    serial::restoreOpenLinesNow();
}

// A handler for a fault needs a stack of its own: the fault may be the stack's own end.
void giveHandlersAStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) {
        return;  // one is there already (a sanitizer's, say)
    }
    stack_t ours{};
    ours.ss_sp = handlerStack;
    ours.ss_size = sizeof handlerStack;
    ::sigaltstack(&ours, nullptr);
}

// One at a time: the signal handlers write to this object's pipe.
class SignalCloser : public QObject {
public:
    explicit SignalCloser(Form1& window);
    ~SignalCloser() override;
    SignalCloser(const SignalCloser&) = delete;
    SignalCloser& operator=(const SignalCloser&) = delete;

private:
    void takeOver(int number, const struct sigaction& action);
    void endProgram();

    std::vector<std::pair<int, struct sigaction>> takenOver_;  // with what each had before

    Form1& window_;
    QSocketNotifier* notifier_ = nullptr;
};

SignalCloser::SignalCloser(Form1& window) : QObject(&window), window_(window) {
    int ends[2];
    if (wakeWriteEnd != -1 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;  // the default action stays: better than no way to end the program
    }
    wakeWriteEnd = ends[1];
    notifier_ = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalCloser::endProgram);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // While one handler runs, the others wait: a second signal never interrupts the first.
    for (const int number : kCloseSignals) {
        sigaddset(&action.sa_mask, number);
    }
    action.sa_flags = SA_RESTART;
    action.sa_handler = onCloseSignal;
    for (const int number : kCloseSignals) {
        takeOver(number, action);
    }
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_ONSTACK;
    giveHandlersAStack();
    for (const int number : kFatalSignals) {
        takeOver(number, action);
    }
    static const bool atExit = std::atexit(restoreAtExit) == 0;
    (void)atExit;
}

void SignalCloser::takeOver(int number, const struct sigaction& action) {
    // A signal ignored by whoever started the program (nohup, a script's background job) stays
    // ignored: it was never going to end the program.
    struct sigaction before {};
    if (::sigaction(number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) {
        return;
    }
    if (::sigaction(number, &action, nullptr) == 0) {
        takenOver_.push_back({number, before});
    }
}

SignalCloser::~SignalCloser() {
    if (!notifier_) {
        return;
    }
    for (const auto& [number, before] : takenOver_) {
        ::sigaction(number, &before, nullptr);
    }
    ::close(static_cast<int>(notifier_->socket()));
    ::close(wakeWriteEnd);
    wakeWriteEnd = -1;
}

void SignalCloser::endProgram() {
    char bytes[16];
    while (::read(static_cast<int>(notifier_->socket()), bytes, sizeof bytes) > 0) {
    }
    notifier_->setEnabled(false);
    // A signal is not the user's close: nobody is there to answer a question, so nothing is
    // asked, and a question already up is left unanswered as the event loops end.
    const std::size_t unsent = window_.hangUp();
    const std::string notice = terminal::toUtf8(terminal::signalEndNotice(unsent)) + "\n";
    std::fputs(notice.c_str(), stderr);
    std::fflush(stderr);
    QCoreApplication::exit(0);
}

}  // namespace

void closeOnTerminationSignals(Form1& window) {
    new SignalCloser(window);
}
