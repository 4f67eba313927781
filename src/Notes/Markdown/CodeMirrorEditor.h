#pragma once

// The web editor of a note body: the editor page (served from the application's resources, with
// local file access off) in a web view, bridged to its CodeMirrorCoordinator through a web
// channel. Values cross only as data. When the page's render process dies, the editor loads the
// page again, puts the host's copy of the text back and shows a short notice.
//
// The owner sets the text and the other inputs; the page's accepted edits come back through
// textEdited(). A formatting toolbar reaches the editor through the "mdInsertRequested"
// notification addressed by the tab id (or directly with insert()).

#include "Notes/Markdown/CodeMirrorCoordinator.h"

#include <QHash>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QWebChannel;
class QWebEngineView;
class CodeMirrorEditorPage;

// The object the page sees as `bridge`: it posts messages and answers calls; the host calls
// page functions through its signal.
class CodeMirrorBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void post(const QString& name, const QVariant& body);
    Q_INVOKABLE void reply(int id, bool ok, const QVariant& result);
Q_SIGNALS:
    void call(const QString& function, const QVariantList& args, int id);
    void message(const QString& name, const QVariant& body);
    void replied(int id, bool ok, const QVariant& result);
};

class CodeMirrorEditor : public QWidget, public CodeMirrorPage {
    Q_OBJECT
public:
    explicit CodeMirrorEditor(const CodeMirrorEditorProps& props = {}, QWidget* parent = nullptr);
    ~CodeMirrorEditor() override;

    QString text() const { return m_props.text; }
    void setText(const QString& text);
    void setTabId(const std::optional<QString>& tabId, const QString& paneId);
    void setReadOnly(bool readOnly);
    void setAutoFocus(bool autoFocus);
    void setSearch(const QString& query, qint64 matchIndex, bool active, std::optional<qint64> navigateSignal,
                   const std::optional<QString>& placement);
    void requestContentFocus();
    // Gives the editor the keyboard: the page's editor when it is ready, else the editor itself,
    // which holds the text typed until the page is ready and then types it there.
    void takeKeyboard();
    // The text held for a page that is not ready yet.
    const QString& heldText() const { return m_held; }
    // Brings every key typed so far into the editor's text before something takes it: waits
    // (for two seconds at most, taking no new input meanwhile) until the page has reported the
    // keys handed to it, and puts text held for a page not ready yet where its caret will be.
    // The editor does this itself before a chord, a click elsewhere or the window's closing.
    void settleKeys();
    // Applies one formatting command (once per command id).
    void insert(const MdInsert& command);
    // Replaces every input at once.
    void setProps(const CodeMirrorEditorProps& props);

    CodeMirrorCoordinator* coordinator() const { return m_coordinator; }
    QWebEngineView* webView() const { return m_view; }
    // Whether the short notice about a reloaded editor is showing.
    bool isRestartNoticeVisible() const;

    // The platform key bindings the page uses for its shortcuts, from the key map.
    static QVariantMap pageKeyBindings();

Q_SIGNALS:
    void textEdited(const QString& text);
    void searchResult(qint64 count, qint64 index);
    void closeCommand();
    void saveCommand();
    void editorReady();
    // The render process died and the page is being loaded again.
    void editorRestarted();

public:
    // CodeMirrorPage: calls into the page, as the coordinator makes them.
    void call(const QString& function, const QVariantList& args, Done done = {}) override;
    void takeFocus() override;
    bool keyboardWanted(bool autoFocus) const override;
    QString takeHeldText() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void loadPage();
    // Gives the page the colours of the widget's palette (light or dark).
    void applyPalette();
    void onRenderProcessGone();
    void apply();
    // Watches the application's input while keys are still to be brought into the text, ahead
    // of every other watcher, so that the action a chord starts finds them in.
    void watchForActions();
    bool takesTheText(QObject* watched, QEvent* event) const;

    CodeMirrorEditorProps m_props;
    QWebEngineView* m_view = nullptr;
    CodeMirrorEditorPage* m_page = nullptr;
    QWebChannel* m_channel = nullptr;
    CodeMirrorBridge* m_bridge = nullptr;
    CodeMirrorCoordinator* m_coordinator = nullptr;
    QLabel* m_notice = nullptr;
    quint64 m_noticeTimer = 0;
    int m_nextCallId = 1;
    QHash<int, Done> m_pending;
    // Who has the keyboard as far as the page's readiness is concerned: nobody said yet (the
    // owner's autoFocus decides), the editor was given it, or it went on to another control.
    enum class Keyboard { unsaid, given, elsewhere };
    Keyboard m_keyboard = Keyboard::unsaid;
    QString m_held;
    bool m_watching = false;
    QObject* m_actionWatcher = nullptr;
};
