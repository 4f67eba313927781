#pragma once
// The release notes as one block of styled, selectable text: each version in the accent colour
// with its date small and grey, then its items as bullets. The colours are written into the text,
// so the block writes itself again whenever its palette changes (light and dark).
#include "Settings/ChangelogEntry.h"

#include <QList>
#include <QTextBrowser>

class ChangelogTextView final : public QTextBrowser {
    Q_OBJECT
public:
    explicit ChangelogTextView(QList<ChangelogEntry> entries, QWidget* parent = nullptr);

    const QList<ChangelogEntry>& entries() const { return m_entries; }
    void setEntries(QList<ChangelogEntry> entries);

    // The entries as rich text in the colours of `palette`; every text from the file is escaped.
    static QString html(const QList<ChangelogEntry>& entries, const QPalette& palette);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    QList<ChangelogEntry> m_entries;
};
