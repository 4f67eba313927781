#pragma once

// The edit sessions of one item family's tabs, by the key of the edited item: its file id, or the
// uuid of a new item's tab. A session belongs to its tab, not to a screen: every screen the tab
// shows finds the session here and attaches to it, so that a save started on one screen is seen
// (and its end is taken) by the screen shown next. A session leaves when the user has decided the
// edit's fate or when nothing holds it any more.
//
// GUI thread only.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class EditSessions {
public:
    QObject* find(const QString& key) const
    {
        const auto it = m_byKey.constFind(key);
        return it == m_byKey.cend() ? nullptr : it->data();
    }
    void add(const QString& key, QObject* session) { m_byKey.insert(key, session); }
    // Every key of `session` goes (and the keys of sessions already deleted).
    void remove(const QObject* session)
    {
        for (auto it = m_byKey.begin(); it != m_byKey.end();) {
            if (it->isNull() || it->data() == session) it = m_byKey.erase(it);
            else ++it;
        }
    }
    bool isEmpty() const
    {
        for (const QPointer<QObject>& s : m_byKey)
            if (s) return false;
        return true;
    }

private:
    QHash<QString, QPointer<QObject>> m_byKey;
};
