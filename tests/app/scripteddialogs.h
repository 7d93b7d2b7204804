#pragma once
// Dialogs that answer from a script and record every box, so window tests
// run headless and can never hang on a modal dialog.

#include "dialogs.h"

#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

class ScriptedDialogs final : public cams::Dialogs {
public:
    // nullopt in a queue means "the user cancelled".
    std::deque<std::optional<QString>> cameraFiles, openPresets, savePresets;
    QStringList messages, errors;
    int dialogsOpened = 0;
    // Runs as each box is shown, to see what else is on screen then.
    std::function<void()> onBox;

    std::optional<QString> openCameraFile() override { return next(cameraFiles); }
    std::optional<QString> openPreset() override { return next(openPresets); }
    std::optional<QString> savePreset() override { return next(savePresets); }
    void message(const QString &text) override {
        messages << text;
        if (onBox)
            onBox();
    }
    void error(const QString &text) override {
        errors << text;
        if (onBox)
            onBox();
    }

    void clear() {
        messages.clear();
        errors.clear();
    }

private:
    std::optional<QString> next(std::deque<std::optional<QString>> &queue) {
        ++dialogsOpened;
        if (queue.empty())
            return std::nullopt;
        auto answer = queue.front();
        queue.pop_front();
        return answer;
    }
};
