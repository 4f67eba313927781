#include "Passwords/Screens/PswdCardV.h"

#include "Items/Views/ElidedLineV.h"
#include "Passwords/PswdHooks.h"
#include "Passwords/Screens/FaviconView.h"
#include "Sharing/Views/ShareBadge.h"
#include "Tabs/SecretText.h"
#include "Tabs/TabLook.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/FlowLayout.h"
#include "Tags/Views/TagChip.h"

#include <QDateTime>
#include <algorithm>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace PswdCardFormat {

QString masked(const QString& password)
{
    const qsizetype chars = password.toUcs4().size();
    return QString(int(qMin<qsizetype>(chars, 16)), QChar(0x2022));
}

QString date(PointInTime at)
{
    if (at == distantPast) return {};
    const QLocale locale;
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(qint64(at * 1000.0));
    return locale.toString(dt.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" ")
           + locale.toString(dt.time(), QLocale::ShortFormat);
}

QString itemLink(const PswdItem& item, const std::optional<QString>& currSafeId)
{
    const QString owner = item.shareId ? item.shareOwnerSafeId.value_or(QString()) : currSafeId.value_or(QString());
    return QStringLiteral("mirvanta://item/") + owner + QLatin1Char('/') + item.id;
}

}  // namespace PswdCardFormat

void setPswdButtonFace(QToolButton* b, const QString& face)
{
    TabLook::setSymbolFace(b, face);
}

namespace {

// A header action that shows plainly when it has the keyboard: a ring in the accent colour, or
// on the red face of a destructive action a ring in black or white, whichever stands out from
// the face (the accent would hardly show on the red).
class PswdHeaderButton final : public QToolButton {
public:
    PswdHeaderButton(bool destructive, QWidget* parent) : QToolButton(parent), m_destructive(destructive) {}

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QToolButton::paintEvent(e);
        if (!hasFocus()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor face = palette().color(QPalette::Button);
        const QColor onFace = face.lightnessF() > 0.45 ? QColor(Qt::black) : QColor(Qt::white);
        p.setPen(QPen(m_destructive ? onFace : TabLook::accent(this), 1.5));
        p.setBrush(Qt::NoBrush);
        const double inset = m_destructive ? 3.25 : 0.75;
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 4, 4);
    }

private:
    bool m_destructive;
};

}  // namespace

QToolButton* pswdHeaderButton(const QString& face, const QString& tip, bool destructive, QWidget* parent)
{
    auto* b = new PswdHeaderButton(destructive, parent);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setFixedSize(28, 28);
    b->setCursor(Qt::PointingHandCursor);
    if (destructive) {
        QPalette p = b->palette();
        p.setColor(QPalette::Button, TabLook::red());
        p.setColor(QPalette::ButtonText, Qt::white);
        b->setPalette(p);
        b->setAutoFillBackground(true);
    }
    setPswdButtonFace(b, face);
    return b;
}

// ---- copy control ------------------------------------------------------------------------------------

PswdCopyButton::PswdCopyButton(QString tip, QWidget* parent) : QToolButton(parent)
{
    setPswdButtonFace(this, QStringLiteral("📋"));
    setToolTip(tip);
    setAccessibleName(tip);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QToolButton::clicked, this, &PswdCopyButton::copyNow);
}

void PswdCopyButton::setValue(const QString& value, bool sensitive)
{
    m_value = value;
    m_sensitive = sensitive;
}

void PswdCopyButton::copyNow()
{
    PswdHooks::copy(m_value, m_sensitive);
    m_copied = true;
    setPswdButtonFace(this, QStringLiteral("✓"));
    m_reset.start(1500, false, [this] {
        m_copied = false;
        setPswdButtonFace(this, QStringLiteral("📋"));
    });
}

// ---- card ----------------------------------------------------------------------------------------------

namespace {

constexpr int kCardMargin = 16;
// Narrower than this, the card draws in closer.
constexpr int kNarrowCard = 320;

// The revealed password and the notes are copied only through the clipboard manager.
void pswdCardCopySecret(const QString& text)
{
    PswdHooks::copy(text, true);
}

// The password's value: its mask, as many of the mask's dots as the row holds (a narrow pane
// shows fewer), or the password in clear, wrapping anywhere when the row is narrower than it:
// the copy and reveal buttons beside it stay in sight, and every character shows.
class PswdValueLabel final : public SecretLabel {
public:
    using SecretLabel::SecretLabel;
    void showValue(const QString& value, bool masked)
    {
        m_value = value;
        m_masked = masked;
        fitValue();
        updateGeometry();
    }
    QSize sizeHint() const override
    {
        const QMargins m = contentsMargins();
        return {fontMetrics().horizontalAdvance(m_value) + m.left() + m.right(), QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override
    {
        const QMargins m = contentsMargins();
        const int least = std::min(fontMetrics().horizontalAdvance(m_value), fontMetrics().horizontalAdvance(QString(4, QChar(0x2022))));
        return {least + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
    }
    bool hasHeightForWidth() const override { return !m_masked; }
    int heightForWidth(int width) const override
    {
        const QMargins m = contentsMargins();
        const QRect room(0, 0, std::max(1, width - m.left() - m.right()), 1 << 20);
        return fontMetrics().boundingRect(room, Qt::TextWrapAnywhere, m_value).height() + m.top() + m.bottom();
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        SecretLabel::resizeEvent(e);
        fitValue();
    }
    void paintEvent(QPaintEvent* e) override
    {
        if (m_masked) {
            SecretLabel::paintEvent(e);
            return;
        }
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWrapAnywhere, text());
    }

private:
    void fitValue()
    {
        QString shown = m_value;
        // Before its first layout the label has no room yet: it holds the whole mask.
        if (m_masked && testAttribute(Qt::WA_Resized)) {
            const int dot = std::max(1, fontMetrics().horizontalAdvance(QChar(0x2022)));
            shown.truncate(std::max(qsizetype(1), std::min(shown.size(), qsizetype(contentsRect().width() / dot))));
        }
        if (text() != shown) QLabel::setText(shown);
    }
    QString m_value;
    bool m_masked = true;
};

// Decoration: a drawn symbol with no text, so assistive technology has nothing to read; the
// row's value and controls carry the names.
QWidget* pswdCardSymbol(const QString& symbol, QWidget* parent)
{
    auto* v = new SymbolView(symbol, 14, parent);
    v->setFixedWidth(18);
    return v;
}

}  // namespace

PswdCardV::PswdCardV(const PswdData& data, bool withShareInfo, QWidget* parent)
    : QFrame(parent), m_data(data), m_withShareInfo(withShareInfo)
{
    setObjectName(QStringLiteral("pswdCard"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(kCardMargin, kCardMargin, kCardMargin, kCardMargin);
    col->setSpacing(12);

    // Header row.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    m_tile = new FaviconView(data.item.url, data.item.title, 40, this);
    header->addWidget(m_tile);
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    m_title = new ElidedLineV(this);
    m_title->setObjectName(QStringLiteral("pswdTitle"));
    m_title->setFont(TabLook::font(this, 15, true));
    titleLine->addWidget(m_title, 1);
    m_chips = new TagChipsRow(TagsMgr::shared(), data.item.tags, 3, false, this);
    titleLine->addWidget(m_chips);
    titleBlock->addLayout(titleLine);
    m_url = new ElidedLineV(this);
    m_url->setObjectName(QStringLiteral("pswdUrl"));
    m_url->setFont(TabLook::font(this, 12));
    titleBlock->addWidget(m_url);
    header->addLayout(titleBlock, 1);
    m_header = header;
    // The actions stand beside the title while the card has the width, else under it, wrapping
    // on to more lines in a card narrower than their row (placeActions).
    m_actionsBox = new QWidget(this);
    m_actionsBox->setObjectName(QStringLiteral("pswdCardActions"));
    m_actions = new FlowLayout(m_actionsBox, 6);
    m_actions->setContentsMargins(0, 0, 0, 0);
    header->addWidget(m_actionsBox);
    col->addLayout(header);

    if (withShareInfo) {
        m_shareInfo = new ShareInfoRow(ShareInfoSpec{}, this);
        m_shareInfo->setObjectName(QStringLiteral("shareInfoRow"));
        col->addWidget(m_shareInfo);
    }
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    col->addWidget(divider);

    // User name row.
    m_userRow = new QWidget(this);
    m_userRow->setObjectName(QStringLiteral("userRow"));
    {
        auto* r = new QHBoxLayout(m_userRow);
        r->setContentsMargins(0, 0, 0, 0);
        r->addWidget(pswdCardSymbol(QStringLiteral("person"), m_userRow));
        m_userValue = new ElidedLineV(m_userRow);
        m_userValue->setObjectName(QStringLiteral("userValue"));
        m_userValue->setFont(TabLook::font(this, 12));
        m_userValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
        r->addWidget(m_userValue, 1);
        m_copyUser = new PswdCopyButton(tr("Copy Username"), m_userRow);
        m_copyUser->setObjectName(QStringLiteral("copyUserButton"));
        r->addWidget(m_copyUser);
    }
    col->addWidget(m_userRow);

    // Password row.
    m_pswdRow = new QWidget(this);
    m_pswdRow->setObjectName(QStringLiteral("pswdRow"));
    {
        auto* r = new QHBoxLayout(m_pswdRow);
        r->setContentsMargins(0, 0, 0, 0);
        r->addWidget(pswdCardSymbol(QStringLiteral("key.fill"), m_pswdRow));
        m_pswdValue = new PswdValueLabel(pswdCardCopySecret, m_pswdRow);
        m_pswdValue->setObjectName(QStringLiteral("pswdValue"));
        m_pswdValue->setTextFormat(Qt::PlainText);
        QFont mono = TabLook::font(this, 12);
        mono.setStyleHint(QFont::Monospace);
        mono.setFamily(QStringLiteral("monospace"));
        m_pswdValue->setFont(mono);
        // Assistive technology reads the row's name, never the shown value.
        m_pswdValue->setAccessibleName(tr("Password"));
        m_pswdValue->setAccessibleDescription(QString());
        r->addWidget(m_pswdValue, 1);
        m_reveal = new QToolButton(m_pswdRow);
        m_reveal->setObjectName(QStringLiteral("revealButton"));
        m_reveal->setAutoRaise(true);
        m_reveal->setCursor(Qt::PointingHandCursor);
        connect(m_reveal, &QToolButton::clicked, this, [this] { setShowsPassword(!m_showPswd); });
        r->addWidget(m_reveal);
        m_copyPswd = new PswdCopyButton(tr("Copy Password"), m_pswdRow);
        m_copyPswd->setObjectName(QStringLiteral("copyPswdButton"));
        r->addWidget(m_copyPswd);
    }
    col->addWidget(m_pswdRow);

    // Notes block.
    m_notesBlock = new QWidget(this);
    m_notesBlock->setObjectName(QStringLiteral("notesBlock"));
    {
        auto* nc = new QVBoxLayout(m_notesBlock);
        nc->setContentsMargins(0, 0, 0, 0);
        nc->setSpacing(6);
        auto* top = new QHBoxLayout;
        auto* label = new QLabel(tr("Notes Field"), m_notesBlock);
        label->setFont(TabLook::font(this, 11, true));
        top->addWidget(label);
        top->addStretch(1);
        m_copyNotes = new PswdCopyButton(tr("Copy Notes"), m_notesBlock);
        m_copyNotes->setObjectName(QStringLiteral("copyNotesButton"));
        top->addWidget(m_copyNotes);
        nc->addLayout(top);
        m_notesValue = new SecretLabel(pswdCardCopySecret, m_notesBlock);
        m_notesValue->setObjectName(QStringLiteral("notesValue"));
        m_notesValue->setTextFormat(Qt::PlainText);
        m_notesValue->setWordWrap(true);
        m_notesValue->setFont(TabLook::font(this, 12));
        m_notesValue->setCopyable(true);
        m_notesValue->setMargin(10);
        m_notesValue->setAutoFillBackground(true);
        m_notesValue->setAccessibleName(tr("Notes"));
        nc->addWidget(m_notesValue);
    }
    col->addWidget(m_notesBlock);

    // Dates row: in a narrow pane the dates and the version go on to a second line rather than
    // widening the card.
    auto* dates = new FlowLayout(nullptr, 12);
    // Each date follows a small drawn symbol, which is not read out.
    m_created = new SymbolLabel(QStringLiteral("calendar"), 11, this);
    m_created->setObjectName(QStringLiteral("createdLabel"));
    m_created->setFont(TabLook::font(this, 10));
    dates->addWidget(m_created);
    m_updated = new SymbolLabel(QStringLiteral("clock"), 11, this);
    m_updated->setObjectName(QStringLiteral("updatedLabel"));
    m_updated->setFont(TabLook::font(this, 10));
    dates->addWidget(m_updated);
    m_revision = new QToolButton(this);
    m_revision->setObjectName(QStringLiteral("revisionButton"));
    m_revision->setAutoRaise(true);
    m_revision->setToolTip(tr("View revision history"));
    m_revision->setAccessibleName(tr("View revision history"));
    m_revision->setFont(TabLook::font(this, 10));
    m_revision->setCursor(Qt::PointingHandCursor);
    connect(m_revision, &QToolButton::clicked, this, &PswdCardV::revisionsRequested);
    dates->addWidget(m_revision);
    col->addLayout(dates);

    fill();
    restyle();
}

PswdCardV::~PswdCardV() = default;

QLayout* PswdCardV::actionsRow() const
{
    return m_actions;
}

void PswdCardV::setData(const PswdData& data)
{
    m_data = data;
    fill();
}

void PswdCardV::setShowsPassword(bool show)
{
    m_showPswd = show;
    fill();
}

void PswdCardV::fill()
{
    const PswdItem& item = m_data.item;
    m_tile->setItem(item.url, item.title);
    m_title->setLine(item.title);
    m_chips->setTagIds(item.tags);
    m_url->setLine(item.url);
    m_url->setVisible(!item.url.isEmpty());
    if (m_shareInfo) {
        const bool show = item.shareId && item.shareOwnerNick;
        if (show)
            m_shareInfo->setSpec(
                ShareInfoSpec{*item.shareOwnerNick, item.sharePerm.value_or(QStringLiteral("r")), item.shareOwnerSafeId});
        m_shareInfo->setVisible(show);
    }

    m_userRow->setVisible(!item.username.isEmpty());
    m_userValue->setLine(item.username);
    m_copyUser->setValue(item.username, true);

    m_pswdRow->setVisible(!m_data.password.isEmpty());
    static_cast<PswdValueLabel*>(m_pswdValue)->showValue(m_showPswd ? m_data.password : PswdCardFormat::masked(m_data.password),
                                                         !m_showPswd);
    m_pswdValue->setCopyable(m_showPswd);
    setPswdButtonFace(m_reveal, m_showPswd ? QStringLiteral("🙈") : QStringLiteral("👁"));
    m_reveal->setToolTip(m_showPswd ? tr("Hide") : tr("Show"));
    m_reveal->setAccessibleName(m_reveal->toolTip());
    m_copyPswd->setValue(m_data.password, true);

    m_notesBlock->setVisible(!m_data.notes.isEmpty());
    m_notesValue->setText(m_data.notes);
    m_copyNotes->setValue(m_data.notes, true);

    const QString created = PswdCardFormat::date(item.createdAt);
    const QString updated = PswdCardFormat::date(item.updatedAt);
    m_created->setText(created);
    m_created->setVisible(!created.isEmpty());
    m_created->setAccessibleName(tr("Created %1").arg(created));
    m_updated->setText(updated);
    m_updated->setVisible(!updated.isEmpty());
    m_updated->setAccessibleName(tr("Modified %1").arg(updated));
    // The history arrow is drawn (before the version: a tool button puts its icon first) rather
    // than a glyph a font may lack.
    TabLook::setSymbol(m_revision, QStringLiteral("arrow.counterclockwise"), QStringLiteral("# ") + tr("v%1").arg(item.version), 11);
}

void PswdCardV::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    // A card in a narrow pane draws in closer to its rows.
    const int margin = width() < kNarrowCard ? kCardMargin * 5 / 8 : kCardMargin;
    layout()->setContentsMargins(margin, margin, margin, margin);
    placeActions();
}

QSize PswdCardV::minimumSizeHint() const
{
    // The least width is the one with the actions under the title: a card that a wide pane laid
    // out with its actions beside the title narrows with its pane.
    const QSize laidOut = QFrame::minimumSizeHint();
    if (m_header->indexOf(m_actionsBox) < 0) return laidOut;
    QLayout* col = layout();
    int least = m_actions->minimumSize().width();
    for (int i = 0; i < col->count(); ++i) {
        QLayoutItem* row = col->itemAt(i);
        if (row->layout() == m_header)
            least = std::max(least, m_header->minimumSize().width() - m_actionsBox->minimumWidth() - m_header->spacing());
        else if (!row->isEmpty())
            least = std::max(least, row->minimumSize().width());
    }
    const QMargins m = col->contentsMargins();
    return {std::min(laidOut.width(), least + m.left() + m.right()), laidOut.height()};
}

void PswdCardV::placeActions()
{
    // What the header needs with the actions beside the title, the title given up to its least.
    const QMargins m = layout()->contentsMargins();
    const int beside = m.left() + m.right() + m_tile->sizeHint().width() + 2 * m_header->spacing() +
                       m_title->minimumSizeHint().width() + m_actionsBox->sizeHint().width();
    const bool besideTitle = beside <= width();
    // Beside the title the actions keep one row; under it they may wrap.
    m_actionsBox->setMinimumWidth(besideTitle ? m_actionsBox->sizeHint().width() : 0);
    if (besideTitle == (m_header->indexOf(m_actionsBox) >= 0)) return;
    auto* col = static_cast<QVBoxLayout*>(layout());
    if (besideTitle) {
        col->removeWidget(m_actionsBox);
        m_header->addWidget(m_actionsBox);
    } else {
        m_header->removeWidget(m_actionsBox);
        col->insertWidget(col->indexOf(m_header) + 1, m_actionsBox);
    }
}

void PswdCardV::restyle()
{
    QPalette p = palette();
    p.setColor(QPalette::Window, TabLook::controlBackground(this));
    setPalette(p);
    for (QWidget* w : {static_cast<QWidget*>(m_url), static_cast<QWidget*>(m_created),
                       static_cast<QWidget*>(m_updated), static_cast<QWidget*>(m_revision)}) {
        QPalette wp = w->palette();
        wp.setColor(QPalette::WindowText, TabLook::secondary(this));
        wp.setColor(QPalette::ButtonText, TabLook::secondary(this));
        w->setPalette(wp);
    }
    QPalette np = m_notesValue->palette();
    np.setColor(QPalette::Window, palette().color(QPalette::Base));
    m_notesValue->setPalette(np);
}

void PswdCardV::changeEvent(QEvent* e)
{
    QFrame::changeEvent(e);
    if (e->type() == QEvent::PaletteChange && m_notesValue) {
        // restyle() sets palettes itself; run it once per outside change.
        static thread_local bool restyling = false;
        if (restyling) return;
        restyling = true;
        restyle();
        restyling = false;
    }
}

#include "moc_PswdCardV.cpp"
