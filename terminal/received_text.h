// What comes in from the line, as the receive box shows it: each tick's bytes decoded, a character
// cut between reads given a grace to complete, a CR LF cut between ticks kept one line break, and
// the bytes behind each text. No Qt and no clock of its own, so that its tests set the time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "text_decoder.h"

namespace terminal {

// How long the first bytes of a character may wait for the rest before they are shown as they
// are: at 9600 baud the bytes of one character come about a millisecond apart, but a device or
// a USB adapter may pause between them for a few ticks.
inline constexpr std::chrono::milliseconds kCutCharacterGrace{250};

// How much of a read is decoded before a receive buffer that filled meanwhile may be handed over:
// some 15–30 µs of decoding, against the 5 ms a fast device takes to fill one.
inline constexpr std::size_t kTakenPerPiece = 32 * 1024;

// The most of one read's text the receive box keeps, for showing and for its copy actions: the
// end of it. A fast device's read is megabytes, of which the box shows a few lines; only the end
// that it keeps is decoded, and the box keeps the same number of the read's last bytes.
inline constexpr std::size_t kShownOfARead = 256 * 1024;

// A read cut to its last this many bytes shows the same text as the whole read: those that decide
// the end the box keeps, and the few before them that may complete a character cut. What came
// before them need not be kept for the box.
inline constexpr std::size_t kBytesDecidingShownEnd = 3 * kShownOfARead + 16;

class ReceivedText {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Between two pieces of a long read: a receive buffer that filled meanwhile is taken.
    using KeepUp = std::function<void()>;

    explicit ReceivedText(Clock now = std::chrono::steady_clock::now);

    // A connection begins or ends: nothing held, nothing pending, and the room a stream made the
    // buffers grow to given back.
    void reset();
    // One tick's bytes, empty when the line was quiet. True when the box has something new to
    // show: text() and bytes(), which stay until the next take() and while `read` is unchanged.
    bool take(std::string_view read, const KeepUp& keepUp = {});

    // The end of the read's text: its last kShownOfARead UTF-16 units, less half a character at
    // the front.
    const std::u16string& text() const { return text_; }
    // The bytes the read's text came from, as they came: a lone LF the text left out among
    // them. Of a long read, its end: at least as many bytes as the text keeps units.
    std::string_view bytes() const { return shownBytes_; }

private:
    // Gives back what a stream made the buffers grow to, once the line is quiet.
    void releaseScratch();

    Clock now_;
    TextDecoder decoder_;
    std::u16string text_;                 // the last text shown, its room reused by each tick
    std::string_view shownBytes_;         // into the read, or into joinedBytes_
    std::string joinedBytes_;             // a read's bytes with what came before it
    std::string bytesNotShown_;           // a lone LF's, which come with the next text shown
    std::u16string textBeforeHeldBytes_;  // the text of the read that left bytes held back
    std::string bytesBeforeHeld_;         // and the bytes that text came from
    std::chrono::steady_clock::time_point heldSince_;  // when the held bytes came
    bool shownEndsWithCr_ = false;  // so an LF that follows in the next read completes it
};

// Hands memory the program has freed back to the system where the allocator would keep it for
// later: after a stream, megabytes of it. For a moment when nothing is streaming.
void returnFreedMemory();

}  // namespace terminal
