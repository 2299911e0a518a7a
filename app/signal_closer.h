// A termination request from outside (SIGTERM at logout or from kill, SIGINT from Ctrl+C in the
// terminal that started the program, SIGHUP when that terminal goes away) closes the window the
// way its close button does, so the line is released and its settings are given back. POSIX
// only: Windows sends no such signals to a windowed program.
#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

class SignalCloser : public QObject {
    Q_OBJECT

public:
    // One at a time: the signal handlers write to this object's pipe.
    explicit SignalCloser(QWidget* window);
    ~SignalCloser() override;

private:
    void closeWindow();

    QWidget* window_;
    QSocketNotifier* notifier_ = nullptr;
};
