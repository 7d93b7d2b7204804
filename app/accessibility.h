#pragma once
// Names and descriptions for screen readers and UI automation. The grid's
// 36 boxes have no captions of their own, so without these they would all
// read as an unnamed text field.

class TForm1;

namespace cams {

void describeControls(TForm1 &form);

} // namespace cams
