#pragma once

// One running client per settings folder and user. A second start hands its item links (if any)
// to the running instance over a local socket and exits; the running instance reads each link as
// one line of UTF-8 text and brings its window forward for every start that reaches it. The
// hand-over counts only when the running instance answers "ok": an instance that is quitting (its
// socket still there, its event loop gone) answers nothing, and the start goes on by itself.
//
// The socket lives in a folder only this user can enter ($XDG_RUNTIME_DIR, or a folder of our
// own under the temporary folder), and both ends check that the other end is a process of the
// same user: a socket of another user is never handed a link, and a connection of another user
// is dropped unread. The socket's name is derived from the settings folder, so a separate
// try-out (its own settings) never talks to the user's real client.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr int maxLineBytes = 2048;
    static constexpr int maxLinesPerConnection = 16;
    // How long a start waits for another start of this user to finish setting up its socket.
    static constexpr int setupLockWaitMs = 5000;

    // `path`: the socket's full path (nameFor gives it); empty when no private folder was found.
    explicit SingleInstance(QString path, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket path for the current settings folder.
    static QString defaultName();
    // The socket path of the client whose user-defaults file is `defaultsPath`, inside
    // socketFolder() of this process's runtime and temporary folders; empty when there is none.
    static QString nameFor(const QString& defaultsPath);
    // The folder for the socket: `runtimeDir` when it is a folder (not a link) of this user that
    // nobody else may enter; otherwise "mirvanta-<uid>" in `tempDir`, made with mode 0700 when
    // missing and used only when it passes the same test; empty when neither does.
    static QString socketFolder(const QString& runtimeDir, const QString& tempDir);
    // The user id of the process at the other end of a connected local socket.
    static std::optional<uint> peerUid(qintptr socketDescriptor);

    static constexpr char ackLine[] = "ok\n";

    // Gives the links to a running instance of this user; true when one acknowledged them within
    // `timeoutMs`. An instance without links to give still counts as answered (it brings its
    // window forward). A socket held by another user is left alone and counts as no answer.
    static bool deliverToRunning(const QString& path, const QStringList& links, int timeoutMs = 2000);
    // Starts listening; false when another instance of this user holds the path
    // (heldByRunningInstance()) or the socket cannot be made, which is logged as a warning. Starts
    // that set up at the same time take turns (a lock file beside the socket), so only one listens.
    bool listen();
    bool heldByRunningInstance() const { return m_heldByRunning; }
    // Stops listening and removes the socket (the program is ending); later starts no longer
    // reach this instance.
    void close();
    const QString& name() const { return m_name; }

    // Splits received bytes into complete lines; consumed bytes are removed from `buffer`.
    // Lines longer than maxLineBytes are dropped whole; `overflow` is set when the buffer holds
    // more than one line's worth without a line end (the sender is cut off).
    static QStringList takeLines(QByteArray& buffer, bool& overflow);

Q_SIGNALS:
    void linkReceived(const QString& text);
    // Another start of this user reached this instance: its window should come forward.
    void activationRequested();

private:
    void onConnection();

    QString m_name;
    QLocalServer* m_server = nullptr;
    bool m_heldByRunning = false;
};
