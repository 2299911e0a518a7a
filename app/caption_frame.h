// A frame the way the classic desktop draws one: an etched line with the caption on its top
// border, the line running through the caption's middle.
#pragma once

#include <QGroupBox>

class CaptionOnBorderFrame : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

    // The caption stands this far in from the left edge, with this much space on each side.
    static constexpr int kCaptionLeft = 6;
    static constexpr int kCaptionGap = 2;

protected:
    void paintEvent(QPaintEvent* event) override;
};
