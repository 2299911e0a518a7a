#include "line_watcher.h"

#ifdef _WIN32
#include <windows.h>

#include <QWinEventNotifier>
using Notifier = QWinEventNotifier;
#else
#include <QSocketNotifier>
using Notifier = QSocketNotifier;
#endif

LineWatcher::LineWatcher(Wait wait, QObject* parent) : QObject(parent), wait_(wait) {}

LineWatcher::~LineWatcher() = default;

void LineWatcher::watch(std::intptr_t waitHandle) {
    auto* notifier = static_cast<Notifier*>(notifier_.get());
    if (waitHandle == -1) {
        // Disabled, not deleted: this may run inside the notifier's own signal.
        if (notifier) {
            notifier->setEnabled(false);
        }
        return;
    }
    if (!notifier || waitHandle != handle_) {
        // One notifier per handle; the line keeps one handle for each wait while it is open.
#ifdef _WIN32
        (void)wait_;  // an event is signalled whatever it waits for
        auto made = std::make_unique<Notifier>(reinterpret_cast<HANDLE>(waitHandle));
        connect(made.get(), &QWinEventNotifier::activated, this, &LineWatcher::signalled);
#else
        auto made = std::make_unique<Notifier>(
            static_cast<qintptr>(waitHandle),
            wait_ == Wait::Readable ? QSocketNotifier::Read : QSocketNotifier::Write);
        connect(made.get(), &QSocketNotifier::activated, this, &LineWatcher::signalled);
#endif
        notifier = made.get();
        notifier_ = std::move(made);
        handle_ = waitHandle;
    }
    notifier->setEnabled(true);
}
