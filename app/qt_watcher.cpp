#include "qt_watcher.h"

#include <QTimer>
#include <memory>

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
        : timer_(new QTimer), firing_(std::make_shared<bool>(false)) {
        timer_->setInterval(interval);
        // The connection, owned by the timer, keeps the flag alive as long as the timer.
        QObject::connect(timer_, &QTimer::timeout,
                         [firing = firing_, elapsed = std::move(elapsed)] {
                             *firing = true;
                             elapsed();
                             *firing = false;
                         });
    }
    // The port may end this watch inside its own timeout: the timer then lives on until Qt is
    // done with it.
    ~TimerWatch() override {
        timer_->stop();
        if (*firing_) {
            timer_->deleteLater();
        } else {
            delete timer_;
        }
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
    std::shared_ptr<bool> firing_;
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
