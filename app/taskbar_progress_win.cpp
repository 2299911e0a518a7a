// Windows' taskbar button progress (ITaskbarList3, Windows 7 and later). Where the shell does
// not offer it, nothing shows there and the send box's own bar still does.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Must follow windows.h.
#include <shobjidl.h>

#include <QWidget>

#include "taskbar_progress.h"

struct TaskbarProgress::Shell {
    ITaskbarList3* list = nullptr;
};

TaskbarProgress::TaskbarProgress(QWidget* window) : window_(window) {}

TaskbarProgress::~TaskbarProgress() {
    if (shell_ && shell_->list) {
        shell_->list->Release();
    }
}

void TaskbarProgress::show(std::size_t done, std::size_t total) {
    if (!shell_) {
        if (total == 0) {
            return;  // nothing was ever shown there
        }
        // Qt has made COM ready on the window's thread.
        shell_ = std::make_unique<Shell>();
        void* list = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_ITaskbarList3, &list))) {
            shell_->list = static_cast<ITaskbarList3*>(list);
            if (FAILED(shell_->list->HrInit())) {
                shell_->list->Release();
                shell_->list = nullptr;
            }
        }
    }
    if (!shell_->list) {
        return;
    }
    const auto window = reinterpret_cast<HWND>(window_->winId());
    if (total == 0) {
        shell_->list->SetProgressState(window, TBPF_NOPROGRESS);
    } else {
        shell_->list->SetProgressState(window, TBPF_NORMAL);
        shell_->list->SetProgressValue(window, done, total);
    }
}
