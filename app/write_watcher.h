// Tells the window when the line can take more output: a socket notifier on the descriptor on
// POSIX, an event notifier on the pending write's event on Windows. The platform difference
// stays in write_watcher.cpp.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>

class WriteWatcher : public QObject {
    Q_OBJECT

public:
    explicit WriteWatcher(QObject* parent = nullptr);
    ~WriteWatcher() override;

    // Watches `waitHandle` (serial::SerialPort::writeWaitHandle); -1 stops watching.
    void watch(std::intptr_t waitHandle);

signals:
    void writable();

private:
    std::intptr_t handle_ = -1;
    std::unique_ptr<QObject> notifier_;
};
