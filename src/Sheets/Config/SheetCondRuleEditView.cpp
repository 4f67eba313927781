/*
 * Builds a fixed-width modal dialog that edits the one conditional formatting rule held by the
 * view model. User input goes straight to the SheetColCfgVM setters, and the model's changed
 * signal leads back to refresh(), which rereads editingRule() and updates the controls and the
 * preview. The dialog stores no copy of the rule, so the model stays the single source of what is
 * shown. Closing by either header button informs the model first and ends the dialog afterwards.
 */
#include "Sheets/Config/SheetCondRuleEditView.h"

#include "Sheets/Config/SheetCfgEdit.h"
#include "Sheets/Config/SheetCfgWidgets.h"
#include "Sheets/Config/SheetColCfgVM.h"
#include "Sheets/Grid/SheetGridLook.h"
#include "Tabs/TabLook.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Turns a colour into style sheet text, with the channels as 0 to 255 and alpha as a fraction from
// 0 to 1. Opaque red becomes rgba(255,0,0,1).
QString ruleEditCss(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

}  // namespace

SheetCondRuleEditView::SheetCondRuleEditView(SheetColCfgVM* vm, SheetColType colType, QWidget* parent)
    : QDialog(parent), m_vm(vm)
{
    using namespace SheetCfgWidgets;
    setWindowTitle(sheetLocalized("Conditional Formatting"));
    setAccessibleName(sheetLocalized("Conditional Formatting"));
    setModal(true);
    setFixedWidth(340);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(16);

    auto* header = new QHBoxLayout;
    QLabel* title = heading(sheetLocalized("Conditional Formatting"), this, 16);
    title->setForegroundRole(QPalette::WindowText);
    header->addWidget(title);
    header->addStretch(1);
    m_cancel = plainButton(QStringLiteral("✕"), sheetLocalized("Cancel"), this);
    m_confirm = plainButton(QStringLiteral("✓"), sheetLocalized("Done"), this);
    header->addWidget(m_cancel);
    header->addWidget(m_confirm);
    v->addLayout(header);
    connect(m_cancel, &QToolButton::clicked, this, [this] {
        // The model call may already lead to the dialog being hidden through connected code, so
        // reject() runs only if it is still visible.
        m_vm->cancelRuleEditor();
        if (isVisible()) reject();
    });
    connect(m_confirm, &QToolButton::clicked, this, [this] {
        // Must come before accept(), so that the rule is already confirmed when the dialog's
        // closing signals go out.
        m_vm->confirmRuleEditor();
        if (isVisible()) accept();
    });

    auto* cond = new QVBoxLayout;
    cond->setSpacing(8);
    cond->addWidget(heading(sheetLocalized("Condition"), this));
    m_op = new QComboBox(this);
    m_op->setAccessibleName(sheetLocalized("Operator"));
    // The operator is stored as item data because the list depends on the column type, so an index
    // alone does not identify an operator. The list is filled once, for the type given at
    // construction.
    for (SheetCondOp op : SheetCfgEdit::opsFor(colType)) m_op->addItem(label(op), int(op));
    // The activated signal fires for user choices only, so the selection made by refresh() does
    // not write back into the rule. The textEdited signal of the value fields behaves the same
    // way.
    connect(m_op, &QComboBox::activated, this, [this](int i) { m_vm->setRuleOp(SheetCondOp(m_op->itemData(i).toInt())); });
    cond->addWidget(m_op);
    m_value = new QLineEdit(this);
    m_value->setPlaceholderText(sheetLocalized("Value"));
    m_value->setAccessibleName(sheetLocalized("Value"));
    connect(m_value, &QLineEdit::textEdited, this, [this](const QString& t) { m_vm->setRuleValue(t); });
    cond->addWidget(m_value);
    m_value2 = new QLineEdit(this);
    m_value2->setPlaceholderText(sheetLocalized("Value") + QStringLiteral(" 2"));
    m_value2->setAccessibleName(sheetLocalized("Value") + QStringLiteral(" 2"));
    connect(m_value2, &QLineEdit::textEdited, this, [this](const QString& t) { m_vm->setRuleValue2(t); });
    cond->addWidget(m_value2);
    v->addLayout(cond);

    auto* style = new QVBoxLayout;
    style->setSpacing(8);
    style->addWidget(heading(sheetLocalized("Style"), this));
    // Captures locals by reference, which is fine because it runs only inside this constructor.
    // The click handlers it connects live longer and therefore copy the setter and the colour.
    auto swatchRow = [&](const QString& caption, QList<QToolButton*>& out,
                         std::function<void(const std::optional<QString>&)> set) {
        auto* box = new QVBoxLayout;
        box->setSpacing(6);
        box->addWidget(heading(caption, this, 13, false));
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        QToolButton* none = colorDot(QString(), 28, caption + QStringLiteral(": ") + sheetLocalized("None"), this);
        // Passes nullopt, meaning the rule sets no colour, which differs from setting a colour
        // that matches the theme.
        connect(none, &QToolButton::clicked, this, [set] { set(std::nullopt); });
        row->addWidget(none);
        // The "None" dot must be added first: refresh() treats index 0 as no colour and index i as
        // palette entry i - 1.
        out << none;
        for (const QString& c : SheetCfgEdit::rulePalette()) {
            QToolButton* b = colorDot(c, 28, caption + QStringLiteral(": ") + c, this);
            connect(b, &QToolButton::clicked, this, [set, c] { set(c); });
            row->addWidget(b);
            out << b;
        }
        row->addStretch(1);
        box->addLayout(row);
        style->addLayout(box);
    };
    swatchRow(sheetLocalized("Background Color"), m_bgSwatches,
              [this](const std::optional<QString>& c) { m_vm->setRuleBg(c); });
    swatchRow(sheetLocalized("Text Color"), m_textSwatches,
              [this](const std::optional<QString>& c) { m_vm->setRuleTextColor(c); });
    m_bold = new QCheckBox(sheetLocalized("Bold"), this);
    // Unlike activated and textEdited, toggled also fires when code changes the state, so a plain
    // setChecked() in refresh() could write back into the model.
    connect(m_bold, &QCheckBox::toggled, this, [this](bool on) { m_vm->setRuleBold(on); });
    style->addWidget(m_bold);
    m_italic = new QCheckBox(sheetLocalized("Italic"), this);
    connect(m_italic, &QCheckBox::toggled, this, [this](bool on) { m_vm->setRuleItalic(on); });
    style->addWidget(m_italic);
    v->addLayout(style);

    auto* pv = new QVBoxLayout;
    pv->setSpacing(6);
    pv->addWidget(heading(sheetLocalized("Preview"), this));
    m_preview = new QLabel(sheetLocalized("1,234.56"), this);
    m_preview->setAccessibleName(sheetLocalized("Preview"));
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setFixedHeight(36);
    pv->addWidget(m_preview);
    v->addLayout(pv);

    connect(m_vm, &SheetColCfgVM::changed, this, &SheetCondRuleEditView::refresh);
    // The preview falls back to palette colours for whatever the rule leaves unset, so it has to
    // be redrawn when the palette changes.
    TabLook::followPalette(this, [this] { refresh(); });
}

void SheetCondRuleEditView::refresh()
{
    using namespace SheetCfgWidgets;
    const SheetCondRule& r = m_vm->editingRule();
    selectByData(m_op, int(r.op));
    // Only the visibility follows the operator. The texts below are set either way, and the rule's
    // values are not cleared when their fields are hidden.
    m_value->setVisible(SheetCfgEdit::ruleTakesValue(r.op));
    m_value2->setVisible(SheetCfgEdit::ruleTakesSecondValue(r.op));
    setTextQuietly(m_value, r.v.value_or(QString()));
    setTextQuietly(m_value2, r.v2.value_or(QString()));
    // Redraws a whole row so that the previous mark disappears. Dot 3 stands for palette entry 2,
    // for example. The comparison is on exact text, so a stored colour that differs from the
    // palette even in letter case leaves the row without a mark.
    auto mark = [](const QList<QToolButton*>& swatches, const std::optional<QString>& color) {
        for (int i = 0; i < swatches.size(); ++i) {
            const QString c = i == 0 ? QString() : SheetCfgEdit::rulePalette()[i - 1];
            const bool selected = i == 0 ? !color : (color && *color == c);
            setDotColor(swatches[i], c, 28, selected);
        }
    };
    mark(m_bgSwatches, r.bgColor);
    mark(m_textSwatches, r.textColor);
    setCheckedQuietly(m_bold, r.bold.value_or(false));
    setCheckedQuietly(m_italic, r.italic.value_or(false));

    QFont f = SheetGridLook::font(15, r.bold.value_or(false) ? QFont::Bold : QFont::Normal);
    f.setItalic(r.italic.value_or(false));
    m_preview->setFont(f);
    const QPalette& pal = palette();
    const QColor bg = r.bgColor ? SheetGridLook::colorFromHex(*r.bgColor) : SheetGridLook::surface(pal);
    // The rule's own text colour wins. With only a background set, the text colour is derived from
    // that background instead of the theme; with neither set, the theme's cell text colour is
    // used.
    const QColor text = r.textColor ? SheetGridLook::colorFromHex(*r.textColor)
                        : r.bgColor ? SheetGridLook::cellTextOn(bg)
                                    : SheetGridLook::cellText(pal);
    m_preview->setStyleSheet(
        QStringLiteral("QLabel{color:%1;background:%2;border-radius:6px;}").arg(ruleEditCss(text), ruleEditCss(bg)));
    // Keeps the resolved colours readable as QColor values through property(), as the style sheet
    // holds them only as text.
    m_preview->setProperty("textColor", text);
    m_preview->setProperty("bgColor", bg);
}

#include "moc_SheetCondRuleEditView.cpp"
