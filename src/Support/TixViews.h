#pragma once

// The three ticket screens of the Feedback page: the panel with the account's ticket list
// (TixInlineV), one ticket's conversation with the reply bar (TixDetailV) and the new-ticket form
// (TixNewV). All state lives in the shared ticket model; the screens render it and start its
// loads and submissions.

#include "Platform/Clock.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class TixVM;

namespace TixLook {
QString statusLabel(const QString& status);
QColor statusColor(const QString& status);
struct Category {
    QString key;
    QString label;
    // A drawn symbol (a name of TabLook::paintSymbol), or else `face`, a sign every font has.
    QString symbol;
    QString face;
};
// The four categories in form order.
const QList<Category>& categories();
// "Other" for any key outside the table.
Category category(const QString& key);
// A support message: authorType exactly "admin".
bool isSupport(const QString& authorType);
}  // namespace TixLook

class TixDetailV final : public QWidget {
    Q_OBJECT
public:
    TixDetailV(TixVM& vm, QString ticketUuid, QWidget* parent = nullptr);
    enum class State { loading, conversation, failed };
    State state() const { return m_state; }
    QPlainTextEdit* reply() const { return m_reply; }
    QPushButton* sendButton() const { return m_send; }
    QLabel* placeholder() const { return m_placeholder; }
    QLabel* commentErr() const { return m_err; }
    QWidget* conversation() const { return m_content; }
    QScrollArea* conversationScroll() const { return m_scroll; }

    // The reply box's height limits: it grows with its text between them, then scrolls.
    static constexpr int replyMinHeight = 32;
    static constexpr int replyMaxHeight = 80;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void send();
    void rebuild();
    void fitReply();
    TixVM& m_vm;
    QString m_uuid;
    State m_state = State::loading;
    QStackedWidget* m_stack;
    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_contentCol;
    QLabel* m_err;
    QPlainTextEdit* m_reply;
    QLabel* m_placeholder;
    QPushButton* m_send;
};

class TixNewV final : public QWidget {
    Q_OBJECT
public:
    // `close` is called when the form closes itself (Close, Escape, success).
    TixNewV(TixVM& vm, std::function<void()> close, QWidget* parent = nullptr);
    ~TixNewV() override;
    bool canSubmit() const;
    QLineEdit* titleField() const { return m_title; }
    QPlainTextEdit* description() const { return m_content; }
    QPushButton* sendButton() const { return m_send; }
    const QList<QPushButton*>& chips() const { return m_chips; }
    QPushButton* closeButton() const { return m_close; }
    QLabel* shortcutHint() const { return m_hint; }
    QPushButton* chip(const QString& key) const;

private:
    void refresh();
    void submit();
    TixVM& m_vm;
    std::function<void()> m_closeFn;
    QPushButton* m_close;
    QPushButton* m_send;
    QList<QPushButton*> m_chips;
    QLineEdit* m_title;
    QPlainTextEdit* m_content;
    QLabel* m_contentPlaceholder;
    QLabel* m_hint;
};

class TixInlineV final : public QWidget {
    Q_OBJECT
public:
    explicit TixInlineV(TixVM& vm, QWidget* parent = nullptr);
    ~TixInlineV() override;
    enum class Mode { list, ticket, newTicket };
    Mode mode() const;
    QToolButton* newButton() const { return m_newButton; }
    QPushButton* backButton() const { return m_back; }
    QList<QPushButton*> rows() const { return m_rows; }
    QPushButton* emptyNewButton() const { return m_emptyNew; }
    // Shown in place of the list when no support host is configured.
    QWidget* unconfiguredNote() const { return m_unconfigured; }
    QWidget* body() const;
    TixDetailV* detail() const { return m_detail; }
    TixNewV* form() const { return m_form; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void rebuildRows();
    void select(const QString& uuid);
    void openForm();
    void back();
    TixVM& m_vm;
    bool m_showNew = false;
    std::optional<QString> m_selected;
    CancelToken m_listToken;
    CancelToken m_detailToken;
    QPushButton* m_back;
    QLabel* m_title;
    QToolButton* m_newButton;
    QStackedWidget* m_stack;
    QWidget* m_loading;
    QScrollArea* m_list;
    QWidget* m_empty;
    QPushButton* m_emptyNew;
    QWidget* m_unconfigured;
    QList<QPushButton*> m_rows;
    TixDetailV* m_detail = nullptr;
    TixNewV* m_form = nullptr;
};
