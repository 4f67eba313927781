#pragma once

// The host side of the web editor: it keeps the true copy of the note's text, pushes it to the
// editor page under a generation number, accepts the page's edits through the document sync,
// retries a failed push once, drives the detail search inside the page, applies formatting
// commands, remembers the viewport of each tab and pane, counts words in the background and
// routes focus. It talks to the page only through CodeMirrorPage, with every value passed as
// data, and needs no widgets: the editor widget gives it its web page.

#include "Notes/Markdown/LinewiseClipboardRegistry.h"
#include "Notes/Markdown/MdInsert.h"
#include "Notes/Markdown/MdViewportStore.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <optional>

// What the host needs of the page's web view.
class CodeMirrorPage {
public:
    using Done = std::function<void(bool ok, const QVariant& result)>;
    virtual ~CodeMirrorPage() = default;
    // Calls one of the page's functions with data arguments; `done` (optional) runs on the main
    // thread with the outcome once the page answered.
    virtual void call(const QString& function, const QVariantList& args, Done done = {}) = 0;
    // Gives the web view the keyboard focus of its window.
    virtual void takeFocus() = 0;
    // Whether the editor takes the keyboard when its page becomes ready: `autoFocus` (the owner's
    // wish) unless the host knows better (the user went on in another control meanwhile, or the
    // keyboard was given to the editor before its page could take it).
    virtual bool keyboardWanted(bool autoFocus) const { return autoFocus; }
    // The text typed while the page was not ready, to be typed into the page now (taken once).
    virtual QString takeHeldText() { return {}; }
};

// The values the owner hands the editor at every update.
struct CodeMirrorEditorProps {
    QString text;                         // the note body; the host's truth
    std::optional<MdInsert> insertTrigger;  // the latest formatting command for this editor
    std::optional<QString> tabId;
    QString paneId = QStringLiteral("left");  // "left" or "right"
    bool autoFocus = false;
    bool readOnly = false;
    QString searchQuery;
    qint64 searchMatchIndex = 0;
    bool searchActive = false;
    std::optional<qint64> searchNavigateSignal;
    std::optional<QString> searchPlacement;  // "next", "previous" or "keep"
    qint64 contentFocusSignal = 0;
};

class CodeMirrorCoordinator : public QObject, public LinewiseClipboardReceiver {
    Q_OBJECT
public:
    explicit CodeMirrorCoordinator(const CodeMirrorEditorProps& props, QObject* parent = nullptr);
    ~CodeMirrorCoordinator() override;

    // The page the coordinator talks to; nullptr while there is none (the coordinator does not
    // own it).
    void setPage(CodeMirrorPage* page);
    // The page's key bindings, sent at every readiness before the content.
    void setKeyBindings(const QVariantMap& bindings) { m_keyBindings = bindings; }

    // A new view value from the owner.
    void update(const CodeMirrorEditorProps& props);
    // One message from the page.
    void handleMessage(const QString& name, const QVariant& body);
    // The view goes away: keep its viewport and leave the linewise registry.
    void dismantle();
    // The page's process died and the page is being loaded again: everything the page knew is
    // gone, the host's text stays and is pushed again at the next readiness.
    void pageLost();
    // Gives the page's editor the keyboard (nothing before the page is ready or when read-only).
    void focusEditor();
    // Types text into the page's editor at its selection, as the user's input.
    void typeText(const QString& text);
    // Text typed while the page is not ready, put into the host's text where the page's caret
    // will be (see keptCaret()) when its owner takes the text before the page could.
    void typeBeforeReady(const QString& text);

    // Keys on their way to the page: one more key press was handed to the page, and whether the
    // page has yet to report having handled some (its text changes then still to come).
    void keyForwarded();
    bool hasKeysInFlight() const { return m_isEditorReady && m_keysHandled < m_keysForwarded; }
    // Stops waiting for the keys not reported (the page missed them): the next action goes on.
    void forgetKeysInFlight() { m_keysHandled = m_keysForwarded; }

    const CodeMirrorEditorProps& props() const { return m_props; }
    const QString& lastText() const { return m_lastText; }
    qint64 docGeneration() const { return m_docGeneration; }
    qint64 editorLength() const { return m_editorLength; }
    bool isEditorReady() const { return m_isEditorReady; }
    bool isDetailSearchBridgeReady() const { return m_isDetailSearchBridgeReady; }
    const std::optional<MdViewportKey>& viewportKey() const { return m_viewportKey; }

    // LinewiseClipboardReceiver
    QObject* linewiseReceiverObject() override { return this; }
    bool hasLivePage() const override { return m_page != nullptr; }
    void setPageLinewiseText(const std::optional<QString>& text) override;

Q_SIGNALS:
    // The page's edit was accepted: the owner's text binding takes this text.
    void textEdited(const QString& text);
    void searchResult(qint64 count, qint64 index);
    void closeCommand();
    void saveCommand();
    void editorReady();
    // The page has reported every key handed to it so far.
    void keysSettled();

private:
    void bindViewport();
    void captureViewport();
    // The caret a text change of the page reports, kept as the tab's editor selection.
    void storeEditSelection(const QVariant& body);
    bool restoreViewport(bool focus);
    // The caret the tab kept; without one, at the start of the first line its reading position
    // shows (a view scrolled down before its edit began), so that typing lands in sight.
    std::optional<MdEditorSelection> keptCaret() const;
    // Puts the text into the page; with `shownText` (the text the page shows) also as the
    // changes from that one, which the page applies when they fit its document.
    void pushContent(const QString& text, const std::optional<QString>& shownText = std::nullopt);
    void handleContentPushFailed(const QVariant& body);
    void handleSelectionChanged(const QVariant& body);
    std::optional<QString> handleContentChanged(const QVariant& body);
    void updateSearch(const QString& query, qint64 index, bool active, std::optional<qint64> navigateSignal,
                      const std::optional<QString>& placement, bool force);
    void applyContentFocus(qint64 signal);
    void installDetailSearchBridge();
    void handleInsert(const MdInsert& insert);
    void scheduleWordCount(const QString& text, qint64 delayMs = 200);
    void handleReady();
    void refuse(const QString& reason);
    void callPage(const QString& function, const QVariantList& args = {}, CodeMirrorPage::Done done = {});
    bool isAddressed(const QVariant& object) const;

    CodeMirrorEditorProps m_props;
    CodeMirrorPage* m_page = nullptr;
    QVariantMap m_keyBindings;
    bool m_isEditorReady = false;
    bool m_isDetailSearchBridgeReady = false;
    bool m_hasFlushedInitial = false;
    bool m_isInternalUpdate = false;
    QString m_lastText;
    qint64 m_docGeneration = 0;
    bool m_lastTextMayContainCR = false;
    std::optional<qint64> m_retriedPushGeneration;
    qint64 m_editorLength = 0;
    std::optional<QUuid> m_lastInsertId;
    QString m_lastSearchQuery;
    qint64 m_lastSearchIndex = -1;
    bool m_lastSearchActive = false;
    bool m_isSearchContentDirty = false;
    std::optional<qint64> m_lastContentFocusSignal;
    std::optional<qint64> m_lastNavigateSignal;
    quint64 m_wordCountTimer = 0;
    std::optional<QUuid> m_wordCountToken;
    bool m_observing = false;
    std::optional<MdViewportKey> m_viewportKey;
    std::optional<QUuid> m_viewportToken;
    // Key presses handed to the page since it became ready, and the most it reported handled.
    qint64 m_keysForwarded = 0;
    qint64 m_keysHandled = 0;
    // The number of the page's last edit taken into the host's text (the page numbers its edits
    // from its start), sent with every push of changes.
    qint64 m_pageEditSeq = 0;
};

// Page error texts that may be logged as they are: "editor_linewise_" and lower-case letters or
// underscores, 64 characters at most.
bool isLoggableJsErrorCode(const QString& text);
