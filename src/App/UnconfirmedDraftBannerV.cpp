/*
 * Shows a tinted strip with a warning mark, a wrapping message and a button that runs the callback
 * given at construction. The constructor builds the whole row, and a click does nothing beyond
 * that call. Both paint methods resolve the orange from the palette each time they run.
 */
#include "App/UnconfirmedDraftBannerV.h"

#include "App/ChromeLook.h"
#include "App/ColorHelpers.h"
#include "App/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

// The warning sign, at the text's height.
class WarningMark : public QWidget {
public:
    explicit WarningMark(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Symbols::paint has no branch of its own for this name and hands it on to
        // TabLook::paintSymbol.
        Symbols::paint(p, QRectF(rect()), QStringLiteral("exclamationmark.triangle.fill"),
                       AppPalette::orange().resolve(palette()));
    }
};

}  // namespace

UnconfirmedDraftBannerV::UnconfirmedDraftBannerV(std::function<void()> onConfirm, QWidget* parent)
    : QWidget(parent), m_onConfirm(std::move(onConfirm))
{
    setObjectName(QStringLiteral("UnconfirmedDraftBannerV"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(8);
    row->addWidget(new WarningMark(this), 0, Qt::AlignVCenter);
    m_message = new QLabel(tr("This draft was saved before a security update. Please review it before saving."), this);
    m_message->setObjectName(QStringLiteral("unconfirmedDraftMessage"));
    m_message->setWordWrap(true);
    m_message->setFont(ChromeLook::font(this, 12));
    QSizePolicy wraps(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    // Wrapped text gets taller as it gets narrower, so the label's policy must declare that its
    // height depends on its width.
    wraps.setHeightForWidth(true);
    m_message->setSizePolicy(wraps);
    row->addWidget(m_message, 1);
    m_confirm = new QPushButton(tr("Confirm"), this);
    m_confirm->setObjectName(QStringLiteral("confirmDraft"));
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a banner made without a callback ignores the
        // click.
        if (m_onConfirm) m_onConfirm();
    });
    row->addWidget(m_confirm, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

void UnconfirmedDraftBannerV::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // A faint tint of 12 percent; the child widgets are painted after it, on top.
    p.fillRect(rect(), ChromeLook::withAlpha(AppPalette::orange().resolve(palette()), 0.12));
}

#include "moc_UnconfirmedDraftBannerV.cpp"
