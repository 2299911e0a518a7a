#include "received_text.h"

#include <type_traits>
#include <utility>

#include "serial_port.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace terminal {
namespace {

bool continuesACharacter(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The first bytes of a read may complete a character the last read cut.
constexpr std::size_t kMayCompleteACut = 3;
// No character takes more than three bytes a unit, and a cut one at the end shows nothing.
constexpr std::size_t kEnoughBytes = 3 * kShownOfARead + 12;
// startOfShownEnd() finds its start within kEnoughBytes of the end of any read this long.
static_assert(kEnoughBytes + kMayCompleteACut < kBytesDecidingShownEnd);

// Where decoding `read` may start for a text that ends exactly as the whole read's does and
// holds at least kShownOfARead units; 0 when the read is not that much longer. A byte that
// continues no character starts one in any decoding, so decoding from it gives the same text
// after it. The first bytes are never the start.
std::size_t startOfShownEnd(std::string_view read) {
    std::size_t begun = 0;  // characters begun after `at`, each at least one unit
    for (std::size_t at = read.size(); at > kMayCompleteACut;) {
        --at;
        if (!continuesACharacter(read[at]) && ++begun > kShownOfARead) {
            return at;  // the last may be cut, and wait for the next read
        }
        if (read.size() - at >= kEnoughBytes) {
            // Three continuing bytes in a row end any character begun before them.
            std::size_t start = at;
            while (start < at + 3 && continuesACharacter(read[start])) {
                ++start;
            }
            return start;
        }
    }
    return 0;
}

// What the box keeps of a text: its end, never starting with the second half of a pair, which a
// decoded text has only where it was cut.
void keepShownEnd(std::u16string& text) {
    if (text.size() > kShownOfARead) {
        text.erase(0, text.size() - kShownOfARead);
    }
    if (!text.empty() && text.front() >= 0xDC00 && text.front() <= 0xDFFF) {
        text.erase(0, 1);
    }
}

}  // namespace

ReceivedText::ReceivedText(Clock now) : now_(std::move(now)) {}

void ReceivedText::reset() {
    decoder_.reset();
    textBeforeHeldBytes_.clear();
    bytesBeforeHeld_.clear();
    bytesNotShown_.clear();
    shownEndsWithCr_ = false;
    releaseScratch();
}

bool ReceivedText::take(std::string_view read, const KeepUp& keepUp) {
    const std::size_t heldBefore = decoder_.heldBytes();
    if (read.empty() && (heldBefore == 0 || now_() - heldSince_ < kCutCharacterGrace)) {
        // The common, quiet tick: nothing to decode or show, or a cut character still within
        // its grace.
        text_.clear();
        if (heldBefore == 0) {
            releaseScratch();  // nothing waits that the scratch still holds the text of
        }
        return false;
    }
    // Only the end the box keeps is decoded: the bytes before it, and any held before them,
    // change nothing of it. The read may be only the end of what came, so what was held before
    // it need not be next to it.
    const std::size_t start = startOfShownEnd(read);
    if (start > 0) {
        decoder_.reset();
        bytesNotShown_.clear();
    }
    // The text shown decodes from what was held back before this read and the read itself,
    // less what this read leaves held back for the next one: mostly the read alone, uncopied.
    const bool joined = !bytesNotShown_.empty() || decoder_.heldBytes() > 0;
    if (joined) {
        joinedBytes_.assign(bytesNotShown_);
        bytesNotShown_.clear();
        joinedBytes_.append(decoder_.held());
        joinedBytes_.append(read);
    }
    // The text goes into the room the last one had. A stream's read is megabytes: it is taken
    // in pieces, and between them a receive buffer that filled meanwhile is handed over, so the
    // device is not held back for the whole read.
    text_.clear();
    text_.reserve(read.size() - start + decoder_.heldBytes());
    for (std::size_t at = start;;) {
        const std::string_view piece = read.substr(at, kTakenPerPiece);
        decoder_.decodeAppending(piece, text_);
        at += piece.size();
        if (at >= read.size()) {
            break;
        }
        if (keepUp) {
            keepUp();
        }
    }
    std::string_view shown = read.substr(0, read.size() - decoder_.heldBytes());
    if (joined) {
        joinedBytes_.resize(joinedBytes_.size() - decoder_.heldBytes());
        shown = joinedBytes_;
    }
    if (decoder_.heldBytes() > 0 && (heldBefore == 0 || !text_.empty())) {
        // New held bytes start their own grace; bytes that only add to a character still cut
        // (nothing shown) keep the grace it began with.
        heldSince_ = now_();
    }
    if (shownEndsWithCr_ && start == 0 && !text_.empty() && text_.front() == u'\n') {
        // CR LF is one line break, even when a tick fell between the two: the LF ends the line
        // the CR already ended, and on its own it is nothing new to show. It stays among the
        // bytes, which are what the device sent.
        text_.erase(0, 1);
        shownEndsWithCr_ = false;
    }
    keepShownEnd(text_);
    if (read.empty()) {
        // A quiet tick releases the bytes the previous read held back. They end that read's
        // text, so the box shows it whole rather than the bytes alone.
        if (!text_.empty()) {
            text_.insert(0, textBeforeHeldBytes_);
            keepShownEnd(text_);
            joinedBytes_.insert(0, bytesBeforeHeld_);  // joined: this read brought no bytes
            shown = joinedBytes_;
        }
        textBeforeHeldBytes_.clear();
        bytesBeforeHeld_.clear();
    } else if (decoder_.heldBytes() == 0) {
        textBeforeHeldBytes_.clear();
        bytesBeforeHeld_.clear();
    } else if (!(text_.empty() && heldBefore > 0)) {
        // Held bytes that merely grew still end the read that began them.
        textBeforeHeldBytes_ = text_;
        bytesBeforeHeld_.assign(shown);
    }
    if (text_.empty()) {
        bytesNotShown_.assign(shown);  // an LF alone in its read goes with the next bytes shown
        return false;
    }
    shownEndsWithCr_ = text_.back() == u'\r';
    shownBytes_ = shown;
    return true;
}

void ReceivedText::releaseScratch() {
    // Room a stream made these grow to goes back once the line is quiet; a chatty line keeps
    // its few kilobytes. The port let its own buffers go on the same quiet poll, just before
    // this tick, so one hand-back serves both.
    bool released = false;
    auto release = [&](auto& buffer) {
        if (buffer.capacity() > serial::kQuietBufferBytes / sizeof(buffer[0])) {
            std::remove_reference_t<decltype(buffer)>().swap(buffer);
            released = true;
        }
    };
    release(text_);
    release(joinedBytes_);
    release(textBeforeHeldBytes_);
    release(bytesBeforeHeld_);
    if (released) {
        shownBytes_ = {};
        returnFreedMemory();
    }
}

void returnFreedMemory() {
#if defined(__GLIBC__)
    // glibc keeps freed heap pages for the next allocation; a stream leaves megabytes of them.
    // Windows' heap gives a block as large as a stream's buffers back when it is freed.
    malloc_trim(0);
#endif
}

}  // namespace terminal
