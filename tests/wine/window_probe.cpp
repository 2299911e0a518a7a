// What Windows' window manager knows of a program's top-level windows, for the Wine tests:
//   window_probe style TITLE   style=0x........ exstyle=0x........ outer=WxH client=WxH
//   window_probe texts TITLE   the text of every control of every visible window so titled,
//                              one a line, in UTF-8 (a message box's text and its buttons)
//   window_probe close TITLE   closes the window as its close box does, wherever it is on the
//                              screen and whatever covers it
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
    const std::wstring command = argc == 3 ? argv[1] : L"";
    if (command != L"style" && command != L"texts" && command != L"close") {
        std::fputs("usage: window_probe style|texts|close TITLE\n", stderr);
        return 2;
    }
    Search search{argv[2], {}};
    EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
    if (search.found.empty()) {
        std::fputs("no visible window with that title\n", stderr);
        return 1;
    }
    if (command == L"close") {
        PostMessageW(search.found.front(), WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    if (command == L"texts") {
        for (const HWND window : search.found) {
            EnumChildWindows(window, printChild, 0);
        }
        return 0;
    }
    const HWND window = search.found.front();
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
