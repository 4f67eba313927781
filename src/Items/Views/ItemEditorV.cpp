#include "Items/Views/ItemEditorV.h"

#include "Items/Views/DeletedEditBarV.h"
#include "Items/Views/EditorStripV.h"
#include "Tabs/DetailTabServices.h"

#include <QFocusEvent>
#include <QLineEdit>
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

namespace {

// Keeps the start of a field's text in sight while the user is not in it and the field is too
// narrow for it: set anew or narrowed with its pane, the field shows its start. The caret was put
// there for the showing only: when the keyboard comes to the field by a command or by Tab, it goes
// back to the end, where typing goes on; a click puts it where it lands.
class FieldStartKeeper : public QObject {
public:
    explicit FieldStartKeeper(QLineEdit* field) : QObject(field), m_field(field) { field->installEventFilter(this); }
    static FieldStartKeeper* of(QLineEdit* field)
    {
        // No meta-object of its own: found by its C++ type, not by a cast that names one.
        for (QObject* child : field->children())
            if (auto* keeper = dynamic_cast<FieldStartKeeper*>(child)) return keeper;
        return new FieldStartKeeper(field);
    }
    void showStart()
    {
        if (m_field->hasFocus() || m_field->cursorPosition() == 0) return;
        const QMargins m = m_field->textMargins();
        const int room = m_field->contentsRect().width() - m.left() - m.right() - 8;
        if (m_field->fontMetrics().horizontalAdvance(m_field->displayText()) <= room) return;
        m_field->setCursorPosition(0);
        m_pending = true;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_field) return false;
        if (event->type() == QEvent::Resize) showStart();
        if (event->type() == QEvent::FocusIn && m_pending) {
            m_pending = false;
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason)
                m_field->setCursorPosition(int(m_field->text().size()));
        }
        return false;
    }

private:
    QLineEdit* m_field;
    bool m_pending = false;
};

}  // namespace

void ItemEditorV::showFieldText(QLineEdit* field, const QString& text)
{
    FieldStartKeeper* keeper = FieldStartKeeper::of(field);
    if (field->text() == text) return;
    field->setText(text);
    keeper->showStart();
}

#include "moc_ItemEditorV.cpp"
