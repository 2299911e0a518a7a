/*
 * Paints the group box by hand, in order: the line, a background patch that interrupts it, then
 * the caption on that patch.
 */
#include "caption_frame.h"

#include <qdrawutil.h>

#include <QPainter>

void CaptionOnBorderFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    // A font 15 pixels high puts the top edge at 7.
    const int lineY = metrics.height() / 2;
    qDrawShadeRect(&painter, rect().adjusted(0, lineY, 0, 0), palette(), true, 1, 0);
    const QRect caption(kCaptionLeft, 0, metrics.horizontalAdvance(title()) + 2 * kCaptionGap,
                        metrics.height());
    painter.fillRect(caption, palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(caption, Qt::AlignCenter, title());
}
