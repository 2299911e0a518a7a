// Desktops without a taskbar progress: the send box's own bar is the progress.
#include "taskbar_progress.h"

struct TaskbarProgress::Shell {};

TaskbarProgress::TaskbarProgress(QWidget* window) : window_(window) {}

TaskbarProgress::~TaskbarProgress() = default;

void TaskbarProgress::show(std::size_t, std::size_t) {}
