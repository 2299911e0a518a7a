// The desktop around the window as the terminal sees it: message boxes owned by the window, the
// user's browser, and the event loop the line waits on.
#pragma once

#include <QPointer>

#include "qt_watcher.h"
#include "window.h"

class QMessageBox;
class QString;
class QWidget;

class QtDesktop : public terminal::Desktop {
public:
    // Boxes are owned by `owner` and titled like it.
    explicit QtDesktop(QWidget* owner = nullptr);
    void setOwner(QWidget* owner) { owner_ = owner; }

    void report(const std::u16string& message) override;
    bool confirm(const std::u16string& question, const std::u16string& proceed,
                 const std::u16string& keep) override;
    void closeWindowOnceRead() override;
    std::u16string chooseFileToSave() override;
    void openPage(const std::string& url, std::intptr_t owner) override;
    serial::Watcher& lineWatcher() override { return watcher_; }

private:
    QString title() const;

    QWidget* owner_;
    QPointer<QMessageBox> shown_;     // the message on screen, if any
    QPointer<QMessageBox> question_;  // the question waiting for its answer, if any
    QtWatcher watcher_;
};
