/*
 * Shows the tag manager's list as checkable chips and keeps the ids of the selected ones.
 * rebuild() runs at construction and on each tagsChanged, and swaps the hint for the chips when
 * there are tags. A click changes m_selected through toggled() and emits selectedChanged, while
 * setSelected() replaces the list silently. In both cases refreshChecks() then derives the check
 * marks from m_selected, so the id list is the state and the chips only mirror it.
 */
#include "Tags/Views/TagPickerView.h"

#include "Tags/TagsMgr.h"
#include "Tags/Views/FlowLayout.h"
#include "Tags/Views/TagChip.h"
#include "Tags/Views/TagLook.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

TagPickerView::TagPickerView(TagsMgr& tags, QWidget* parent)
    : QWidget(parent), m_mgr(tags), m_hint(new QLabel(this)), m_flowHolder(new QWidget(this)),
      m_flow(new FlowLayout(m_flowHolder, 8))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(m_hint);
    column->addWidget(m_flowHolder);
    m_hint->setText(QCoreApplication::translate("Tags", "No tags yet. Create tags from the menu."));
    m_hint->setWordWrap(true);
    m_hint->setFont(TagLook::font(font(), 10));
    m_hint->setForegroundRole(QPalette::PlaceholderText);  // follows light and dark
    m_flowHolder->setAccessibleName(QCoreApplication::translate("Tags", "Tags"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_flowHolder->setSizePolicy(policy);
    connect(&m_mgr, &TagsMgr::tagsChanged, this, &TagPickerView::rebuild);
    rebuild();
}

// Works on its own copy of the list. With {a, b}, pressing a gives {b} and pressing c gives {a, b,
// c}, so a newly chosen id goes last.
QStringList TagPickerView::toggled(QStringList ids, const QString& id)
{
    if (const qsizetype at = ids.indexOf(id); at >= 0) ids.removeAt(at);
    else ids.append(id);
    return ids;
}

void TagPickerView::setSelected(const QStringList& ids)
{
    m_selected = ids;
    refreshChecks();
}

// Only the hint or the chip area is visible at a time and the column has no margins, so the height
// of the one shown is the whole height.
int TagPickerView::heightForWidth(int width) const
{
    if (m_chips.isEmpty()) return m_hint->heightForWidth(width);
    return m_flow->heightForWidth(width);
}

void TagPickerView::rebuild()
{
    const QList<Tag> tags = m_mgr.tags();
    // Chips are rebuilt only when the list changed; a chip with the focus keeps it otherwise.
    bool same = tags.size() == m_chips.size();
    // Tags are compared position by position, so a new order also counts as a change.
    for (qsizetype i = 0; same && i < tags.size(); ++i) same = m_chips.at(i)->tag() == tags.at(i);
    if (!same) {
        qDeleteAll(m_chips);
        m_chips.clear();
        for (const Tag& tag : tags) {
            auto* chip = new TagChip(tag, {false, false, false}, m_flowHolder);
            // The list decides the checked state: a click's own toggle is overwritten at once.
            connect(chip, &QAbstractButton::clicked, this, [this, id = tag.id] {
                m_selected = toggled(m_selected, id);
                refreshChecks();
                Q_EMIT selectedChanged(m_selected);
            });
            m_flow->addWidget(chip);
            m_chips << chip;
        }
    }
    m_hint->setVisible(tags.isEmpty());
    m_flowHolder->setVisible(!tags.isEmpty());
    refreshChecks();
    // The height for a given width may have changed, so the parent layout has to ask for it again.
    updateGeometry();
}

void TagPickerView::refreshChecks()
{
    for (TagChip* chip : std::as_const(m_chips)) {
        chip->setChecked(m_selected.contains(chip->tag().id));
    }
}

#include "moc_TagPickerView.cpp"
