/*
 * Turns the library service's window interface into plain callbacks: each override forwards to its
 * function member when that member is set and does nothing otherwise, and chooseLibraryFile
 * returns an empty string when no chooser is set. The window fills only the members it needs, and
 * the service's calls to the others have no effect.
 */
#pragma once

#include "library/LibraryService.h"

#include <functional>

namespace kv::ui {

// The library service's window side, made of the window's own calls.
class WindowLibraryUi : public library::LibraryUi {
public:
    std::function<void(int, const QString&)> status;
    std::function<void(const QString&)> caption;
    std::function<void()> wait;
    std::function<void()> unwait;
    std::function<QString(const QString&)> choose;
    std::function<void(int)> shortcuts;

    void setStatus(int panel, const QString& text) override {
        if (status)
            status(panel, text);
    }
    void setCaption(const QString& text) override {
        if (caption)
            caption(text);
    }
    void beginWait() override {
        if (wait)
            wait();
    }
    void resetWait() override {
        if (unwait)
            unwait();
    }
    QString chooseLibraryFile(const QString& startFile) override { return choose ? choose(startFile) : QString(); }
    void shortcutsChanged(int pressed) override {
        if (shortcuts)
            shortcuts(pressed);
    }
};

} // namespace kv::ui
