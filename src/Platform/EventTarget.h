#pragma once

#include <QApplication>
#include <QWidget>

// Application-wide event filters see the events of every object, the web engine's scene items
// included. Those come from a library built without run-time type information, so a member call
// on them (a cast, `isWidgetType()`) cannot be type-checked by a sanitizer build and is reported
// as a fault. A filter therefore recognises a widget by its address: the focus widget first (where
// key events go), then the application's widgets. Call it only for the few event types a filter
// acts on, not for every event.
inline QWidget* eventWidget(QObject* watched)
{
    if (!watched) return nullptr;
    if (QWidget* focus = QApplication::focusWidget(); focus && static_cast<QObject*>(focus) == watched) return focus;
    const QWidgetList all = QApplication::allWidgets();
    for (QWidget* w : all) {
        if (static_cast<QObject*>(w) == watched) return w;
    }
    return nullptr;
}
