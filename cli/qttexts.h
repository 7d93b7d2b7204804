#pragma once
// Qt's own texts that reach the user (the command-line parser's help headings
// and errors, the JSON reader's errors) come from Qt's translation, which the
// program loads only when one of them is about to be shown: most runs show
// none, and loading it is a tenth of what a start costs.

namespace cams::cli {

// What loads the translation; the program sets it before any command runs.
// Without one (the tests that run commands in process) Qt's texts stay as
// Qt has them.
void setQtTextsLoader(void (*load)());

// Loads Qt's translation the first time it is called with a loader set.
// True when it was loaded by this call: texts Qt made before it, such as a
// parser's errors, are then worth making again.
bool loadQtTexts();

} // namespace cams::cli
