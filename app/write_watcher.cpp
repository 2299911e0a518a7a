#include "write_watcher.h"

#ifdef _WIN32
#include <windows.h>

#include <QWinEventNotifier>
using Notifier = QWinEventNotifier;
#else
#include <QSocketNotifier>
using Notifier = QSocketNotifier;
#endif

WriteWatcher::WriteWatcher(QObject* parent) : QObject(parent) {}

WriteWatcher::~WriteWatcher() = default;

void WriteWatcher::watch(std::intptr_t waitHandle) {
    auto* notifier = static_cast<Notifier*>(notifier_.get());
    if (waitHandle == -1) {
        // Disabled, not deleted: this may run inside the notifier's own signal.
        if (notifier) {
            notifier->setEnabled(false);
        }
        return;
    }
    if (!notifier || waitHandle != handle_) {
        // One notifier per handle; the line keeps one handle to wait on while it is open.
#ifdef _WIN32
        auto made = std::make_unique<Notifier>(reinterpret_cast<HANDLE>(waitHandle));
        connect(made.get(), &QWinEventNotifier::activated, this, &WriteWatcher::writable);
#else
        auto made =
            std::make_unique<Notifier>(static_cast<qintptr>(waitHandle), QSocketNotifier::Write);
        connect(made.get(), &QSocketNotifier::activated, this, &WriteWatcher::writable);
#endif
        notifier = made.get();
        notifier_ = std::move(made);
        handle_ = waitHandle;
    }
    notifier->setEnabled(true);
}
