// The progress of a long send on the window's taskbar button, where the desktop's shell shows
// one (Windows' taskbar); elsewhere it does nothing.
#pragma once

#include <cstddef>
#include <memory>

class QWidget;

class TaskbarProgress {
public:
    explicit TaskbarProgress(QWidget* window);
    ~TaskbarProgress();
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    // `done` of `total`; `total` 0 takes the progress away.
    void show(std::size_t done, std::size_t total);

private:
    struct Shell;  // the shell's interface, asked for on the first progress
    QWidget* window_;
    std::unique_ptr<Shell> shell_;
};
