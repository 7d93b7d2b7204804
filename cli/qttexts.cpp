/*
 * Runs a registered callback at most once per process; registering another one afterwards does not
 * rearm it.
 */
#include "qttexts.h"

namespace cams::cli {

namespace {
void (*loader)() = nullptr;
bool loaded = false;
} // namespace

void setQtTextsLoader(void (*load)()) {
    loader = load;
}

bool loadQtTexts() {
    if (loaded || !loader)
        return false;
    loaded = true;
    loader();
    return true;
}

} // namespace cams::cli
