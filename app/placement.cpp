/*
 * Shrinks a window frame to the area's size if needed, then shifts it inside; an empty area leaves
 * it unchanged.
 */
#include "placement.h"

namespace cams {

QRect fitFrame(const QRect &frame, const QRect &area) {
    if (area.isEmpty())
        return frame;
    QRect fitted(frame.topLeft(), frame.size().boundedTo(area.size()));
    // With area x 0 to 99, a frame at 80, 50 wide, ends at 129 and moves to 50.
    if (fitted.right() > area.right())
        fitted.moveRight(area.right());
    if (fitted.bottom() > area.bottom())
        fitted.moveBottom(area.bottom());
    if (fitted.left() < area.left())
        fitted.moveLeft(area.left());
    if (fitted.top() < area.top())
        fitted.moveTop(area.top());
    return fitted;
}

} // namespace cams
