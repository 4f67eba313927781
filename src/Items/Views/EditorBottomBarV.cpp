#include "Items/Views/EditorBottomBarV.h"

#include "Tabs/TabLook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

EditorBottomBarV::EditorBottomBarV(Config config, QWidget* parent) : QWidget(parent), m_config(std::move(config))
{
    setObjectName(m_config.objectName);
    setAutoFillBackground(true);
    // The control background role: an appearance switch recolours the bar at once.
    setBackgroundRole(QPalette::Base);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(20, 12, 20, 12);
    m_row->setSpacing(12);
    m_back = new QToolButton(this);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setAutoRaise(true);
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (m_config.onBack) m_config.onBack();
    });
    m_row->addWidget(m_back);
    m_row->addStretch(1);
    m_version = new QLabel(this);
    if (!m_config.versionName.isEmpty()) m_version->setObjectName(m_config.versionName);
    m_row->addWidget(m_version);
    if (m_config.centredVersion) m_row->addStretch(1);
    m_save = new QPushButton(this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setToolTip(tr("Save (%1)").arg(m_config.saveHint));
    m_save->setAccessibleName(tr("Save"));
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (m_config.onSave) m_config.onSave();
    });
    m_row->addWidget(m_save);
}

void EditorBottomBarV::addAfterVersion(QWidget* w)
{
    m_row->insertWidget(m_row->indexOf(m_version) + 1, w);
}

void EditorBottomBarV::setState(const State& s)
{
    m_state = s;
    m_stateSet = true;
    m_back->setToolTip(s.existing ? tr("Back (%1)").arg(m_config.closeHint) : tr("Close"));
    m_back->setAccessibleName(s.existing ? tr("Back") : tr("Close"));
    // Leaving stays possible while a save travels: the tab's edit session keeps the save and
    // its outcome.
    m_back->setEnabled(true);
    if (m_failureStrip) m_failureStrip->setVisible(s.saveFailed);
    m_version->setVisible(s.version.has_value());
    if (s.version) m_version->setText(QStringLiteral("v%1").arg(*s.version));
    m_save->setEnabled(s.canSave && !s.saving);
    m_save->setDefault(s.hasChanges);
    showFaces();
}

void EditorBottomBarV::showFaces()
{
    if (!m_stateSet) return;
    const State& s = m_state;
    // The forms from the widest down: the chords left to the tooltips, the bar drawn in closer,
    // then Back and at last Save shown by their symbols alone (named by their tooltips' words).
    enum class Form { chords, words, tight, backSymbol, symbols };
    const auto show = [&](Form f) {
        const bool hints = f == Form::chords && s.paneFocused;
        const bool roomy = f <= Form::words;
        const QString back = s.existing ? QStringLiteral("‹") : QStringLiteral("✕");
        const QString backWord = s.existing ? tr("Back") : tr("Close");
        TabLook::setSymbolFace(m_back, f >= Form::backSymbol ? back
                                                            : back + u' ' + backWord
                                                                  + (hints ? QStringLiteral("  ") + m_config.closeHint : QString()));
        TabLook::setSymbolFace(m_save, s.saving              ? tr("Saving…")
                                       : f == Form::symbols ? QStringLiteral("✓")
                                                            : QStringLiteral("✓ ") + tr("Save")
                                                                  + (hints ? QStringLiteral("  ") + m_config.saveHint : QString()));
        m_row->setContentsMargins(roomy ? 20 : 8, 12, roomy ? 20 : 8, 12);
        m_row->setSpacing(roomy ? 12 : 6);
        m_row->invalidate();
        return m_row->sizeHint().width() <= width();
    };
    m_othersWidth = othersWidth();
    // The bar asks no more room than its narrowest form takes, so that a pane narrower than
    // the widest form still lays it out within its width.
    show(Form::symbols);
    if (const int least = m_row->sizeHint().width(); least != m_leastWidth) {
        m_leastWidth = least;
        updateGeometry();
    }
    // The widest form that fits; the last one in any case.
    for (Form f : {Form::chords, Form::words, Form::tight, Form::backSymbol})
        if (show(f)) return;
    show(Form::symbols);
}

QSize EditorBottomBarV::minimumSizeHint() const
{
    const QSize laidOut = QWidget::minimumSizeHint();
    return m_leastWidth > 0 ? QSize(std::min(m_leastWidth, laidOut.width()), laidOut.height()) : laidOut;
}

int EditorBottomBarV::othersWidth() const
{
    int width = 0;
    for (int i = 0; i < m_row->count(); ++i) {
        QWidget* w = m_row->itemAt(i)->widget();
        if (w && w != m_back && w != m_save && !w->isHidden()) width += w->sizeHint().width();
    }
    return width;
}

bool EditorBottomBarV::event(QEvent* e)
{
    const bool done = QWidget::event(e);
    // A text beside the buttons that grew or shrank (the word count as the user types) may ask
    // for another form; the buttons' own faces do not count, or each fit would ask for another.
    if (e->type() == QEvent::LayoutRequest && othersWidth() != m_othersWidth) showFaces();
    return done;
}

void EditorBottomBarV::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    showFaces();
}

#include "moc_EditorBottomBarV.cpp"
