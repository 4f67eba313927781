#include "Items/Views/ItemEditorV.h"

#include "Items/Views/DeletedEditBarV.h"
#include "Items/Views/EditorStripV.h"
#include "Tabs/DetailTabServices.h"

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
    // An edit of an item deleted elsewhere says so at the top of the column, in every editor.
    const DetailTabType::Kind kind = m_ctx.tab.kind();
    DetailItemsVM* items = kind == DetailTabType::Kind::editPswd ? static_cast<DetailItemsVM*>(m_ctx.pswdsVM)
                           : kind == DetailTabType::Kind::editNote ? static_cast<DetailItemsVM*>(m_ctx.notesVM)
                                                                    : nullptr;
    if (items) {
        m_deletedBar = new DeletedEditBarV(*items, m_ctx.tab, this);
        m_column->insertWidget(0, m_deletedBar);
    }
    // A save that did not save says so above the bar until the next save: a message that goes
    // by itself would leave the user believing the edit is stored.
    m_saveFailedBar = new EditorStripV(tr("Not saved: the server could not be reached or refused the save. Your "
                                          "changes are kept here; save again to retry."),
                                       this);
    m_saveFailedBar->setObjectName(QStringLiteral("saveFailedBar"));
    m_saveFailedBar->setAccessibleName(tr("Not saved"));
    m_saveFailedBar->hide();
    m_column->addWidget(m_saveFailedBar);
    m_bar = new EditorBottomBarV(std::move(config), this);
    m_bar->setFailureStrip(m_saveFailedBar);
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
