#include "Items/Views/ItemEditorV.h"

#include <QMessageBox>
#include <QVBoxLayout>

ItemEditorV::ItemEditorV(const DetailContentContext& context, QWidget* parent)
    : DetailTabContentV(parent), m_ctx(context), m_column(new QVBoxLayout(this))
{
    setMinimumHeight(400);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

ItemEditorV::~ItemEditorV() = default;

EditorBottomBarV* ItemEditorV::addBottomBar(EditorBottomBarV::Config config)
{
    m_bar = new EditorBottomBarV(std::move(config), this);
    m_column->addWidget(m_bar);
    return m_bar;
}

void ItemEditorV::followCloseQuestion(bool asking, EditorCloseQuestion::Answers answers)
{
    EditorCloseQuestion::follow(this, m_question, asking, std::move(answers));
}

void ItemEditorV::showEvent(QShowEvent* e)
{
    DetailTabContentV::showEvent(e);
    if (m_showing) return;
    m_showing = true;
    editorAppears();
}

void ItemEditorV::hideEvent(QHideEvent* e)
{
    DetailTabContentV::hideEvent(e);
    if (!m_showing || isVisible()) return;
    m_showing = false;
    editorDisappears();
}

#include "moc_ItemEditorV.cpp"
