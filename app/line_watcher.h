// Tells the window when the line needs it: when it can take more output, or when bytes have
// arrived. A socket notifier on the descriptor on POSIX, an event notifier on the pending
// operation's event on Windows. The platform difference stays in line_watcher.cpp.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

class LineWatcher : public QObject {
    Q_OBJECT

public:
    enum class Wait {
        Writable,  // serial::SerialPort::writeWaitHandle
        Readable,  // serial::SerialPort::readWaitHandle
    };

    explicit LineWatcher(Wait wait, QObject* parent = nullptr);
    ~LineWatcher() override;

    // Watches `waitHandle`; -1 stops watching.
    void watch(std::intptr_t waitHandle);

signals:
    void signalled();

private:
    Wait wait_;
    std::intptr_t handle_ = -1;
    std::unique_ptr<QObject> notifier_;
};
