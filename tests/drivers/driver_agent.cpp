// The agent inside the test machine of run_driver_tests.py: it keeps the real window on the
// machine's own serial drivers (COM1 /dev/ttyS0 on the 8250 driver, COM3 /dev/ttyUSB0 on
// ftdi_sio, COM5 /dev/ttyACM0 on cdc_acm), does what the host asks a line at a time on its
// control channel and answers each request with one line of JSON. It also plays the board on the
// gadget side of the ACM line, as a board's firmware would.
//   driver_agent CONTROL_DEVICE [GADGET_TTY]
// Requests:
//   open                    a new window (the last one goes)
//   connect N               picks COMN in the list and presses CONECTAR
//   press [SECONDS]         presses the connect button (DESCONECTAR when connected) and waits
//                           until its caption changes or the window asks
//   close [SECONDS]         asks the window to close, as its close box does, and waits until it
//                           closes or asks
//   send TEXT               types TEXT in the send box and presses Enviar
//   send-bulk COUNT         sends COUNT bytes of a repeating A to Z pattern
//   expect TEXT SECONDS     waits until the receive box has shown TEXT
//   answer keep|discard     how the next questions are answered
//   run SECONDS             lets the window run
//   wait-report SECONDS     waits for the next message
//   health SECONDS          the processor time the program takes while idle, its line descriptors
//   termios PATH            the line settings the driver holds for PATH
//   wait-node PATH SECONDS  waits until the device node PATH exists (or, with !PATH, is gone)
//   board                   what the board received so far
//   board-plug on|off       lets the host take the board or makes it let the board go, as
//                           plugging it in and pulling it out do to its driver
//   quit
// Every answer carries the button's caption, the messages and questions since the last answer,
// and the longest time the window left its event loop unattended during the request.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "form1.h"
#include "form1_controls.h"
#include "startup.h"
#include "window_under_test.h"

using testing_support::controls;

namespace {

const char* const kGreeting = "Hola, qué tal";

// How long the event loop went unattended: the longest gap between two ticks of a 5 ms timer,
// and the time since the last tick when the request ends.
class Heartbeat {
public:
    Heartbeat() {
        clock_.start();
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
    }
    void restart() {
        last_ = clock_.elapsed();
        longest_ = 0;
    }
    qint64 longestGap() {
        tick();
        return longest_;
    }
    // Off while the agent measures the program's own use of the processor.
    void pause() { timer_.stop(); }
    void resume() {
        restart();
        timer_.start();
    }

private:
    void tick() {
        const qint64 now = clock_.elapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// The board's firmware on the gadget side of the ACM line: answers "hola" with the greeting and
// keeps every byte it was sent.
class Board {
public:
    explicit Board(std::string path) : path_(std::move(path)) {
        if (!reopen()) {
            std::fprintf(stderr, "driver_agent: %s: %s\n", path_.c_str(), std::strerror(errno));
            return;
        }
        reader_ = std::thread([this] { serve(); });
        reader_.detach();  // blocked in read() until the program ends
    }
    std::string takeReceived() {
        const std::lock_guard lock(mutex_);
        return std::exchange(received_, {});
    }

private:
    void serve() {
        std::string heard;
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // The host let the board go, which hangs up the gadget's side: a new
                // descriptor serves the next time it is plugged in.
                ::usleep(50000);
                reopen();
                continue;
            }
            {
                const std::lock_guard lock(mutex_);
                received_.append(buffer, static_cast<std::size_t>(n));
            }
            heard.append(buffer, static_cast<std::size_t>(n));
            if (heard.size() >= 4 && heard.compare(heard.size() - 4, 4, "hola") == 0) {
                const std::string answer = kGreeting;
                [[maybe_unused]] const ssize_t written = ::write(fd_, answer.data(), answer.size());
                heard.clear();
            }
            if (heard.size() > 64) {
                heard.erase(0, heard.size() - 4);
            }
        }
    }
    bool reopen() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) {
            return false;
        }
        termios raw{};
        ::tcgetattr(fd_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(fd_, TCSANOW, &raw);
        return true;
    }

    std::string path_;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::string received_;
};

QJsonArray toJson(const QStringList& list) {
    QJsonArray array;
    for (const QString& item : list) {
        array.append(item);
    }
    return array;
}

QString hex(const std::string& bytes) {
    return QString::fromLatin1(QByteArray::fromStdString(bytes).toHex());
}

qint64 processorMilliseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// This process's descriptors on serial device nodes, as /proc shows their targets.
QJsonArray lineDescriptors() {
    QJsonArray found;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
            const std::string path(target, n > 0 ? static_cast<std::size_t>(n) : 0);
            if (path.rfind("/dev/ttyS", 0) == 0 || path.rfind("/dev/ttyUSB", 0) == 0 ||
                path.rfind("/dev/ttyACM", 0) == 0) {
                found.append(QString::fromStdString(path));
            }
        }
        ::closedir(dir);
    }
    return found;
}

QJsonObject lineSettings(const std::string& path) {
    QJsonObject settings;
    // A second, read-only descriptor: the driver keeps one set of settings per line.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios t{};
    if (fd < 0 || ::tcgetattr(fd, &t) != 0) {
        settings["error"] = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return settings;
    }
    ::close(fd);
    auto baud = [](speed_t speed) {
        switch (speed) {
            case B1200:
                return 1200;
            case B2400:
                return 2400;
            case B4800:
                return 4800;
            case B9600:
                return 9600;
            case B19200:
                return 19200;
            case B38400:
                return 38400;
            case B115200:
                return 115200;
            default:
                return -1;
        }
    };
    const int sizes[] = {5, 6, 7, 8};
    settings["ospeed"] = baud(::cfgetospeed(&t));
    settings["ispeed"] = baud(::cfgetispeed(&t));
    settings["data_bits"] = sizes[(t.c_cflag & CSIZE) == CS5   ? 0
                                  : (t.c_cflag & CSIZE) == CS6 ? 1
                                  : (t.c_cflag & CSIZE) == CS7 ? 2
                                                               : 3];
    settings["parity"] = (t.c_cflag & PARENB) != 0;
    settings["two_stop_bits"] = (t.c_cflag & CSTOPB) != 0;
    settings["rts_cts"] = (t.c_cflag & CRTSCTS) != 0;
    settings["xon_xoff"] = (t.c_iflag & (IXON | IXOFF)) != 0;
    settings["canonical"] = (t.c_lflag & ICANON) != 0;
    settings["echo"] = (t.c_lflag & ECHO) != 0;
    settings["output_processing"] = (t.c_oflag & OPOST) != 0;
    settings["receiver_on"] = (t.c_cflag & CREAD) != 0;
    settings["modem_lines_ignored"] = (t.c_cflag & CLOCAL) != 0;
    return settings;
}

bool writeSysfs(const std::string& path, const std::string& value) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    ::close(fd);
    return ok;
}

std::string firstLine(const std::string& path) {
    std::string line;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, file) != nullptr) {
            line = buffer;
            line.erase(line.find_last_not_of("\n") + 1);
        }
        std::fclose(file);
    }
    return line;
}

// The USB device the board is on the host side: the kernel's serial gadget, 0525:a4a7.
std::string boardDevice() {
    std::string found;
    if (DIR* dir = ::opendir("/sys/bus/usb/devices")) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string device = std::string("/sys/bus/usb/devices/") + entry->d_name;
            if (firstLine(device + "/idVendor") == "0525" &&
                firstLine(device + "/idProduct") == "a4a7") {
                found = device;
            }
        }
        ::closedir(dir);
    }
    return found;
}

class Agent {
public:
    Agent(int control, const char* gadget)
        : control_(control), notifier_(control, QSocketNotifier::Read) {
        if (gadget != nullptr) {
            board_ = std::make_unique<Board>(gadget);
        }
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { readRequests(); });
        // The table of the program as Debian builds it: COM1 and COM2 on the first two 8250
        // slots, COM3 and COM4 on usbserial, COM5 and COM6 on cdc_acm.
        table_ = testing_support::portTable({"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0",
                                             "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyACM1"},
                                            "/nonexistent");
        answer(QJsonObject{{"ready", true}});
    }

private:
    void readRequests() {
        char buffer[4096];
        const ssize_t n = ::read(control_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                QCoreApplication::exit(0);  // the host went away
            }
            return;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string request = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            notifier_.setEnabled(false);  // a request's waits run the event loop
            handle(QString::fromUtf8(request.data(), static_cast<qsizetype>(request.size())));
            notifier_.setEnabled(true);
        }
    }

    // Runs the window until `done` or `seconds` passed, looking every `every` ms; true when
    // `done`.
    static bool runUntil(const std::function<bool()>& done, double seconds, int every = 10) {
        QElapsedTimer clock;
        clock.start();
        QTimer look;  // wakes the wait below, which otherwise sleeps until an event comes
        look.start(every);
        while (!done()) {
            if (clock.elapsed() > static_cast<qint64>(seconds * 1000)) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    void openWindow() {
        if (under_.form) {
            under_.form->hide();
        }
        under_.close();
        // Reports and questions are caught, not shown as boxes, so the agent can read them.
        under_.open(table_);
        under_.desktop->onReport = [this](const QString& message) { reports_ << message; };
        under_.desktop->onConfirm = [this](const QString& question) {
            questions_.append(QJsonObject{{"text", question},
                                          {"after_ms", requestClock_.elapsed()},
                                          {"discarded", discard_}});
            return discard_;
        };
        QCoreApplication::processEvents();
    }

    void handle(const QString& request) {
        const QString verb = request.section(' ', 0, 0);
        const QString rest = request.section(' ', 1);
        requestClock_.start();
        heartbeat_.restart();
        QJsonObject reply{{"request", request}};
        if (verb == "open") {
            openWindow();
        } else if (!under_.form && verb != "quit" && verb != "termios" && verb != "wait-node" &&
                   verb != "board" && verb != "board-plug") {
            reply["error"] = "no window";
        } else if (verb == "connect") {
            controls(*under_.form).cmbsel->setCurrentIndex(rest.toInt() - 1);
            controls(*under_.form).cmdcon->click();
        } else if (verb == "press") {
            QPushButton* button = controls(*under_.form).cmdcon;
            const QString before = button->text();
            button->click();
            // The button changes, or the window asks; a wait for the line may come first.
            const bool settled =
                runUntil([&] { return button->text() != before || !questions_.isEmpty(); },
                         rest.toDouble() > 0 ? rest.toDouble() : 10);
            reply["settled_ms"] = settled ? requestClock_.elapsed() : -1;
            runUntil([] { return false; }, 0.2);  // a message that follows belongs here too
        } else if (verb == "send") {
            controls(*under_.form).txtenviar->setText(rest);
            controls(*under_.form).cmdenviar->click();
        } else if (verb == "send-bulk") {
            QString text;
            const int count = rest.toInt();
            text.reserve(count);
            for (int i = 0; i < count; ++i) {
                text.append(QChar(u'A' + i % 26));
            }
            controls(*under_.form).txtenviar->setText(text);
            controls(*under_.form).cmdenviar->click();
        } else if (verb == "expect") {
            const QString text = rest.section(' ', 0, -2);
            const double seconds = rest.section(' ', -1).toDouble();
            reply["seen"] = runUntil([&] { return under_.form->shown.contains(text); }, seconds);
            reply["shown"] = under_.form->shown;
        } else if (verb == "close") {
            Form1* form = under_.form.get();
            form->close();
            // The window either closes, asks, or goes on while it waits for the line.
            const bool settled =
                runUntil([&] { return !form->isVisible() || !questions_.isEmpty(); },
                         rest.toDouble() > 0 ? rest.toDouble() : 10);
            reply["settled_ms"] = settled ? requestClock_.elapsed() : -1;
            reply["closed"] = !form->isVisible();
            if (!form->isVisible()) {
                // The program ends once its window has closed: the window goes, and the line
                // with it. Nobody sees a window that has gone, so its wait no longer counts.
                gapWhileShown_ = heartbeat_.longestGap();
                under_.close();
                reply["ended_ms"] = requestClock_.elapsed();
            }
        } else if (verb == "answer") {
            discard_ = rest == "discard";
        } else if (verb == "run") {
            runUntil([] { return false; }, rest.toDouble());
        } else if (verb == "wait-report") {
            // Messages since the last answer count: one may come before this request does.
            runUntil([&] { return !reports_.isEmpty(); }, rest.toDouble());
            reply["report_ms"] = reports_.isEmpty() ? -1 : requestClock_.elapsed();
        } else if (verb == "health") {
            heartbeat_.pause();
            const qint64 before = processorMilliseconds();
            runUntil([] { return false; }, rest.toDouble(), 250);
            reply["cpu_ms"] = processorMilliseconds() - before;
            heartbeat_.resume();
            reply["line_descriptors"] = lineDescriptors();
        } else if (verb == "termios") {
            reply["settings"] = lineSettings(rest.toStdString());
        } else if (verb == "wait-node") {
            const bool gone = rest.startsWith('!');
            const std::string path = rest.section(' ', 0, 0).mid(gone ? 1 : 0).toStdString();
            struct stat info {};
            reply["ok"] = runUntil([&] { return (::stat(path.c_str(), &info) == 0) != gone; },
                                   rest.section(' ', 1).toDouble());
            reply["ms"] = requestClock_.elapsed();
        } else if (verb == "board") {
            reply["received"] = board_ ? hex(board_->takeReceived()) : QString();
        } else if (verb == "board-plug") {
            const std::string device = boardDevice();
            reply["ok"] =
                !device.empty() && writeSysfs(device + "/authorized", rest == "on" ? "1" : "0");
        } else if (verb == "quit") {
            answer(reply);
            QCoreApplication::exit(0);
            return;
        } else {
            reply["error"] = "unknown request";
        }
        if (under_.form) {
            reply["caption"] = controls(*under_.form).cmdcon->text();
            reply["waiting"] = static_cast<qint64>(under_.form->waitingToBeSent());
        }
        reply["reports"] = toJson(std::exchange(reports_, {}));
        reply["questions"] = std::exchange(questions_, {});
        reply["longest_gap_ms"] = gapWhileShown_.value_or(heartbeat_.longestGap());
        gapWhileShown_.reset();
        reply["ms"] = requestClock_.elapsed();
        answer(reply);
    }

    void answer(const QJsonObject& reply) {
        QByteArray line = QJsonDocument(reply).toJson(QJsonDocument::Compact);
        line.append('\n');
        for (qsizetype done = 0; done < line.size();) {
            const ssize_t n = ::write(control_, line.constData() + done,
                                      static_cast<std::size_t>(line.size() - done));
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                return;
            }
            done += std::max<ssize_t>(n, 0);
        }
    }

    int control_;
    QSocketNotifier notifier_;
    std::string pending_;
    serial::PortTable table_;
    testing_support::WindowUnderTest under_;
    std::unique_ptr<Board> board_;
    Heartbeat heartbeat_;
    QElapsedTimer requestClock_;
    QStringList reports_;
    QJsonArray questions_;
    bool discard_ = false;
    std::optional<qint64> gapWhileShown_;
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "uso: %s CANAL [TTY_DEL_GADGET]\n", argv[0]);
        return 2;
    }
    const int control = ::open(argv[1], O_RDWR | O_NOCTTY);
    if (control < 0) {
        std::fprintf(stderr, "driver_agent: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    QApplication app(argc, argv);
    installSpanishTranslations(app);
    QApplication::setQuitOnLastWindowClosed(false);
    Agent agent(control, argc == 3 ? argv[2] : nullptr);
    return app.exec();
}
