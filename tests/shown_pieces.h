// What the receive box is given of a stream, tick by tick, checked against what the device sent:
// each tick's bytes are the stream's own, in order, at or after where the last tick's ended, or the
// last tick's again with the bytes of a cut character it held back. Bytes may be passed over only
// before a read long enough that the box is given just its end.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "received_text.h"

namespace testing_support {

class ShownPieces {
public:
    explicit ShownPieces(std::string_view stream) : stream_(stream) {}

    void add(std::string_view bytes) {
        if (bytes.empty() || !inOrder_) {
            return;
        }
        std::size_t at = end_;
        if (startsAt(lastStart_, bytes) && lastStart_ + bytes.size() > end_) {
            // The last text again with the bytes it held back for a cut character, released.
            at = lastStart_;
        } else if (!startsAt(at, bytes)) {
            // Only the end of a long read: it lies further on, and is long itself.
            constexpr std::size_t kProbe = 64;
            at = stream_.find(bytes.substr(0, kProbe), end_);
            while (at != std::string_view::npos && !startsAt(at, bytes)) {
                at = stream_.find(bytes.substr(0, kProbe), at + 1);
            }
            if (at == std::string_view::npos || bytes.size() < terminal::kShownOfARead) {
                inOrder_ = false;
                return;
            }
        }
        lastStart_ = at;
        end_ = at + bytes.size();
    }
    // Every piece so far was where it may be.
    bool inOrder() const { return inOrder_; }
    // The last piece ended where the stream does, or at `end` of it.
    bool reachedEnd() const { return reachedEnd(stream_.size()); }
    bool reachedEnd(std::size_t end) const { return inOrder_ && end_ == end; }

private:
    bool startsAt(std::size_t at, std::string_view bytes) const {
        return at + bytes.size() <= stream_.size() &&
               std::memcmp(stream_.data() + at, bytes.data(), bytes.size()) == 0;
    }

    std::string_view stream_;
    std::size_t lastStart_ = 0;
    std::size_t end_ = 0;
    bool inOrder_ = true;
};

}  // namespace testing_support
