#include "signal_closer.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QWidget>
#include <array>
#include <cerrno>
#include <csignal>

namespace {

constexpr std::array kCloseSignals{SIGTERM, SIGINT, SIGHUP};

// The handler may only make async-signal-safe calls, so it hands the signal to the event loop
// through a pipe.
int wakeWriteEnd = -1;

void onCloseSignal(int number) {
    const int savedErrno = errno;
    const char byte = static_cast<char>(number);
    (void)!::write(wakeWriteEnd, &byte, 1);
    // A second signal ends the program at once, should the orderly close ever hang.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(number, &fallback, nullptr);
    errno = savedErrno;
}

// One at a time: the signal handlers write to this object's pipe.
class SignalCloser : public QObject {
    Q_OBJECT

public:
    explicit SignalCloser(QWidget* window);
    ~SignalCloser() override;

private:
    void closeWindow();

    QWidget* window_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

SignalCloser::SignalCloser(QWidget* window) : QObject(window), window_(window) {
    int ends[2];
    if (wakeWriteEnd != -1 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;  // the default action stays: better than no way to end the program
    }
    wakeWriteEnd = ends[1];
    notifier_ = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalCloser::closeWindow);
    struct sigaction action {};
    action.sa_handler = onCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kCloseSignals) {
        ::sigaction(number, &action, nullptr);
    }
}

SignalCloser::~SignalCloser() {
    if (!notifier_) {
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (const int number : kCloseSignals) {
        ::sigaction(number, &fallback, nullptr);
    }
    ::close(static_cast<int>(notifier_->socket()));
    ::close(wakeWriteEnd);
    wakeWriteEnd = -1;
}

void closeOnTerminationSignals(QWidget& window) {
    new SignalCloser(&window);
}

void SignalCloser::closeWindow() {
    char bytes[16];
    while (::read(static_cast<int>(notifier_->socket()), bytes, sizeof bytes) > 0) {
    }
    window_->close();
}

#include "signal_closer.moc"
