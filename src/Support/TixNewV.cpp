/*
 * Shows the form for a new ticket: category chips, a title line and a description under a header
 * with Close and Send. The form keeps no ticket data of its own: edits go to the view model
 * through its setters, and change signals come back to refresh(), which sets chips, texts and the
 * send button from there. Because of that round trip, texts are compared before they are written.
 * Sending goes through submit() to the view model; its success flag, the Close button and Escape
 * all end in the callback given by the owner, which takes the form away.
 */
#include "Support/HideScrollBg.h"
#include "Support/TixVM.h"
#include "Support/TixViews.h"
#include "Tabs/TabLook.h"

#include "Platform/KeyMap.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>

namespace {

// One category choice: its symbol and label on a rounded tint. The chosen one is drawn in the
// accent colour on an accent tint, the others in the secondary colour on a grey tint, in the
// colours of the palette of the moment (light or dark).
class TixCategoryChip final : public QPushButton {
public:
    TixCategoryChip(TixLook::Category category, QWidget* parent) : QPushButton(parent), m_cat(std::move(category))
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Read from m_cat, since category has been moved from at this point.
        setAccessibleName(m_cat.label);
        // The text and symbol a style would draw (and assistive technology read); the face is
        // painted below from them.
        setText(m_cat.label);
        setIconSize({kSymbol, kSymbol});
        connect(this, &QAbstractButton::toggled, this, &TixCategoryChip::refreshIcon);
        refreshIcon();
    }
    QSize sizeHint() const override
    {
        // The sum mirrors the offsets in paintEvent(). With a symbol and a label 50 wide it is 10
        // + 11 + 4 + 50 + 10 = 85; painting then puts the label at 25 and leaves it 85 - 25 - 10 =
        // 50. Changing one side alone clips or shifts the label.
        const QFontMetrics label(labelFont());
        const int symbol = m_cat.symbol.isEmpty() ? QFontMetrics(labelFont()).horizontalAdvance(m_cat.face) : kSymbol;
        return {10 + symbol + 4 + label.horizontalAdvance(m_cat.label) + 10, std::max(label.height(), kSymbol) + 12};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The chosen category is the view model's: a click chooses, it never unchooses.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool chosen = isChecked();
        const QColor tint = chosen ? TabLook::withAlpha(TabLook::accent(this), 0.15) : TabLook::withAlpha(Qt::gray, 0.1);
        const QColor ink = inkColor();
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(box, 6, 6);
        if (underMouse() || isDown()) {
            p.setBrush(TabLook::withAlpha(ink, isDown() ? 0.12 : 0.06));
            p.drawRoundedRect(box, 6, 6);
        }
        const QFontMetrics fm(labelFont());
        double x = 10;
        const double mid = height() / 2.0;
        p.setFont(labelFont());
        p.setPen(ink);
        if (m_cat.symbol.isEmpty()) {
            const int w = fm.horizontalAdvance(m_cat.face);
            p.drawText(QRectF(x, 0, w, height()), Qt::AlignCenter, m_cat.face);
            x += w + 4;
        } else {
            // With a height of 27 the middle is 13.5 and the symbol starts at 8, leaving 8 above
            // and 8 below its 11 rows.
            icon().paint(&p, QRect(int(x), int(mid - kSymbol / 2.0), kSymbol, kSymbol));
            x += kSymbol + 4;
        }
        p.drawText(QRectF(x, 0, width() - x - 10, height()), Qt::AlignVCenter | Qt::AlignLeft, m_cat.label);
        if (hasFocus()) {
            p.setPen(QPen(TabLook::accent(this), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
        }
    }

    void changeEvent(QEvent* e) override
    {
        QPushButton::changeEvent(e);
        // The icon was coloured from the old palette and would keep that colour; the rest of the
        // face takes its colours while painting.
        if (e->type() == QEvent::PaletteChange) refreshIcon();
    }

private:
    static constexpr int kSymbol = 11;
    QFont labelFont() const { return TabLook::font(this, 12); }
    // The accent, deepened (lightened in the dark) as far as the chosen label needs to read on
    // its tint; the secondary colour for the others.
    QColor inkColor() const
    {
        if (!isChecked()) return TabLook::secondary(this);
        const QColor accent = TabLook::accent(this);
        // 0.15 is the alpha paintEvent() gives the chosen tint. The ink is judged against that
        // tint laid over the window colour, so both values have to change together.
        return TabLook::readableInk(accent, {TabLook::blend(palette().color(QPalette::Window), accent, 0.15)}, 4.5);
    }
    void refreshIcon()
    {
        if (!m_cat.symbol.isEmpty()) setIcon(TabLook::symbolIcon(m_cat.symbol, inkColor(), kSymbol));
    }
    TixLook::Category m_cat;
};

}  // namespace

// The close callback may be empty, so the places that end the form test it. The view model has to
// outlive the form, whose destructor still calls it.
TixNewV::TixNewV(TixVM& vm, std::function<void()> close, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_closeFn(std::move(close))
{
    setObjectName(QStringLiteral("tixNew"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(12, 8, 12, 8);
    m_close = new QPushButton(tr("Close"), this);
    m_close->setFlat(true);
    m_close->setAccessibleName(tr("Close"));
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_closeFn) m_closeFn();
    });
    head->addWidget(m_close);
    head->addStretch(1);
    auto* title = new QLabel(tr("New Feedback"), this);
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    head->addWidget(title);
    head->addStretch(1);
    m_send = new QPushButton(this);
    TabLook::setSymbolFace(m_send, QStringLiteral("⬆"), 22, QPalette::Highlight);
    m_send->setAccessibleName(tr("Send"));
    m_send->setToolTip(tr("Send"));
    connect(m_send, &QPushButton::clicked, this, &TixNewV::submit);
    head->addWidget(m_send);
    col->addLayout(head);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    col->addWidget(line);

    auto* form = new QVBoxLayout;
    form->setContentsMargins(16, 16, 16, 16);
    form->setSpacing(12);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    for (const TixLook::Category& c : TixLook::categories()) {
        auto* chip = new TixCategoryChip(c, this);
        chip->setProperty("catKey", c.key);
        // A click only sets the category. The chip becomes checked when catChanged leads to
        // refresh(); clicking the chosen chip changes nothing, as the setter ignores an equal
        // value.
        connect(chip, &QPushButton::clicked, this, [this, key = c.key] { m_vm.setCat(key); });
        chips->addWidget(chip);
        m_chips.append(chip);
    }
    chips->addStretch(1);
    form->addLayout(chips);
    m_title = new QLineEdit(this);
    m_title->setPlaceholderText(tr("Title"));
    m_title->setAccessibleName(tr("Title"));
    // textEdited is raised by typing but not by setText(), so what refresh() writes does not come
    // back here.
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString& t) { m_vm.setTitle(t); });
    form->addWidget(m_title);
    auto* box = new QWidget(this);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    m_content = new QPlainTextEdit(box);
    m_content->setAccessibleName(tr("Detailed description"));
    m_content->setTabChangesFocus(true);
    hideScrollBg(m_content);
    m_contentPlaceholder = new QLabel(tr("Detailed description"), box);
    m_contentPlaceholder->setForegroundRole(QPalette::PlaceholderText);
    // The label lies in the same grid cell as the editor; letting mouse events through means a
    // click on it still places the cursor in the editor.
    m_contentPlaceholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_contentPlaceholder->setContentsMargins(6, 4, 0, 0);
    grid->addWidget(m_content, 0, 0);
    grid->addWidget(m_contentPlaceholder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    connect(m_content, &QPlainTextEdit::textChanged, this, [this] {
        // textChanged is also raised by setPlainText() in refresh(); the comparison ends that
        // loop.
        if (m_content->toPlainText() != m_vm.content()) m_vm.setContent(m_content->toPlainText());
    });
    form->addWidget(box, 1);
    // The send shortcut, under the description on the trailing side.
    m_hint = new QLabel(KeyMap::hint(KeyMap::foldedSequence({KeyMap::Command, Qt::Key_Return})), this);
    m_hint->setObjectName(QStringLiteral("tixNewShortcutHint"));
    m_hint->setAccessibleName(tr("Send shortcut"));
    m_hint->setAccessibleDescription(m_hint->text());
    QFont hf = m_hint->font();
    // Scales the hint to 11/13 of the font in use, so 13 points become 11.
    hf.setPointSizeF(hf.pointSizeF() * 11.0 / 13.0);
    m_hint->setFont(hf);
    m_hint->setForegroundRole(QPalette::PlaceholderText);
    m_hint->setStyleSheet(QStringLiteral("QLabel{background:rgba(128,128,128,26);border-radius:4px;padding:1px 5px}"));
    form->addWidget(m_hint, 0, Qt::AlignRight);
    col->addLayout(form, 1);

    // Command-Return submits from anywhere in the form; Escape closes it.
    auto* submitKey = new QShortcut(KeyMap::foldedSequence({KeyMap::Command, Qt::Key_Return}), this);
    submitKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(submitKey, &QShortcut::activated, this, &TixNewV::submit);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (m_closeFn) m_closeFn();
    });

    for (auto sig : {&TixVM::catChanged, &TixVM::titleChanged, &TixVM::contentChanged, &TixVM::isSubmittingChanged})
        connect(&vm, sig, this, &TixNewV::refresh);
    connect(&vm, &TixVM::showSuccessChanged, this, [this] {
        if (!m_vm.showSuccess()) return;
        // Taking the flag down raises this signal again; the nested call returns at the test
        // above, and the outer one goes on to close.
        m_vm.setShowSuccess(false);
        if (m_closeFn) m_closeFn();
    });
    // Takes over what the view model already holds, so a draft left by an earlier form reappears.
    refresh();
}

TixNewV::~TixNewV()
{
    // A submission still running when the form goes no longer changes anything.
    m_vm.resetSubmission();
}

bool TixNewV::canSubmit() const
{
    // Whitespace alone counts as empty, the same test TixVM::submit() makes.
    return !m_vm.title().trimmed().isEmpty() && !m_vm.content().trimmed().isEmpty() && !m_vm.isSubmitting();
}

QPushButton* TixNewV::chip(const QString& key) const
{
    for (QPushButton* c : m_chips)
        if (c->property("catKey").toString() == key) return c;
    return nullptr;
}

void TixNewV::refresh()
{
    for (QPushButton* c : m_chips) c->setChecked(c->property("catKey").toString() == m_vm.cat());
    // Each edit comes back here through titleChanged or contentChanged. Writing an equal text
    // again would move the cursor and drop the undo history, so only a difference is written.
    if (m_title->text() != m_vm.title()) m_title->setText(m_vm.title());
    if (m_content->toPlainText() != m_vm.content()) m_content->setPlainText(m_vm.content());
    m_contentPlaceholder->setVisible(m_vm.content().isEmpty());
    m_send->setEnabled(canSubmit());
    TabLook::setSymbolFace(m_send, m_vm.isSubmitting() ? QStringLiteral("…") : QStringLiteral("⬆"), 22, QPalette::Highlight);
}

void TixNewV::submit()
{
    // The shortcut arrives here without passing the button and its disabled state, so the check is
    // made again.
    if (!canSubmit()) return;
    auto task = m_vm.submit();  // runs on its own
}
