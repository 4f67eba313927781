#pragma once

// What the window tests do to the stand-in and through the window system: keys typed into the
// window, and a server write held back until the test releases its answer.

#include "StandInFixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QTest>
#include <QWidget>

namespace apptest {

// Text typed into the window through the window system, one key press and release per character.
inline void typeInto(QWidget& window, const QString& text)
{
    for (QChar c : text) QTest::keyClick(window.windowHandle(), c.toLatin1());
}

// The stand-in carries the next `action` out and keeps its answer until released.
inline void holdNext(const StandIn& standIn, const char* action)
{
    standInControl(standIn, {{"cmd", "queue"}, {"match", action}, {"after_handling", true}, {"held", true}});
}

inline int heldAnswers(const StandIn& standIn)
{
    return standInControl(standIn, {{"cmd", "held_count"}}).value("held").toInt();
}

// Sends the answers kept back; how many there were.
inline int releaseHeld(const StandIn& standIn)
{
    return standInControl(standIn, {{"cmd", "release_held"}}).value("released").toInt();
}

inline int requestsOf(const StandIn& standIn, const QString& action)
{
    int n = 0;
    for (const QJsonValue& r : standInControl(standIn, {{"cmd", "requests"}}).value("requests").toArray())
        if (r.toObject().value("action").toString() == action) ++n;
    return n;
}

// What the stand-in holds of a record: its newest row, body and metadata as its Safe reads them.
inline QJsonObject storedRecord(const StandIn& standIn, const QString& id)
{
    return standInControl(standIn, {{"cmd", "writes_state"}, {"id", id}});
}

}  // namespace apptest
