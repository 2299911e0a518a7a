#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "tty_devices.h"

namespace serial {
namespace {

// Device numbers of the kernel's terminal multiplexers (include/uapi/linux/major.h).
constexpr unsigned kTtyAuxMajor = 5;  // 5:0 /dev/tty, 5:1 /dev/console, 5:2 /dev/ptmx
constexpr unsigned kConsoleMinor = 1;
constexpr unsigned kPtmxMinor = 2;
constexpr unsigned kBsdPtyMasterMajor = 2;
constexpr unsigned kUnix98PtyMasterFirstMajor = 128;
constexpr unsigned kUnix98PtyMasterLastMajor = 135;
constexpr unsigned kUnix98PtySlaveFirstMajor = 136;
constexpr unsigned kUnix98PtySlaveLastMajor = 143;

// The words of `line`, split at blanks.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string_view::npos) {
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// `text` read whole as a decimal number, or nothing.
std::optional<unsigned> wholeNumber(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Calls `visit` with each line of `text` until it returns true; whether one did.
template <typename Visit>
bool anyLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (visit(text.substr(0, end))) {
            return true;
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return false;
}

}  // namespace

bool isPtyMultiplexer(dev_t device) {
    return ::major(device) == kTtyAuxMajor && ::minor(device) == kPtmxMinor;
}

bool isPtyMaster(dev_t device) {
    const unsigned major = ::major(device);
    return isPtyMultiplexer(device) || major == kBsdPtyMasterMajor ||
           (major >= kUnix98PtyMasterFirstMajor && major <= kUnix98PtyMasterLastMajor);
}

bool isPtySlave(dev_t device) {
    return ::major(device) >= kUnix98PtySlaveFirstMajor &&
           ::major(device) <= kUnix98PtySlaveLastMajor;
}

bool isConsoleMultiplexer(dev_t device) {
    return ::major(device) == kTtyAuxMajor && ::minor(device) == kConsoleMinor;
}

unsigned ptyIndex(dev_t slave) {
    return (::major(slave) - kUnix98PtySlaveFirstMajor) * 256 + ::minor(slave);
}

bool sameLine(const struct stat& st, const struct stat& node) {
    return S_ISCHR(st.st_mode) && st.st_rdev == node.st_rdev &&
           (!isPtySlave(node.st_rdev) || st.st_dev == node.st_dev);
}

bool listedAsConsole(dev_t device, std::string_view consoles) {
    return anyLine(consoles, [device](std::string_view line) {
        // Each line ends in the device's "major:minor".
        const std::vector<std::string_view> words = wordsOf(line);
        if (words.empty()) {
            return false;
        }
        const std::string_view numbers = words.back();
        const std::size_t colon = numbers.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        const std::optional<unsigned> major = wholeNumber(numbers.substr(0, colon));
        const std::optional<unsigned> minor = wholeNumber(numbers.substr(colon + 1));
        return major && minor && makedev(*major, *minor) == device;
    });
}

bool ownedByTerminalDriver(dev_t device, std::string_view drivers) {
    // Each line: name, node, major number, the minor number or range "first-last", type.
    return anyLine(drivers, [device](std::string_view line) {
        const std::vector<std::string_view> words = wordsOf(line);
        if (words.size() < 4 || wholeNumber(words[2]) != ::major(device)) {
            return false;
        }
        const std::string_view minors = words[3];
        const std::size_t dash = minors.find('-');
        const std::optional<unsigned> first = wholeNumber(minors.substr(0, dash));
        const std::optional<unsigned> last =
            dash == std::string_view::npos ? first : wholeNumber(minors.substr(dash + 1));
        const unsigned minor = ::minor(device);
        return first && last && minor >= *first && minor <= *last;
    });
}

}  // namespace serial
