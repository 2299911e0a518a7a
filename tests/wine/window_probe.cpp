// What Windows' window manager knows of a program's top-level windows, for the Wine tests:
//   window_probe style TITLE   style=0x........ exstyle=0x........ outer=WxH client=WxH
//   window_probe texts TITLE   the text of every control of every visible window so titled,
//                              one a line, in UTF-8 (a message box's text and its buttons)
//   window_probe close TITLE   closes the window as its close box does, wherever it is on the
//                              screen and whatever covers it
//   window_probe place TITLE   for every visible window so titled that no other window owns,
//                              top first: window=LEFT,TOP client=LEFT,TOP (screen pixels)
//   window_probe clipboard     the clipboard's text, in UTF-8
//   window_probe run COMMAND   runs a command line as the system's list of installed programs
//                              does, waits for it and prints exit=N
// Exit status 1 when no visible window has that title.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring textOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

void printUtf8(const std::wstring& text) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(), size, nullptr, nullptr);
    std::fwrite(bytes.c_str(), 1, bytes.size() - 1, stdout);  // without the final NUL
    std::fputc('\n', stdout);
}

struct Search {
    const wchar_t* title;
    std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    if (IsWindowVisible(window) && textOf(window) == search->title) {
        search->found.push_back(window);
    }
    return TRUE;
}

std::vector<HWND> visibleTitled(const wchar_t* title) {
    Search search{title, {}};
    EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void printClipboard() {
    if (!OpenClipboard(nullptr)) {
        return;
    }
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
            printUtf8(text);
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
}

int run(const wchar_t* command) {
    std::wstring line = command;  // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "cannot start the command: error %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("exit=%lu\n", status);
    return 0;
}

BOOL CALLBACK printChild(HWND child, LPARAM) {
    if (IsWindowVisible(child)) {
        if (const std::wstring text = textOf(child); !text.empty()) {
            printUtf8(text);
        }
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    const std::wstring command = argc >= 2 ? argv[1] : L"";
    if (command == L"clipboard" && argc == 2) {
        printClipboard();
        return 0;
    }
    if (command == L"run" && argc == 3) {
        return run(argv[2]);
    }
    if (argc != 3 || (command != L"style" && command != L"texts" && command != L"close" &&
                      command != L"place")) {
        std::fputs("usage: window_probe style|texts|close|place TITLE, clipboard, run COMMAND\n",
                   stderr);
        return 2;
    }
    const std::vector<HWND> found = visibleTitled(argv[2]);
    if (found.empty()) {
        std::fputs("no visible window with that title\n", stderr);
        return 1;
    }
    if (command == L"close") {
        PostMessageW(found.front(), WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    if (command == L"texts") {
        for (const HWND window : found) {
            EnumChildWindows(window, printChild, 0);
        }
        return 0;
    }
    if (command == L"place") {
        for (const HWND window : found) {
            if (GetWindow(window, GW_OWNER) != nullptr) {
                continue;  // a message box, say
            }
            RECT outer{};
            POINT client{0, 0};
            GetWindowRect(window, &outer);
            ClientToScreen(window, &client);
            std::printf("window=%ld,%ld client=%ld,%ld\n", outer.left, outer.top, client.x,
                        client.y);
        }
        return 0;
    }
    const HWND window = found.front();
    const auto style = static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE));
    const auto extended = static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE));
    RECT outer{};
    RECT client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    std::printf("style=0x%08lx exstyle=0x%08lx outer=%ldx%ld client=%ldx%ld\n", style, extended,
                outer.right - outer.left, outer.bottom - outer.top, client.right - client.left,
                client.bottom - client.top);
    return 0;
}
