#pragma once

// Waiting on the note editor's web page: its engine works on threads and processes of its own,
// so the waits run a real event loop.

#include "TestSupport.h"

#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>
#include <memory>

namespace apptest {

using mvtest::waitOnLoop;

// Waits until the editor inside the page has the page's keyboard focus (a click reaches the
// page's renderer some time after the toolkit has moved its focus).
inline bool waitForPageEditorFocus(QWebEngineView* view, int timeoutMs = 20'000)
{
    // Shared with the answers, which may come after the wait has ended.
    auto focused = std::make_shared<bool>(false);
    auto asking = std::make_shared<bool>(false);
    return waitOnLoop([=] {
        if (!*focused && !*asking) {
            *asking = true;
            view->page()->runJavaScript(QStringLiteral("!!(window.view && window.view.hasFocus)"),
                                        [focused, asking](const QVariant& v) {
                                            *focused = v.toBool();
                                            *asking = false;
                                        });
        }
        return *focused;
    }, timeoutMs);
}

}  // namespace apptest
