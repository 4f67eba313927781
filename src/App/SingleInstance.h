#pragma once

// One running client per settings folder. A second start with item links hands them to the
// running instance over a local socket and exits; the running instance reads each link as one
// line of UTF-8 text. The socket's name is derived from the settings folder, so a separate
// try-out (its own settings) never talks to the user's real client.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr int maxLineBytes = 2048;
    static constexpr int maxLinesPerConnection = 16;

    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket name for the current settings folder.
    static QString defaultName();
    // The socket name of the client whose user-defaults file is `defaultsPath`.
    static QString nameFor(const QString& defaultsPath);
    // Gives the links to a running instance; true when one answered. An instance without links
    // to give still counts as answered when it accepts the connection.
    static bool deliverToRunning(const QString& name, const QStringList& links, int timeoutMs = 2000);
    // Starts listening; false when another instance holds the name.
    bool listen();
    const QString& name() const { return m_name; }

    // Splits received bytes into complete lines; consumed bytes are removed from `buffer`.
    // Lines longer than maxLineBytes are dropped whole; `overflow` is set when the buffer holds
    // more than one line's worth without a line end (the sender is cut off).
    static QStringList takeLines(QByteArray& buffer, bool& overflow);

Q_SIGNALS:
    void linkReceived(const QString& text);

private:
    void onConnection();

    QString m_name;
    QLocalServer* m_server = nullptr;
};
