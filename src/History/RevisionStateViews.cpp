/*
 * Builds the widgets that stand in for revision content while there is none to show, and the hint
 * line for an unverified version. The columns share one scheme: a stretch, the centred parts, then
 * a closing stretch, which keeps the group in the middle of whatever space the pane gives.
 * revisionStateColumn covers the symbol-and-text case; the loading and error views assemble their
 * own columns because they hold other widgets.
 */
#include "History/RevisionStateViews.h"

#include "History/RevisionLook.h"
#include "History/RevisionPaneVM.h"
#include "Tabs/TabLook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* secondaryLabel(QWidget* host, const QString& text, double size)
{
    auto* l = new RevisionLabel(text, RevisionLabel::Tone::secondary, 1.0, host);
    l->setFont(TabLook::font(host, size));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
}

// Adds the upper stretch alone. The caller has to add the closing stretch after its last widget,
// otherwise the group sinks to the bottom instead of staying centred.
QVBoxLayout* centredColumn(QWidget* host, int spacing)
{
    auto* v = new QVBoxLayout(host);
    v->setSpacing(spacing);
    v->addStretch(1);
    return v;
}

void addCentred(QVBoxLayout* v, QWidget* w)
{
    v->addWidget(w, 0, Qt::AlignHCenter);
}

}  // namespace

// Installs its layout on host, so host must not have one yet; the returned pointer is that same
// host. The closing stretch is already in place on return, so a widget appended to the layout
// later would sit below it, at the bottom edge.
QWidget* revisionStateColumn(QWidget* host, const QString& symbol, int symbolSize, const QColor& symbolColor,
                             const QString& text, int spacing, QLabel** label)
{
    QVBoxLayout* v = centredColumn(host, spacing);
    auto* icon = new RevisionSymbol(symbol, symbolSize, host);
    icon->setColor(symbolColor);
    addCentred(v, icon);
    QLabel* l = secondaryLabel(host, text, 13);
    addCentred(v, l);
    v->addStretch(1);
    host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The out pointer is optional: a caller whose text never changes leaves it null. The label
    // itself belongs to host.
    if (label) *label = l;
    return host;
}

RevisionLoadingView::RevisionLoadingView(QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* v = centredColumn(this, 12);
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0);  // indeterminate
    bar->setTextVisible(false);
    bar->setFixedWidth(120);
    bar->setAccessibleName(revisionText("Loading..."));
    addCentred(v, bar);
    addCentred(v, secondaryLabel(this, revisionText("Loading..."), 13));
    v->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

RevisionEmptyView::RevisionEmptyView(QWidget* parent) : QWidget(parent)
{
    revisionStateColumn(this, QStringLiteral("clock.arrow.circlepath"), 32, QColor(),
                        revisionText("No revision history"), 12);
}

RevisionErrView::RevisionErrView(const QString& error, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent)
{
    // Built by hand rather than through revisionStateColumn, since the button has to come before
    // the closing stretch to stay in the centred group.
    QVBoxLayout* v = centredColumn(this, 12);
    auto* icon = new RevisionSymbol(QStringLiteral("exclamationmark.triangle"), 32, this);
    icon->setColor(RevisionLook::orange());
    addCentred(v, icon);
    addCentred(v, secondaryLabel(this, error, 13));
    m_retry = new QPushButton(revisionText("Try Again"), this);
    m_retry->setAccessibleName(revisionText("Try Again"));
    m_retry->setCursor(Qt::PointingHandCursor);
    // The callback is moved into the connection, which has this view as its context and so ends
    // with it. An empty callback leaves the button without effect.
    connect(m_retry, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] {
        if (onRetry) onRetry();
    });
    addCentred(v, m_retry);
    v->addStretch(1);
    v->setContentsMargins(20, 20, 20, 20);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

RevisionPlaceholderView::RevisionPlaceholderView(const QString& text, QWidget* parent) : QWidget(parent)
{
    // The column fills m_label through its last argument; text() reads the label without a null
    // check and relies on this.
    revisionStateColumn(this, QStringLiteral("doc.text"), 32, QColor(), text, 12, &m_label);
}

QString RevisionPlaceholderView::text() const
{
    return m_label->text();
}

RevisionNoChangesView::RevisionNoChangesView(QWidget* parent) : QWidget(parent)
{
    revisionStateColumn(this, QStringLiteral("checkmark.circle"), 24, QColor(),
                        revisionText("No changes"), 8);
}

RevisionUnverifiedHint::RevisionUnverifiedHint(QWidget* parent) : QWidget(parent)
{
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    auto* icon = new RevisionSymbol(QStringLiteral("exclamationmark.shield"), 12, this);
    icon->setColor(RevisionLook::orange());
    h->addWidget(icon);
    const QString text = revisionText("This version could not be verified and cannot be restored");
    auto* l = new QLabel(text, this);
    l->setFont(TabLook::font(this, 11));
    // The palette is copied, changed in one role and set back, so the other colours stay as
    // inherited.
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, RevisionLook::orange());
    l->setPalette(pal);
    h->addWidget(l);
    setAccessibleName(text);
}

#include "moc_RevisionStateViews.cpp"
