#include <windows.h>

#include <QWidget>
#include <algorithm>
#include <array>
#include <string>

#include "window_place.h"

namespace {

std::wstring textOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring classOf(HWND window) {
    std::array<wchar_t, 256> name{};
    const int length = GetClassNameW(window, name.data(), static_cast<int>(name.size()));
    return std::wstring(name.data(), static_cast<std::size_t>(std::max(length, 0)));
}

struct Search {
    HWND self;
    std::wstring windowClass;
    std::wstring title;
    HWND found = nullptr;
};

// The topmost other window of this program's class and title, shown and not minimised. Its
// message boxes carry the same title but belong to it, so only unowned windows count.
BOOL CALLBACK findCopy(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    if (window == search->self || !IsWindowVisible(window) || IsIconic(window) ||
        GetWindow(window, GW_OWNER) != nullptr || classOf(window) != search->windowClass ||
        textOf(window) != search->title) {
        return TRUE;
    }
    search->found = window;
    return FALSE;  // the windows come from the top down
}

}  // namespace

void cascadeFromOpenCopy(QWidget& window) {
    const auto self = reinterpret_cast<HWND>(window.winId());  // made now, not yet shown
    Search search{self, classOf(self), textOf(self)};
    EnumWindows(findCopy, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
        return;  // the first copy stays where the system puts it
    }
    RECT other{};
    RECT own{};
    POINT otherClient{0, 0};
    if (!GetWindowRect(search.found, &other) || !GetWindowRect(self, &own) ||
        !ClientToScreen(search.found, &otherClient)) {
        return;
    }
    // The other window's caption and top border, in its monitor's pixels.
    const LONG step = otherClient.y - other.top;
    LONG left = other.left + step;
    LONG top = other.top + step;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (GetMonitorInfoW(MonitorFromWindow(search.found, MONITOR_DEFAULTTONEAREST), &monitor)) {
        // Off the work area's edge, the cascade starts again at its corner.
        const RECT& work = monitor.rcWork;
        if (left + (own.right - own.left) > work.right ||
            top + (own.bottom - own.top) > work.bottom) {
            left = work.left;
            top = work.top;
        }
    }
    SetWindowPos(self, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
