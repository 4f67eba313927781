/*
 * Renders changelog entries as HTML and shows them in a read-only text browser. New entries and
 * palette changes both end in render(), which builds the whole text again from the stored list, so
 * no colour of an earlier palette is left in it.
 */
#include "Settings/ChangelogTextView.h"

#include <QEvent>

ChangelogTextView::ChangelogTextView(QList<ChangelogEntry> entries, QWidget* parent)
    : QTextBrowser(parent), m_entries(std::move(entries))
{
    setFrameShape(QFrame::NoFrame);
    setOpenLinks(false);
    render();
}

void ChangelogTextView::setEntries(QList<ChangelogEntry> entries)
{
    m_entries = std::move(entries);
    render();
}

QString ChangelogTextView::html(const QList<ChangelogEntry>& entries, const QPalette& palette)
{
    const QString accent = palette.color(QPalette::Highlight).name();
    const QString grey = palette.color(QPalette::PlaceholderText).name();
    QString html;
    for (const ChangelogEntry& e : entries) {
        // Both values go in through one arg() call, so a "%1" inside a version is not taken as a
        // placeholder.
        html += QStringLiteral("<p style='margin:0 0 4px 0'><b style='color:%1'>%2</b>").arg(accent, e.version.toHtmlEscaped());
        if (!e.date.isEmpty()) html += QStringLiteral("&nbsp;&nbsp;<small style='color:%1'>%2</small>").arg(grey, e.date.toHtmlEscaped());
        html += QStringLiteral("</p><ul style='margin:0 0 14px 0'>");
        for (const QString& item : e.items) html += QStringLiteral("<li style='color:%1'>%2</li>").arg(grey, item.toHtmlEscaped());
        html += QStringLiteral("</ul>");
    }
    return html;
}

void ChangelogTextView::changeEvent(QEvent* event)
{
    QTextBrowser::changeEvent(event);
    // The base class handles the change first; render() then reads the new palette.
    if (event->type() == QEvent::PaletteChange) render();
}

void ChangelogTextView::render()
{
    setHtml(html(m_entries, palette()));
}

#include "moc_ChangelogTextView.cpp"
