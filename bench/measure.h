// What the benchmarks measure with: CPU time used, and time spent in the window's event loop.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAction>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_desktop.h"

namespace bench {

// CPU seconds, user and system, of the process (RUSAGE_SELF) or the calling thread
// (RUSAGE_THREAD).
inline double cpuSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop for `time`, as the program would between a user's actions.
inline void runFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// Whether the command line asks for the run with «Guardar lo recibido…» on (--save).
inline bool savingAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--save") == 0) {
            return true;
        }
    }
    return false;
}

// Starts saving what the connected `window` receives into a fresh file, as the user would from
// the receive box's menu; the file's path, empty when the saving did not start.
inline std::filesystem::path startSaving(QWidget& window, testing_support::TestDesktop& desktop) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vintrala-bench-XXXXXX").string();
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) {
        return {};
    }
    ::close(descriptor);
    desktop.onChooseFile = [pattern] { return QString::fromStdString(pattern); };
    auto* entry = window.findChild<QAction*>(QStringLiteral("guardarRecibido"));
    if (!entry) {
        return {};
    }
    entry->trigger();
    return entry->isChecked() ? std::filesystem::path(pattern) : std::filesystem::path();
}

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace bench
