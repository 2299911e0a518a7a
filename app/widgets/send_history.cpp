#include "send_history.h"

#include <algorithm>

#include "text_edit_model.h"

void SendHistory::add(const QString& text) {
    recalled_ = -1;
    if (text.isEmpty() || text.size() > kCharacters ||
        (!entries_.empty() && entries_.back() == text)) {
        return;
    }
    entries_.push_back(text);
    characters_ += text.size();
    while (qsizetype(entries_.size()) > kSize || characters_ > kCharacters) {
        characters_ -= entries_.front().size();
        entries_.erase(entries_.begin());
    }
}

void SendHistory::recall(bool older, TextEditModel& line) {
    if (recalled_ >= 0 && line.revision() != shownRevision_) {
        recalled_ = -1;  // an edited entry is the user's own text now
    }
    const auto count = static_cast<qsizetype>(entries_.size());
    qsizetype next = recalled_;
    if (older) {
        // The box keeps what was just sent, so the first Up skips the entry that is the text.
        const qsizetype newest =
            count > 1 && entries_.back() == line.text() ? count - 2 : count - 1;
        next = recalled_ < 0 ? newest : std::max<qsizetype>(0, recalled_ - 1);
    } else if (recalled_ >= 0) {
        next = recalled_ + 1 < count ? recalled_ + 1 : -1;
    }
    if (next == recalled_ || (next >= 0 && next >= count)) {
        return;  // nothing older, or already the user's own text
    }
    if (recalled_ < 0) {
        draft_ = line.text();
    }
    line.replaceAll(next >= 0 ? entries_[static_cast<std::size_t>(next)] : draft_);
    shownRevision_ = line.revision();
    recalled_ = next;
    if (next < 0) {
        draft_.clear();
    }
}
