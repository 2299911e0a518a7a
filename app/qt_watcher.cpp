#include "qt_watcher.h"

#include <QTimer>

#ifdef _WIN32
#include <windows.h>

#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

namespace {

class NotifierWatch : public serial::Watch {
public:
    NotifierWatch(std::intptr_t handle, serial::Watcher::Wait wait,
                  std::function<void()> signalled) {
#ifdef _WIN32
        (void)wait;  // an event is set whatever it waits for
        notifier_ = std::make_unique<QWinEventNotifier>(reinterpret_cast<HANDLE>(handle));
        notifier_->setEnabled(false);
        QObject::connect(notifier_.get(), &QWinEventNotifier::activated, std::move(signalled));
#else
        notifier_ = std::make_unique<QSocketNotifier>(static_cast<qintptr>(handle),
                                                      wait == serial::Watcher::Wait::Readable
                                                          ? QSocketNotifier::Read
                                                          : QSocketNotifier::Write);
        notifier_->setEnabled(false);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, std::move(signalled));
#endif
    }
    // The port ends its watches only from other events (a click, a tick, closing), never
    // from a watch's own wake-up, so the notifier can go at once.
    void setEnabled(bool enabled) override {
        notifier_->setEnabled(enabled);
    }

private:
#ifdef _WIN32
    std::unique_ptr<QWinEventNotifier> notifier_;
#else
    std::unique_ptr<QSocketNotifier> notifier_;
#endif
};

class TimerWatch : public serial::Watch {
public:
    TimerWatch(std::chrono::milliseconds interval, std::function<void()> elapsed)
        : timer_(new QTimer) {
        timer_->setInterval(interval);
        QObject::connect(timer_, &QTimer::timeout, std::move(elapsed));
    }
    // The port may end this watch inside its own timeout, where the timer must live on until
    // Qt is done with it.
    ~TimerWatch() override {
        timer_->stop();
        timer_->deleteLater();
    }
    TimerWatch(const TimerWatch&) = delete;
    TimerWatch& operator=(const TimerWatch&) = delete;
    void setEnabled(bool enabled) override {
        if (!enabled) {
            timer_->stop();
        } else if (!timer_->isActive()) {
            timer_->start();
        }
    }

private:
    QTimer* timer_;
};

}  // namespace

std::unique_ptr<serial::Watch> QtWatcher::every(std::chrono::milliseconds interval,
                                                std::function<void()> elapsed) {
    return std::make_unique<TimerWatch>(interval, std::move(elapsed));
}

std::unique_ptr<serial::Watch> QtWatcher::watch(std::intptr_t handle, Wait wait,
                                                std::function<void()> signalled) {
    return std::make_unique<NotifierWatch>(handle, wait, std::move(signalled));
}
