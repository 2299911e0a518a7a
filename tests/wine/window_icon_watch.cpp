// The icon a window gives the X display, for the Wine tests: Wine hands a window's icon over as
// _NET_WM_ICON, the one the desktop shows, and replaces it whenever the program sets another.
//   window_icon_watch TITLE SIDE FOLDER
// Waits (up to 30 s) for a top-level window titled TITLE to map and writes its SIDE x SIDE icon,
// drawn over white, as raw RGB into FOLDER/map.rgb: the icon as it was when the window mapped.
// Two seconds later it writes the icon then shown into FOLDER/later.rgb. Prints the sizes the
// window offers. Exit status 1 when no window maps, 3 when the window has no icon of that size,
// 4 when the icon changed between the map and the reading, so that what was shown at the map is
// not known.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

std::string nameOf(Display* display, Window window) {
    char* name = nullptr;
    std::string result;
    if (XFetchName(display, window, &name) && name != nullptr) {
        result = name;
        XFree(name);
    }
    return result;
}

// _NET_WM_ICON: width, height, then width x height ARGB values, for each size in turn.
std::vector<unsigned long> iconsOf(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, property, 0, 1 << 22, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
        const auto* first = reinterpret_cast<const unsigned long*>(data);
        if (format == 32) {
            values.assign(first, first + count);
        }
        XFree(data);
    }
    return values;
}

// Writes the side x side icon over white; false when the window offers no such size.
bool writeIcon(const std::vector<unsigned long>& icons, unsigned long side, const std::string& path,
               std::string* sizes) {
    bool written = false;
    for (std::size_t at = 0; at + 2 <= icons.size();) {
        const unsigned long width = icons[at];
        const unsigned long height = icons[at + 1];
        const std::size_t pixels = width * height;
        if (at + 2 + pixels > icons.size()) {
            break;
        }
        *sizes +=
            (sizes->empty() ? "" : " ") + std::to_string(width) + "x" + std::to_string(height);
        if (width == side && height == side && !written) {
            std::FILE* out = std::fopen(path.c_str(), "wb");
            if (out == nullptr) {
                return false;
            }
            for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
                const unsigned long argb = icons[at + 2 + pixel] & 0xFFFFFFFFUL;
                const unsigned long alpha = argb >> 24;
                for (const int shift : {16, 8, 0}) {
                    const unsigned long channel = (argb >> shift) & 0xFF;
                    std::fputc(static_cast<int>((channel * alpha + 255 * (255 - alpha)) / 255),
                               out);
                }
            }
            written = std::fclose(out) == 0;
        }
        at += 2 + pixels;
    }
    return written;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fputs("usage: window_icon_watch TITLE SIDE FOLDER\n", stderr);
        return 2;
    }
    const std::string title = argv[1];
    const unsigned long side = std::strtoul(argv[2], nullptr, 10);
    const std::string folder = argv[3];
    // The display may be busy starting Wine's own connections: a few tries before giving up.
    Display* display = XOpenDisplay(nullptr);
    for (int tries = 0; display == nullptr && tries < 20; ++tries) {
        timespec pause{0, 100'000'000};
        nanosleep(&pause, nullptr);
        display = XOpenDisplay(nullptr);
    }
    if (display == nullptr) {
        const char* name = std::getenv("DISPLAY");
        std::fprintf(stderr, "window_icon_watch: cannot open the display %s\n",
                     name != nullptr ? name : "(DISPLAY is not set)");
        return 2;
    }
    const Atom iconProperty = XInternAtom(display, "_NET_WM_ICON", False);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    const std::time_t deadline = std::time(nullptr) + 30;
    Window mapped = None;
    while (mapped == None) {
        if (XPending(display) == 0) {
            if (std::time(nullptr) > deadline) {
                std::fputs("window_icon_watch: no window so titled mapped\n", stderr);
                return 1;
            }
            pollfd wait{ConnectionNumber(display), POLLIN, 0};
            poll(&wait, 1, 100);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify) {
            // Its property changes from now on, so that a change after the map is seen.
            XSelectInput(display, event.xcreatewindow.window, PropertyChangeMask);
        } else if (event.type == MapNotify && event.xmap.event == root &&
                   nameOf(display, event.xmap.window) == title) {
            mapped = event.xmap.window;
        }
    }
    std::string sizes;
    const std::vector<unsigned long> atMap = iconsOf(display, mapped, iconProperty);
    // Events come before the reply to a request made after them: a change of the icon between
    // the map and the reading above is in the queue now.
    XEvent change;
    while (XCheckTypedWindowEvent(display, mapped, PropertyNotify, &change)) {
        if (change.xproperty.atom == iconProperty) {
            std::fputs("window_icon_watch: the icon changed before it could be read\n", stderr);
            return 4;
        }
    }
    if (!writeIcon(atMap, side, folder + "/map.rgb", &sizes)) {
        std::fprintf(stderr, "window_icon_watch: no %lux%lu icon at the map (sizes: %s)\n", side,
                     side, sizes.c_str());
        return 3;
    }
    std::printf("map: %s\n", sizes.c_str());
    timespec twoSeconds{2, 0};
    nanosleep(&twoSeconds, nullptr);
    sizes.clear();
    if (!writeIcon(iconsOf(display, mapped, iconProperty), side, folder + "/later.rgb", &sizes)) {
        std::fprintf(stderr, "window_icon_watch: no %lux%lu icon later (sizes: %s)\n", side, side,
                     sizes.c_str());
        return 3;
    }
    std::printf("later: %s\n", sizes.c_str());
    XCloseDisplay(display);
    return 0;
}
