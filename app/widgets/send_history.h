// The texts sent before, for Up and Down to bring back into the send box, as a shell's history
// does: the newest last, none sent twice in a row, and what was being typed kept aside meanwhile.
#pragma once

#include <QString>
#include <vector>

class TextEditModel;

class SendHistory {
public:
    // At most this many texts, and together at most kCharacters.
    static constexpr qsizetype kSize = 100;
    // A hundred commands many times over, but not a hundred pastes of megabytes each.
    static constexpr qsizetype kCharacters = 4 << 20;

    // A text that was sent. Empty texts, and one the same as the newest, are not kept.
    void add(const QString& text);

    // Up (`older`) or Down: puts the entry before or after the one shown into `line`, in one step
    // to undo; past the newest comes back what was typed. Once the text shown is edited, it is
    // the user's own text, and Up starts again from the newest.
    void recall(bool older, TextEditModel& line);

private:
    std::vector<QString> entries_;  // oldest first
    qsizetype characters_ = 0;
    qsizetype recalled_ = -1;    // the entry shown, -1 while the text is the user's own
    quint64 shownRevision_ = 0;  // the line's revision once the entry was shown
    QString draft_;              // what was typed before Up went back
};
