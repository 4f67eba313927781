/*
 * Builds the small controls of the settings panels and a group of widgets that edits a column's
 * type, format, select options and start row. The group keeps no copy of those values: a click or
 * edit goes straight to the model, and refresh() later reads the model back and repaints the
 * widgets from it. Because refresh() writes into widgets whose signals lead to the model, it goes
 * through helpers that block signals while they write. Sections for the different column types are
 * built once and then shown or hidden, while option rows are rebuilt when their number changes.
 * The colour pop-over reports back through two callbacks, and closing it quietly keeps the model
 * from hearing of a closing it caused itself.
 */
#include "Sheets/Config/SheetCfgWidgets.h"

#include "Tabs/TabLook.h"
#include "Sheets/Config/SheetCfgEdit.h"
#include "Sheets/Grid/SheetGridLook.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace SheetCfgWidgets {

namespace {

// A column type's face on the type grid: its symbol (drawn, see TabLook) and its name.
QString sheetTypeFace(SheetColType t)
{
    // Indexed by the enum's integer value, so the order here must match SheetColType, and a type
    // added there needs an entry here too.
    static const char* const glyphs[] = {"Aa", "#", "☑", "📅", "≡", "⏱"};
    return QString::fromUtf8(glyphs[int(t)]) + QLatin1Char(' ') + SheetCfgEdit::typeLabel(t);
}

// Writes a colour for use inside a style sheet, with alpha as a fraction: opaque white becomes
// rgba(255,255,255,1).
QString cssColor(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// Draws a round swatch in layers: the fill, a faint grey outline that keeps pale colours visible,
// a slash when there is no colour, and a ring when selected.
QIcon dotIcon(const QColor& fill, int diameter, bool clear, bool selected, const QColor& ring)
{
    // Leaves three units on each side of the circle for the selection ring. A diameter of 24 gives
    // a frame of 30 with the circle running from 3 to 27.
    const int frame = diameter + 6;
    QPixmap pm(frame * 2, frame * 2);
    // The pixmap holds twice the frame's pixels; with this ratio set before painting starts, the
    // coordinates below stay in logical units and the edges stay sharp on dense screens.
    pm.setDevicePixelRatio(2);
    // A new pixmap's contents are undefined, so it has to be cleared before the shapes are drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r((frame - diameter) / 2.0, (frame - diameter) / 2.0, diameter, diameter);
    if (!clear) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(r);
    }
    // Without this the outline's ellipse would be filled again with the brush set above.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(128, 128, 128, 77), 1));
    p.drawEllipse(r);
    if (clear) {
        p.setPen(QPen(QColor(128, 128, 128), 1));
        p.drawLine(r.bottomLeft() + QPointF(3, -3), r.topRight() + QPointF(-3, 3));
    }
    if (selected) {
        // The pen is centred on a path 1.5 in from the frame, so the ring covers 0.25 to 2.75:
        // inside the frame and just short of the fill, which starts at 3.
        p.setPen(QPen(ring, 2.5));
        p.drawEllipse(QRectF(1.5, 1.5, frame - 3, frame - 3));
    }
    return QIcon(pm);
}

// A button that adapts its label to the width it is given, instead of asking for the width its
// label needs. It refits on a resize and on a font change.
class ShrinkingButton : public QToolButton {
public:
    ShrinkingButton(const QString& text, double pixelSize, double minScale, QWidget* parent)
        : QToolButton(parent), m_full(text), m_pixelSize(pixelSize), m_minScale(minScale)
    {
        // The layout ignores the label's width hint, so a new font or text set by fit() does not
        // change the button's width and set off another resize.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setMinimumWidth(10);
        setText(text);
        // Keeps the full label available when the visible text is cut; arrangeCategories()
        // measures this name rather than the text.
        setAccessibleName(text);
        setFont(SheetGridLook::font(pixelSize));
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        QToolButton::resizeEvent(e);
        fit();
    }
    void changeEvent(QEvent* e) override
    {
        QToolButton::changeEvent(e);
        if (e->type() == QEvent::FontChange) fit();  // a new weight can need another size
    }

private:
    // The label at its size when it fits, else smaller down to the least scale, and past that
    // cut short with an ellipsis.
    void fit()
    {
        // Eight pixels are held back for the margins, and the floor of one keeps a very narrow
        // button from giving a zero or negative width.
        const int room = std::max(width() - 8, 1);
        // Starts from the current font to keep its weight, but sets the size afresh from
        // m_pixelSize. Repeated passes therefore do not shrink the label further, and it grows
        // back when room returns.
        QFont f = font();
        f.setPixelSize(std::max(1, int(m_pixelSize + 0.5)));
        const double natural = QFontMetricsF(f).horizontalAdvance(m_full);
        if (natural > room) {
            // Scales in proportion, with a lower bound. At size 12, least scale 0.8 and a natural
            // width of 100, a room of 90 gives 10.8, drawn at 10; a room of 60 gives 7.2, raised
            // to 9.6 and drawn at 9, and the ellipsis takes care of the rest.
            const double scaled = std::max(m_pixelSize * m_minScale, m_pixelSize * room / natural);
            f.setPixelSize(std::max(1, int(scaled)));
        }
        const QString shown = QFontMetrics(f).elidedText(m_full, Qt::ElideRight, room);
        // setFont() raises a font change, which calls fit() again. The comparison stops that loop,
        // since the second pass works out the same font.
        if (font() != f) setFont(f);
        if (text() != shown) setText(shown);
    }

    // The uncut label. text() may hold the shortened form, so measuring has to start from this.
    QString m_full;
    double m_pixelSize;
    double m_minScale;
};

// The list starts empty. Callers add items with a data value, which is what selectByData() later
// searches for.
QComboBox* picker(const QString& name, QWidget* parent)
{
    auto* c = new QComboBox(parent);
    c->setAccessibleName(name);
    c->setToolTip(name);
    return c;
}

}  // namespace

// Takes the control over as a child of the row, so hiding the row hides the label and the control
// together; refresh() depends on this for the category, date, time and currency rows.
QWidget* labelledRow(const QString& text, QWidget* control, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    auto* l = new QLabel(text, row);
    l->setFont(SheetGridLook::font(13));
    h->addWidget(l);
    h->addStretch(1);
    control->setParent(row);
    h->addWidget(control);
    return row;
}

// The plain text format shows a title exactly as written, even if it contains something that looks
// like markup.
QLabel* heading(const QString& text, QWidget* parent, double size, bool semibold)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(SheetGridLook::font(size, semibold ? QFont::DemiBold : QFont::Normal));
    // The secondary text role: it follows a switch between light and dark by itself.
    l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

QFrame* divider(QWidget* parent)
{
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Plain);
    f->setForegroundRole(QPalette::Mid);
    return f;
}

// Returns the base type because the class itself is local to this source file.
QToolButton* shrinkingButton(const QString& text, double pixelSize, double minScale, QWidget* parent)
{
    return new ShrinkingButton(text, pixelSize, minScale, parent);
}

// The face is what is drawn and the name is what assistive tools read. The tooltip is added when
// the two differ, as with a bare symbol or a colour dot, whose face is empty.
QToolButton* plainButton(const QString& face, const QString& name, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    TabLook::setSymbolFace(b, face);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setAccessibleName(name);
    if (face != name) b->setToolTip(name);
    return b;
}

QToolButton* colorDot(const QString& color, int diameter, const QString& name, QWidget* parent)
{
    auto* b = plainButton(QString(), name, parent);
    setDotColor(b, color, diameter);
    return b;
}

// An empty colour draws the slashed, unfilled dot. The ring's colour is taken from the palette at
// the time of the call, so a palette switch needs another call.
void setDotColor(QToolButton* dot, const QString& color, int diameter, bool selected)
{
    const bool clear = color.isEmpty();
    dot->setIcon(dotIcon(clear ? QColor(Qt::transparent) : SheetGridLook::colorFromHex(color), diameter, clear,
                         selected, SheetGridLook::accent(dot->palette())));
    // Has to match the frame size in dotIcon(), so that the picture is shown at the size it was
    // drawn for.
    dot->setIconSize(QSize(diameter + 6, diameter + 6));
    // The icon is just pixels; these properties keep the colour text and the selection readable
    // from the button.
    dot->setProperty("colorText", color);
    dot->setProperty("selected", selected);
}

QToolButton* barButton(const QString& glyph, const QString& name, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    // White on the fill that setBarButtonFill gives it, whatever the palette.
    TabLook::setSymbolFace(b, glyph, 16, QColor(Qt::white));
    b->setFixedSize(30, 30);
    b->setCursor(Qt::PointingHandCursor);
    b->setAccessibleName(name);
    b->setToolTip(name);
    return b;
}

// Replaces the button's whole style sheet. The focus ring's colour is read from the palette now,
// so this must be called again after a switch between light and dark.
void setBarButtonFill(QToolButton* b, const QColor& fill, bool bold)
{
    // The keyboard's ring in the text colour: it reads on the grey and on the green.
    b->setStyleSheet(QStringLiteral("QToolButton{background:%1;color:white;border:none;border-radius:7px;"
                                    "font-size:13pt;font-weight:%2;}QToolButton:focus{border:2px solid %3;}")
                         .arg(cssColor(fill), bold ? QStringLiteral("bold") : QStringLiteral("500"),
                              cssColor(SheetGridLook::cellText(b->palette()))));
    b->setProperty("fill", fill);
}

// Shows the entry that carries this data without announcing a change. If no entry has it,
// findData() gives -1 and the combo box shows no choice.
void selectByData(QComboBox* combo, const QVariant& data)
{
    const QSignalBlocker block(combo);
    combo->setCurrentIndex(combo->findData(data));
}

void setTextQuietly(QLineEdit* edit, const QString& text)
{
    // Setting the same text again would still move the cursor to the end and drop the undo
    // history, so an unchanged field is left alone.
    if (edit->text() == text) return;
    const QSignalBlocker block(edit);
    edit->setText(text);
}

// Stops refresh() from writing into the model through the toggled signal. An unset thousand
// separator, for example, is displayed as on; without the blocker, displaying it would call
// setThousandSep(true) and turn a default into a stored value.
void setCheckedQuietly(QAbstractButton* b, bool on)
{
    if (b->isChecked() == on) return;
    const QSignalBlocker block(b);
    b->setChecked(on);
}

// ---- Colour pop-over ------------------------------------------------------------------------

ColorPopover::ColorPopover(QWidget* parent) : QFrame(parent, Qt::Popup)
{
    // As a Qt::Popup window, the frame is closed by Qt on a click outside it. That closing arrives
    // in hideEvent() and is passed on through dismissed.
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(sheetLocalized("Option Color"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    const QStringList& palette = SheetCfgEdit::optionPalette();
    for (int i = 0; i < palette.size(); ++i) {
        QToolButton* cell = colorDot(palette[i], 24, palette[i], this);
        cell->setFixedSize(28, 28);
        // The colour is captured by value, since the handler runs long after this loop has ended.
        connect(cell, &QToolButton::clicked, this, [this, c = palette[i]] {
            // Hides without calling dismissed, and before picked runs. Otherwise the model would
            // hear that the pop-over is gone just before the picked handler asks it which row is
            // being coloured.
            m_quiet = true;
            hide();
            m_quiet = false;
            if (picked) picked(c);
        });
        // Four swatches to a line: index 5 lands in row 1, column 1.
        grid->addWidget(cell, i / 4, i % 4);
        m_cells << cell;
    }
}

void ColorPopover::showAt(QWidget* anchor)
{
    // The size must be settled first, because the centring below uses width().
    adjustSize();
    // Puts the top edge at the anchor's bottom and centres it sideways. With an anchor 22 wide and
    // a pop-over 150 wide, the left edge lies at 11 - 75 = -64 from the anchor's left.
    move(anchor->mapToGlobal(QPoint(anchor->width() / 2 - width() / 2, anchor->height())));
    show();
}

// For closings that the model should not hear about. hide() delivers its event before returning,
// so the flag needs to be set just around that call.
void ColorPopover::closeQuietly()
{
    m_quiet = true;
    hide();
    m_quiet = false;
}

void ColorPopover::hideEvent(QHideEvent* e)
{
    QFrame::hideEvent(e);
    // Reached by a closing that no code here asked for; the quiet paths set m_quiet first.
    if (!m_quiet && dismissed) dismissed();
}

// ---- Type and format group ------------------------------------------------------------------

QWidget* TypeFmtGroup::part(QVBoxLayout* outer, bool withDivider, int spacing, QVBoxLayout** inner)
{
    // Wraps a section in a widget of its own, so that hiding it removes its divider and spacing as
    // well. The caller receives the section's layout through inner and fills it.
    auto* w = new QWidget(this);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    if (withDivider) {
        v->addWidget(divider(w));
        // The layout adds its own spacing between the divider and the next widget, so this
        // supplies the remainder: with a spacing of 8, 8 + 8 makes a gap of 16.
        v->addSpacing(16 - spacing);
    }
    outer->addWidget(w);
    *inner = v;
    return w;
}

// Builds the sections for all types at once; refresh() decides which are visible. The model is
// held as a plain pointer and used by the handlers and refresh(), so it must stay alive as long as
// the group can receive events. The palette hook comes last because refresh() touches the widgets
// created before it.
TypeFmtGroup::TypeFmtGroup(SheetTypeFmtModel* model, Place place, QWidget* parent)
    : QWidget(parent), m_model(model), m_place(place)
{
    const bool col = place == Place::column;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(col ? 16 : 8);

    // Type grid.
    QVBoxLayout* v = nullptr;
    part(outer, false, 8, &v);
    v->addWidget(heading(col ? sheetLocalized("Column Type") : sheetLocalized("New Column Default"), this));
    auto* typeGrid = new QGridLayout;
    typeGrid->setHorizontalSpacing(8);
    typeGrid->setVerticalSpacing(8);
    // A button's place in m_typeButtons stands for its type: refresh() compares that index with
    // the enum's value, so allCases() must list the types in enum order, starting at zero.
    for (SheetColType t : allCases<SheetColType>()) {
        const QString name = SheetCfgEdit::typeLabel(t);
        auto* b = new QToolButton(this);
        // The type's symbol over its name; refresh() inks it.
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        TabLook::setSymbolFace(b, sheetTypeFace(t), col ? 18 : 15);
        b->setAccessibleName(name);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setMinimumHeight(col ? 52 : 44);
        b->setFont(SheetGridLook::font(col ? 11 : 10));
        connect(b, &QToolButton::clicked, this, [this, t] { m_model->selectType(t); });
        // Three types to a line: value 4 goes to row 1, column 1.
        typeGrid->addWidget(b, int(t) / 3, int(t) % 3);
        m_typeButtons << b;
    }
    v->addLayout(typeGrid);

    // Link switch.
    m_linkPart = part(outer, col, 8, &v);
    m_link = new QCheckBox(sheetLocalized("Link"), m_linkPart);
    // toggled also fires when code changes the box, which is why refresh() sets it through
    // setCheckedQuietly().
    connect(m_link, &QCheckBox::toggled, this, [this](bool on) { m_model->setLink(on); });
    v->addWidget(m_link);

    // Number categories.
    m_numberCatPart = part(outer, col, 8, &v);
    if (col) v->addWidget(heading(sheetLocalized("Number Format"), m_numberCatPart));
    auto* catGrid = new QGridLayout;
    catGrid->setVerticalSpacing(8);
    catGrid->setHorizontalSpacing(6);
    // m_catButtons follows this list's order; categoryButton() and refresh() pair the two by
    // index.
    const QList<SheetFmtCat> cats = SheetCfgEdit::numberCategories();
    for (int i = 0; i < cats.size(); ++i) {
        const QString name = SheetCfgEdit::categoryButtonLabel(cats[i]);
        // Five to a row: each label shrinks rather than widening the panel.
        QToolButton* b = shrinkingButton(name, col ? 12 : 11, col ? 0.8 : 0.7, m_numberCatPart);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumHeight(col ? 36 : 32);
        connect(b, &QToolButton::clicked, this, [this, c = cats[i]] { m_model->selectCategory(c); });
        m_catButtons << b;
    }
    // Must be set before arrangeCategories() runs, which returns at once while there is no grid.
    m_catGrid = catGrid;
    arrangeCategories();
    // The final width is not known during construction, so the column count is worked out again
    // whenever this section is resized.
    m_numberCatPart->installEventFilter(this);
    v->addLayout(catGrid);

    // Format.
    m_formatPart = part(outer, col, 8, &v);
    v->addWidget(heading(sheetLocalized("Format"), m_formatPart));
    m_category = picker(sheetLocalized("Category"), m_formatPart);
    for (SheetFmtCat c : SheetCfgEdit::dateCategories()) m_category->addItem(SheetCfgEdit::label(c), int(c));
    // activated comes from a choice made by the user, not from setCurrentIndex(), so showing the
    // model's value does not send it back to the model.
    connect(m_category, &QComboBox::activated, this,
            [this](int i) { m_model->setDateCategory(SheetFmtCat(m_category->itemData(i).toInt())); });
    m_categoryRow = labelledRow(sheetLocalized("Category"), m_category, m_formatPart);
    v->addWidget(m_categoryRow);
    m_datePattern = picker(sheetLocalized("Date Format"), m_formatPart);
    for (const QString& p : SheetCfgEdit::datePatterns()) m_datePattern->addItem(p, p);
    connect(m_datePattern, &QComboBox::activated, this,
            [this](int i) { m_model->setDatePattern(m_datePattern->itemData(i).toString()); });
    m_dateRow = labelledRow(sheetLocalized("Date Format"), m_datePattern, m_formatPart);
    v->addWidget(m_dateRow);
    m_timePattern = picker(sheetLocalized("Time Format"), m_formatPart);
    for (const QString& p : SheetCfgEdit::timePatterns()) m_timePattern->addItem(p, p);
    connect(m_timePattern, &QComboBox::activated, this,
            [this](int i) { m_model->setTimePattern(m_timePattern->itemData(i).toString()); });
    m_timeRow = labelledRow(sheetLocalized("Time Format"), m_timePattern, m_formatPart);
    v->addWidget(m_timeRow);

    // Holds the decimals, separator, negative style and currency controls, so refresh() can hide
    // them together and still hide the separator and the currency row separately.
    m_numberOptions = new QWidget(m_formatPart);
    auto* nv = new QVBoxLayout(m_numberOptions);
    nv->setContentsMargins(0, 0, 0, 0);
    nv->setSpacing(8);
    auto* decRow = new QHBoxLayout;
    m_decimalsLabel = new QLabel(m_numberOptions);
    m_decDown = plainButton(QStringLiteral("−"), sheetLocalized("Fewer Decimal Places"), m_numberOptions);
    m_decUp = plainButton(QStringLiteral("+"), sheetLocalized("More Decimal Places"), m_numberOptions);
    connect(m_decDown, &QToolButton::clicked, this, [this] { m_model->stepDecimals(-1); });
    connect(m_decUp, &QToolButton::clicked, this, [this] { m_model->stepDecimals(1); });
    decRow->addWidget(m_decimalsLabel);
    decRow->addStretch(1);
    decRow->addWidget(m_decDown);
    decRow->addWidget(m_decUp);
    nv->addLayout(decRow);
    m_thousandSep = new QCheckBox(sheetLocalized("Thousand Separator"), m_numberOptions);
    connect(m_thousandSep, &QCheckBox::toggled, this, [this](bool on) { m_model->setThousandSep(on); });
    nv->addWidget(m_thousandSep);
    m_negStyle = picker(sheetLocalized("Negative Style"), m_numberOptions);
    for (SheetNegStyle s : allCases<SheetNegStyle>()) m_negStyle->addItem(SheetCfgEdit::label(s), int(s));
    connect(m_negStyle, &QComboBox::activated, this,
            [this](int i) { m_model->setNegStyle(SheetNegStyle(m_negStyle->itemData(i).toInt())); });
    nv->addWidget(labelledRow(sheetLocalized("Negative Style"), m_negStyle, m_numberOptions));
    m_currency = picker(sheetLocalized("Currency Code"), m_numberOptions);
    for (const QString& c : SheetCfgEdit::currencyCodes()) m_currency->addItem(c, c);
    connect(m_currency, &QComboBox::activated, this,
            [this](int i) { m_model->setCurrCode(m_currency->itemData(i).toString()); });
    m_currencyRow = labelledRow(sheetLocalized("Currency Code"), m_currency, m_numberOptions);
    nv->addWidget(m_currencyRow);
    v->addWidget(m_numberOptions);

    // Duration.
    m_durationPart = part(outer, col, 8, &v);
    if (col) v->addWidget(heading(sheetLocalized("Duration Format"), m_durationPart));
    auto* seg = new QHBoxLayout;
    seg->setSpacing(0);
    auto* segLabel = new QLabel(sheetLocalized("Format"), m_durationPart);
    seg->addWidget(segLabel);
    seg->addSpacing(8);
    for (SheetDurationFmt f : allCases<SheetDurationFmt>()) {
        auto* b = new QToolButton(m_durationPart);
        b->setText(SheetCfgEdit::durationSample(f));
        b->setAccessibleName(SheetCfgEdit::durationSample(f));
        b->setCheckable(true);
        // No button group makes these exclusive. A click toggles just the clicked button, and
        // refresh() then checks the one that matches the model and unchecks the others.
        connect(b, &QToolButton::clicked, this, [this, f] { m_model->setDurationFmt(f); });
        seg->addWidget(b);
        m_durationButtons << b;
    }
    seg->addStretch(1);
    v->addLayout(seg);

    // Select options.
    m_optionsPart = part(outer, col, 8, &v);
    v->addWidget(heading(sheetLocalized("Options"), m_optionsPart));
    // Option rows get their own layout, so rows added during a rebuild stay above the Add Option
    // button.
    m_optRowsLayout = new QVBoxLayout;
    m_optRowsLayout->setSpacing(8);
    v->addLayout(m_optRowsLayout);
    m_addOption = plainButton(QStringLiteral("⊕ ") + sheetLocalized("Add Option"), sheetLocalized("Add Option"),
                              m_optionsPart);
    connect(m_addOption, &QToolButton::clicked, this, [this] { m_model->addOption(); });
    v->addWidget(m_addOption, 0, Qt::AlignLeft);
    m_popover = new ColorPopover(this);
    // The row is asked for at the moment of the pick rather than remembered here, because rows can
    // be removed in the meantime. With no open row, the pick does nothing.
    m_popover->picked = [this](const QString& c) {
        if (auto row = m_model->openColorPopRow()) m_model->pickOptionColor(*row, c);
    };
    m_popover->dismissed = [this] { m_model->colorPopDismissed(); };

    // Format start row.
    QWidget* startPart = part(outer, col, 8, &v);
    m_startDown = plainButton(QStringLiteral("−"), sheetLocalized("Earlier Start Row"), startPart);
    m_startUp = plainButton(QStringLiteral("+"), sheetLocalized("Later Start Row"), startPart);
    m_startLabel = new QLabel(startPart);
    m_startLabel->setFont(SheetGridLook::font(13, QFont::Medium, true));
    m_startLabel->setAlignment(Qt::AlignCenter);
    // Leaves room for the label to change length without shifting the plus button, as long as the
    // text fits this width.
    m_startLabel->setMinimumWidth(col ? 56 : 50);
    connect(m_startDown, &QToolButton::clicked, this, [this] { m_model->stepStartRowDown(); });
    connect(m_startUp, &QToolButton::clicked, this, [this] { m_model->stepStartRowUp(); });
    auto* stepper = new QHBoxLayout;
    stepper->setSpacing(6);
    // The column panel puts a title above the stepper; the other placement has the title and
    // stepper share one line, with the title in the normal text colour.
    if (col) {
        v->addWidget(heading(sheetLocalized("Format Start Row"), startPart));
    } else {
        QLabel* t = heading(sheetLocalized("Format Start Row"), startPart, 13, false);
        t->setForegroundRole(QPalette::WindowText);
        stepper->addWidget(t);
        stepper->addStretch(1);
    }
    stepper->addWidget(m_startDown);
    stepper->addWidget(m_startLabel);
    stepper->addWidget(m_startUp);
    if (col) stepper->addStretch(1);
    v->addLayout(stepper);
    m_allRows = new QLabel(sheetLocalized("All rows"), startPart);
    m_allRows->setFont(SheetGridLook::font(12));
    m_allRows->setForegroundRole(QPalette::PlaceholderText);
    v->addWidget(m_allRows);

    // The buttons' style sheets are worked out from the palette: again on every switch.
    TabLook::followPalette(this, [this] { refresh(); });
}

// Chooses between one line holding all the category buttons and lines of three, depending on
// whether the widest label would still fit at its smallest size.
void TypeFmtGroup::arrangeCategories()
{
    const int count = int(m_catButtons.size());
    if (!m_catGrid || count == 0) return;
    const bool col = m_place == Place::column;
    const int gap = m_catGrid->horizontalSpacing();
    int widest = 0;
    // The smallest size fit() may choose before it cuts the text, in the heavier weight that the
    // chosen button has, so that selecting a category does not make its label too wide. The sizes
    // and scales must match those given to the buttons.
    QFont least = SheetGridLook::font((col ? 12 : 11) * (col ? 0.8 : 0.7), QFont::DemiBold);
    for (QToolButton* b : std::as_const(m_catButtons))
        widest = std::max(widest, QFontMetrics(least).horizontalAdvance(b->accessibleName()) + 8);
    const QMargins m = m_numberCatPart->layout() ? m_numberCatPart->layout()->contentsMargins() : QMargins();
    const int room = m_numberCatPart->width() - m.left() - m.right();
    // With five buttons, a gap of 6 and a room of 300, each gets (300 - 24) / 5 = 55 pixels. If
    // the widest needs 60, the buttons go in lines of three and two.
    const int cols = (room - (count - 1) * gap) / count >= widest ? count : 3;
    // Resizes that keep the same column count leave the grid untouched.
    if (cols == m_catColumns) return;
    m_catColumns = cols;
    // The buttons are taken out first, since adding one again without that would leave its old
    // cell in the grid.
    for (int i = 0; i < count; ++i) m_catGrid->removeWidget(m_catButtons[i]);
    for (int i = 0; i < count; ++i) m_catGrid->addWidget(m_catButtons[i], i / cols, i % cols);
    // Runs over the unused columns too: after going from five columns to three, columns 3 and 4
    // must lose their stretch or they would keep taking up width.
    for (int c = 0; c < count; ++c) m_catGrid->setColumnStretch(c, c < cols ? 1 : 0);
}

bool TypeFmtGroup::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_numberCatPart && e->type() == QEvent::Resize) arrangeCategories();
    // The event is just observed here; the section still handles its own resize.
    return QWidget::eventFilter(watched, e);
}

QToolButton* TypeFmtGroup::categoryButton(SheetFmtCat c) const
{
    // indexOf() gives -1 for a category that number columns do not offer, and the caller then gets
    // null.
    const int i = int(SheetCfgEdit::numberCategories().indexOf(c));
    return i < 0 ? nullptr : m_catButtons.value(i);
}

// Null for a row out of range. The widget belongs to the current set of rows, so the pointer
// should not be kept across a rebuild.
QLineEdit* TypeFmtGroup::optionName(int row) const
{
    return row >= 0 && row < int(m_optRows.size()) ? m_optRows[size_t(row)].name : nullptr;
}

QToolButton* TypeFmtGroup::optionSwatch(int row) const
{
    return row >= 0 && row < int(m_optRows.size()) ? m_optRows[size_t(row)].swatch : nullptr;
}

QToolButton* TypeFmtGroup::optionDelete(int row) const
{
    return row >= 0 && row < int(m_optRows.size()) ? m_optRows[size_t(row)].del : nullptr;
}

void TypeFmtGroup::rebuildOptionRows()
{
    for (OptRow& r : m_optRows) {
        r.row->hide();
        // Deleted later, because a rebuild may be running inside the click of a button in this
        // very row, such as its delete button. Hiding it first takes it out of the layout's space
        // at once.
        r.row->deleteLater();
    }
    m_optRows.clear();
    const QList<SheetSelectOpt>& opts = m_model->editedOpts();
    for (int i = 0; i < opts.size(); ++i) {
        OptRow r;
        r.row = new QWidget(m_optionsPart);
        auto* h = new QHBoxLayout(r.row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        r.dot = colorDot(opts[i].color, 14, sheetLocalized("Option Color"), r.row);
        // This dot just displays the colour; the swatch on the other side of the name opens the
        // pop-over.
        r.dot->setEnabled(false);
        r.name = new QLineEdit(r.row);
        r.name->setFrame(false);
        r.name->setPlaceholderText(sheetLocalized("Option name"));
        r.name->setAccessibleName(sheetLocalized("Option name"));
        r.name->setFont(SheetGridLook::font(14));
        r.name->setText(opts[i].label);
        // Rows are positions; an edit from a row whose option is gone is ignored by the model.
        connect(r.name, &QLineEdit::textEdited, this, [this, i](const QString& t) { m_model->renameOption(i, t); });
        r.swatch = colorDot(opts[i].color, 16, sheetLocalized("Choose Color"), r.row);
        connect(r.swatch, &QToolButton::clicked, this, [this, i] { m_model->toggleColorPop(i); });
        r.del = plainButton(QStringLiteral("🗑"), sheetLocalized("Delete Option"), r.row);
        connect(r.del, &QToolButton::clicked, this, [this, i] { m_model->removeOption(i); });
        h->addWidget(r.dot);
        h->addWidget(r.name, 1);
        h->addWidget(r.swatch);
        h->addWidget(r.del);
        m_optRowsLayout->addWidget(r.row);
        r.row->show();  // at once, not on the next turn of the event loop
        m_optRows.push_back(r);
    }
}

// Brings the widgets in line with the model. Sections that end up hidden are updated as well, so
// they are already correct when a type change reveals them.
void TypeFmtGroup::refresh()
{
    const SheetColType type = m_model->editedType();
    const SheetFmt& fmt = m_model->editedFmt();
    const QPalette& pal = palette();
    for (int i = 0; i < m_typeButtons.size(); ++i) {
        QToolButton* b = m_typeButtons[i];
        const bool on = int(type) == i;
        setCheckedQuietly(b, on);
        const QColor ink = on ? QColor(Qt::white) : SheetGridLook::cellText(pal);
        // The keyboard's choice shows as a ring: the label's colour on the chosen (accent)
        // face, the accent on the others.
        b->setStyleSheet(QStringLiteral("QToolButton{background:%1;color:%2;border:none;border-radius:%3px;}"
                                        "QToolButton:focus{border:2px solid %4;}")
                             .arg(cssColor(on ? SheetGridLook::accent(pal) : SheetGridLook::surface(pal)), cssColor(ink))
                             .arg(m_place == Place::column ? 8 : 6)
                             .arg(cssColor(on ? ink : SheetGridLook::accent(pal))));
        // The symbol is drawn in a given ink and does not follow the style sheet's colour, so it
        // is redrawn here at the button's present icon size.
        TabLook::setSymbolFace(b, sheetTypeFace(SheetColType(i)), b->iconSize().width(), ink);
    }
    for (int i = 0; i < m_catButtons.size(); ++i) {
        QToolButton* b = m_catButtons[i];
        const bool on = SheetCfgEdit::numberCategories().value(i) == fmt.cat;
        setCheckedQuietly(b, on);
        // Changes the weight alone. The font change makes the button refit its label, which may
        // need a smaller size in the heavier weight.
        QFont f = b->font();
        f.setWeight(on ? QFont::DemiBold : QFont::Normal);
        b->setFont(f);
        b->setStyleSheet(QStringLiteral("QToolButton{background:%1;color:%2;border:none;border-radius:6px;}"
                                        "QToolButton:focus{border:2px solid %3;}")
                             .arg(cssColor(on ? SheetGridLook::accent(pal) : SheetGridLook::surface(pal)),
                                  cssColor(on ? QColor(Qt::white) : SheetGridLook::cellText(pal)),
                                  cssColor(on ? QColor(Qt::white) : SheetGridLook::accent(pal))));
    }
    // The type picks the section to show. A type named in none of these lines leaves just the type
    // grid and the start row.
    m_linkPart->setVisible(type == SheetColType::text);
    m_numberCatPart->setVisible(type == SheetColType::number);
    m_formatPart->setVisible(type == SheetColType::number || type == SheetColType::date);
    m_durationPart->setVisible(type == SheetColType::timer);
    m_optionsPart->setVisible(type == SheetColType::select);

    // From here down, a format field with no value is shown as its default, such as link off or
    // currency USD, without being stored in the format.
    setCheckedQuietly(m_link, fmt.isLink.value_or(false));
    m_categoryRow->setVisible(type == SheetColType::date);
    selectByData(m_category, int(fmt.cat));
    m_dateRow->setVisible(SheetCfgEdit::showsDatePattern(fmt));
    selectByData(m_datePattern, fmt.datePattern.value_or(QStringLiteral("yyyy-MM-dd")));
    m_timeRow->setVisible(SheetCfgEdit::showsTimePattern(fmt));
    selectByData(m_timePattern, fmt.timePattern.value_or(QStringLiteral("HH:mm")));
    m_numberOptions->setVisible(SheetCfgEdit::showsNumberOptions(fmt));
    const int dec = SheetCfgEdit::shownDecimals(fmt);
    m_decimalsLabel->setText(sheetLocalized("Decimal Places") + QStringLiteral(": ") + QString::number(dec));
    // Each stepper button is switched off at its own end of the range, 0 or 10.
    m_decDown->setEnabled(dec > SheetCfgEdit::minDecimals);
    m_decUp->setEnabled(dec < SheetCfgEdit::maxDecimals);
    m_thousandSep->setVisible(SheetCfgEdit::showsThousandSep(fmt));
    setCheckedQuietly(m_thousandSep, fmt.thousandSep.value_or(true));
    selectByData(m_negStyle, int(fmt.negStyle.value_or(SheetNegStyle::minus)));
    m_currencyRow->setVisible(SheetCfgEdit::showsCurrency(fmt));
    selectByData(m_currency, fmt.currCode.value_or(QStringLiteral("USD")));
    const SheetDurationFmt dur = fmt.durationFmt.value_or(SheetDurationFmt::hms);
    for (int i = 0; i < m_durationButtons.size(); ++i) setCheckedQuietly(m_durationButtons[i], int(dur) == i);

    const QList<SheetSelectOpt>& opts = m_model->editedOpts();
    // Rows are rebuilt just when their number differs. Renaming or recolouring keeps the widgets,
    // so a field being typed in does not lose its focus.
    if (int(m_optRows.size()) != opts.size()) rebuildOptionRows();
    for (int i = 0; i < opts.size(); ++i) {
        OptRow& r = m_optRows[size_t(i)];
        setDotColor(r.dot, opts[i].color, 14);
        setDotColor(r.swatch, opts[i].color, 16);
        // A focused field is left as it is, so a refresh during typing does not replace the text
        // or move the cursor.
        if (!r.name->hasFocus()) setTextQuietly(r.name, opts[i].label);
    }
    // The model decides whether the pop-over is open and for which row; it appears just while the
    // options section is really on screen.
    const std::optional<int> pop = m_model->openColorPopRow();
    if (pop && isVisible() && m_optionsPart->isVisible()) {
        // A refresh with the pop-over already open at the right row leaves it alone. The row
        // property remembers which row it was opened for.
        if (!m_popover->isVisible() || m_popover->property("row").toInt() != *pop) {
            // Closing it for a move to another row must be quiet, or dismissed would tell the
            // model that the row it has just opened was closed.
            m_popover->closeQuietly();
            m_popover->setProperty("row", *pop);
            // Indexing works because the rows were matched to the options above, so this must stay
            // after that step.
            m_popover->showAt(m_optRows[size_t(*pop)].swatch);
        }
    } else if (m_popover->isVisible()) {
        // Quiet as well: this closing follows from the model's state or from the section going out
        // of sight, not from the user dismissing it.
        m_popover->closeQuietly();
    }

    const std::optional<int> start = m_model->editedStartRow();
    m_startLabel->setText(SheetCfgEdit::startRowLabel(start));
    m_startDown->setEnabled(SheetCfgEdit::canStepStartRowDown(start));
    m_startUp->setEnabled(SheetCfgEdit::canStepStartRowUp(start));
    m_allRows->setVisible(m_place == Place::column && SheetCfgEdit::startRowCoversAll(start));
}

}  // namespace SheetCfgWidgets

#include "moc_SheetCfgWidgets.cpp"
