#pragma once
// Where the window opens: its designed place and size unless the screen's
// free area (without panels) is too small for them.

#include <QRect>

namespace cams {

// `frame` (the outer frame, as designed) when it lies inside `area`;
// otherwise moved, and made smaller only where it is larger than `area`, so
// that the whole frame lies inside. An empty `area` (no screen known)
// leaves the frame as it is.
[[nodiscard]] QRect fitFrame(const QRect &frame, const QRect &area);

} // namespace cams
