#pragma once

// The one memory of the last whole-line copy made in any editor page. Every open editor is its
// own page, so a linewise copy made in one would be unknown to the others: the registry hands
// the text to every live page, and a session reset forgets it and refuses copies from pages that
// were open before.

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

class LinewiseClipboardReceiver {
public:
    virtual ~LinewiseClipboardReceiver() = default;
    // The object whose life the registry follows (entries of freed receivers drop out).
    virtual QObject* linewiseReceiverObject() = 0;
    // Whether the receiver's page is still there to be told.
    virtual bool hasLivePage() const = 0;
    // Hands the text (or none) to the page, as data.
    virtual void setPageLinewiseText(const std::optional<QString>& text) = 0;
};

class LinewiseClipboardRegistry {
public:
    static LinewiseClipboardRegistry& shared();

    void registerReceiver(LinewiseClipboardReceiver* receiver);
    // False when the sender is not registered in the current generation.
    bool publish(const QString& text, LinewiseClipboardReceiver* sender);
    void unregisterReceiver(LinewiseClipboardReceiver* receiver);
    void clear();

    const std::optional<QString>& currentText() const { return m_currentText; }
    int generation() const { return m_generation; }

private:
    struct Entry {
        QPointer<QObject> object;
        LinewiseClipboardReceiver* receiver = nullptr;
        int generation = 0;
    };
    void prune();

    std::optional<QString> m_currentText;
    int m_generation = 0;
    std::vector<Entry> m_receivers;
};
