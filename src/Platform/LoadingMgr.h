#pragma once

// The application's loading indicator: a count of running requests and whether any runs.
// GUI thread only.

#include <QObject>

class LoadingMgr : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
public:
    static LoadingMgr& shared();

    bool isLoading() const { return m_isLoading; }
    qint64 activeReqs() const { return m_activeReqs; }

    // A piece of work started: one more running request, busy.
    void begin();
    // A piece of work ended: one fewer (never below 0); idle when the count was 1 or less.
    void end();
    // Back to the start state (tests, and a session that ends with requests still counted).
    void reset();

Q_SIGNALS:
    void isLoadingChanged(bool isLoading);

private:
    LoadingMgr() = default;
    void setLoading(bool v);
    bool m_isLoading = false;
    qint64 m_activeReqs = 0;
};
