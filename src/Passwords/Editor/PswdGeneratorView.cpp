/*
 * Builds a fixed-size dialog that offers a random password, shows its strength and hands it to a
 * callback on request. The controls write to a view model the dialog owns; the view model draws a
 * new password and emits changed(), and refresh() then rewrites the result, the buttons, the
 * strength indicator and the length from it. The slider and the checkboxes are set once, while
 * building, and refresh() does not write them back. Only use() calls the callback; the close
 * button rejects the dialog without it.
 */
#include "Passwords/Editor/PswdGeneratorView.h"

#include "Passwords/Editor/PswdEditorIcons.h"
#include "Passwords/Editor/PswdStrengthIndicator.h"
#include "Passwords/PswdHooks.h"
#include "Tabs/FocusMarks.h"
#include "Tabs/SecretText.h"
#include "Tabs/TabLook.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QFrame* pswdGenDivider(QWidget* parent)
{
    auto* d = new QFrame(parent);
    d->setFrameShape(QFrame::HLine);
    d->setFrameShadow(QFrame::Plain);
    return d;
}

}  // namespace

// The view model is made before the widgets because they connect to it and read its values below.
// It has already drawn a first password by then, and as a child it is destroyed with the dialog.
PswdGeneratorView::PswdGeneratorView(std::function<void(const QString&)> onGenerate, QWidget* parent,
                                     PswdGeneratorVM::GenerateFn generate)
    : QDialog(parent), m_onGenerate(std::move(onGenerate)), m_vm(new PswdGeneratorVM(std::move(generate), this))
{
    setObjectName(QStringLiteral("pswdGeneratorView"));
    setWindowTitle(tr("Generate Password"));
    setAccessibleName(tr("Generate Password"));
    setFixedSize(400, 450);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    auto* headRow = new QHBoxLayout(header);
    headRow->setContentsMargins(20, 16, 20, 16);
    auto* title = new QLabel(tr("Generate Password"), header);
    title->setFont(TabLook::font(this, 16, true));
    headRow->addWidget(title);
    headRow->addStretch(1);
    m_close = new QToolButton(header);
    m_close->setObjectName(QStringLiteral("pswdGenCloseButton"));
    m_close->setIcon(PswdEditorIcons::icon(QStringLiteral("xmark"), TabLook::secondary(this), 18));
    m_close->setAutoRaise(true);
    m_close->setToolTip(tr("Close"));
    m_close->setAccessibleName(tr("Close"));
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
    headRow->addWidget(m_close);
    col->addWidget(header);
    col->addWidget(pswdGenDivider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The body is no stop of its own: Tab goes straight to its controls, which it scrolls into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* body = new QWidget(scroll);
    auto* bodyCol = new QVBoxLayout(body);
    bodyCol->setContentsMargins(20, 20, 20, 20);
    bodyCol->setSpacing(20);

    auto* resultRow = new QHBoxLayout;
    resultRow->setSpacing(12);
    auto* box = new QFrame(body);
    box->setObjectName(QStringLiteral("pswdGenResultBox"));
    box->setFrameShape(QFrame::StyledPanel);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(12, 12, 12, 12);
    // The generated password is copied only through the clipboard manager.
    m_result = new SecretLabel([](const QString& t) { PswdHooks::copy(t, true); }, box);
    m_result->setObjectName(QStringLiteral("pswdGenResult"));
    // The label's text is the password: its accessible name is fixed so that it never carries it.
    m_result->setAccessibleName(tr("Generated password"));
    // The symbol class contains <, > and &, so with automatic detection a password holding
    // something like <b> could be drawn as markup and lose characters on screen.
    m_result->setTextFormat(Qt::PlainText);
    // The sheet has a fixed width: a long result wraps inside it (anywhere, as a password has no
    // words) instead of widening the sheet and pushing its controls out of it.
    QSizePolicy resultPolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A wrapped label gets taller as it gets narrower, so the layout has to ask for the height
    // that fits the width. Ignored in the horizontal direction keeps the text's own width out of
    // the layout.
    resultPolicy.setHeightForWidth(true);
    m_result->setSizePolicy(resultPolicy);
    m_result->setWordWrap(true);
    boxRow->addWidget(m_result, 1);
    m_copy = new QToolButton(box);
    m_copy->setObjectName(QStringLiteral("pswdGenCopyButton"));
    m_copy->setIcon(PswdEditorIcons::icon(QStringLiteral("copy"), TabLook::secondary(this)));
    m_copy->setAutoRaise(true);
    m_copy->setToolTip(tr("Copy"));
    m_copy->setAccessibleName(tr("Copy"));
    connect(m_copy, &QToolButton::clicked, this, [this] {
        // Reads the view model and not the label, whose text can be an error or a hint.
        if (!m_vm->generatedPswd().isEmpty()) PswdHooks::copy(m_vm->generatedPswd(), true);
    });
    boxRow->addWidget(m_copy);
    resultRow->addWidget(box, 1);
    m_regenerate = new QToolButton(body);
    m_regenerate->setObjectName(QStringLiteral("pswdGenRegenerateButton"));
    m_regenerate->setIcon(PswdEditorIcons::icon(QStringLiteral("arrow.clockwise"), TabLook::primary(this)));
    m_regenerate->setToolTip(tr("Regenerate"));
    m_regenerate->setAccessibleName(tr("Regenerate"));
    connect(m_regenerate, &QToolButton::clicked, m_vm, &PswdGeneratorVM::regenerate);
    resultRow->addWidget(m_regenerate);
    auto* resultBlock = new QVBoxLayout;
    resultBlock->setSpacing(8);
    resultBlock->addLayout(resultRow);
    m_strength = new PswdStrengthIndicator(body);
    resultBlock->addWidget(m_strength);
    bodyCol->addLayout(resultBlock);
    bodyCol->addWidget(pswdGenDivider(body));

    auto* lengthBlock = new QVBoxLayout;
    lengthBlock->setSpacing(8);
    auto* lengthRow = new QHBoxLayout;
    auto* lengthTitle = new QLabel(tr("Length"), body);
    lengthTitle->setFont(TabLook::font(this, 13, true));
    lengthRow->addWidget(lengthTitle);
    lengthRow->addStretch(1);
    m_lengthValue = new QLabel(body);
    m_lengthValue->setObjectName(QStringLiteral("pswdGenLengthValue"));
    lengthRow->addWidget(m_lengthValue);
    lengthBlock->addLayout(lengthRow);
    m_slider = new QSlider(Qt::Horizontal, body);
    m_slider->setObjectName(QStringLiteral("pswdGenLengthSlider"));
    m_slider->setAccessibleName(tr("Length"));
    // The range is set before the value, as a slider clamps its value to the range it has. These
    // are the generator's own limits, so no length picked here ends in its invalidLength failure.
    m_slider->setRange(PswdGenerator::minLength, PswdGenerator::maxLength);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setValue(m_vm->length());
    // Connected after the first setValue(), so building the sheet draws no second password. While
    // the handle is dragged, each new value draws again.
    connect(m_slider, &QSlider::valueChanged, m_vm, &PswdGeneratorVM::setLength);
    lengthBlock->addWidget(m_slider);
    bodyCol->addLayout(lengthBlock);

    auto* options = new QVBoxLayout;
    options->setSpacing(12);
    const QString titles[4] = {tr("Uppercase Letters (A-Z)"), tr("Lowercase Letters (a-z)"), tr("Numbers (0-9)"),
                               tr("Symbols (!@#$%...)")};
    // Same order as the titles: index i pairs a label with its setter, so a class added or moved
    // in one array must change in the other.
    const std::function<void(bool)> setters[4] = {
        [this](bool on) { m_vm->setIncludeUppercase(on); }, [this](bool on) { m_vm->setIncludeLowercase(on); },
        [this](bool on) { m_vm->setIncludeNums(on); }, [this](bool on) { m_vm->setIncludeSymbols(on); }};
    for (int i = 0; i < 4; ++i) {
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(titles[i], body);
        row->addWidget(label);
        row->addStretch(1);
        m_options[i] = new QCheckBox(body);
        m_options[i]->setObjectName(QStringLiteral("pswdGenOption%1").arg(i));
        m_options[i]->setAccessibleName(titles[i]);
        // Matches the view model's flags, which all start as true. If those defaults change, this
        // has to change too, or a box would show a state the generator does not use.
        m_options[i]->setChecked(true);
        connect(m_options[i], &QCheckBox::toggled, m_vm, setters[i]);
        row->addWidget(m_options[i]);
        options->addLayout(row);
    }
    bodyCol->addLayout(options);
    bodyCol->addStretch(1);
    scroll->setWidget(body);
    col->addWidget(scroll, 1);
    col->addWidget(pswdGenDivider(this));

    auto* footer = new QWidget(this);
    footer->setAutoFillBackground(true);
    auto* footRow = new QHBoxLayout(footer);
    footRow->setContentsMargins(20, 12, 20, 12);
    footRow->addStretch(1);
    m_use = new QPushButton(tr("Use This Password"), footer);
    m_use->setObjectName(QStringLiteral("pswdGenUseButton"));
    m_use->setAccessibleName(tr("Use This Password"));
    // Return in the dialog presses this button while it is enabled, and refresh() disables it when
    // there is no password.
    m_use->setDefault(true);
    connect(m_use, &QPushButton::clicked, this, &PswdGeneratorView::use);
    footRow->addWidget(m_use);
    col->addWidget(footer);

    // Both bars fill their own background, which is painted from the Window role, so changing that
    // role colours them and leaves the body as it is.
    for (QWidget* bar : {header, footer}) {
        QPalette p = bar->palette();
        p.setColor(QPalette::Window, TabLook::controlBackground(this));
        bar->setPalette(p);
    }
    // Flat buttons, the slider and the switches draw no focus of their own that can be seen: a
    // ring shows which control a Space or Return reaches.
    new FocusMarks(this);
    connect(m_vm, &PswdGeneratorVM::changed, this, &PswdGeneratorView::refresh);
    // The first password was drawn in the view model's constructor, before the connection above
    // existed, so its signal was missed and the widgets are filled here by hand.
    refresh();
}

// Shows one of three states in the same label: an error, the hint to pick a class, or the
// password. Each branch sets text, font, colour and copyability, because the label still carries
// those of the previous state.
void PswdGeneratorView::refresh()
{
    const QString& generated = m_vm->generatedPswd();
    QPalette p = m_result->palette();
    // The error is tested first, so a failure is shown even when no class is selected. With all
    // four classes off and a length of 16, the default generator returns empty text and no
    // failure, so the hint below is shown instead.
    if (generated.isEmpty() && m_vm->generationErr()) {
        m_result->setText(*m_vm->generationErr());
        m_result->setFont(TabLook::font(this, 13));
        p.setColor(QPalette::WindowText, TabLook::red());
        // The label now holds a message, which must not be copied as if it were a password.
        m_result->setCopyable(false);
    } else if (generated.isEmpty() && m_vm->noCharTypeSelected()) {
        m_result->setText(tr("Select at least one character type"));
        m_result->setFont(TabLook::font(this, 13));
        p.setColor(QPalette::WindowText, TabLook::secondary(this));
        m_result->setCopyable(false);
    } else {
        m_result->setText(generated);
        QFont mono = TabLook::font(this, 16, true);
        mono.setStyleHint(QFont::Monospace);
        mono.setFamilies({QStringLiteral("monospace")});
        m_result->setFont(mono);
        p.setColor(QPalette::WindowText, TabLook::primary(this));
        m_result->setCopyable(true);
    }
    m_result->setPalette(p);
    m_copy->setEnabled(!generated.isEmpty());
    m_use->setEnabled(!generated.isEmpty());
    m_strength->setVisible(!generated.isEmpty());
    m_strength->setPswd(generated);
    m_lengthValue->setText(QString::number(m_vm->length()));
}

// Hands over the password and closes the dialog as accepted. An empty result is refused here as
// well, whatever state the button is in.
void PswdGeneratorView::use()
{
    // A copy, not a reference: the callback may run any code, and a new draw would change the view
    // model's string under it.
    const QString generated = m_vm->generatedPswd();
    if (generated.isEmpty() || m_used) return;
    // Set before the callback runs, so a second click arriving while it is still at work cannot
    // deliver the password twice.
    m_used = true;
    if (m_onGenerate) m_onGenerate(generated);
    accept();
}

#include "moc_PswdGeneratorView.cpp"
