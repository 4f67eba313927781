#pragma once

// Tag chips: one tag drawn as a coloured capsule, and the tags of one item as a row of compact
// chips with a "+N" count for those that do not fit.
//
// List rows paint chips from their delegate, without child widgets:
//
//     // in the delegate's paint(), with the row's tag ids:
//     const QList<Tag> tags = TagsMgr::shared().tags(item.tags);
//     const QSize want = TagChipsRowPaint::size(tags, 3, false, option.font);
//     TagChipsRowPaint::paint(*painter, QRect(x, y, want.width(), want.height()), tags, 3, false,
//                             option.palette, option.font);
//     // and in sizeHint(): TagChipsRowPaint::size(...).height()
//     // the row's accessible text can end with TagChipsRowPaint::accessibleText(tags)
//
// Detail headers place a TagChipsRow (it follows the tag list itself); editors place a
// TagPickerView (TagPickerView.h). A single chip widget, TagChip, is the picker's button face.
//
// The initial of a chip is the first user-perceived character of the name (a whole grapheme
// cluster: an emoji with its modifiers, a letter with its combining marks), upper-cased.

#include "Tags/Tag.h"

#include <QAbstractButton>
#include <QFont>
#include <QList>
#include <QPalette>
#include <QSize>
#include <QStringList>
#include <QWidget>

class QPainter;
class TagsMgr;

// How one chip is drawn.
struct TagChipLook {
    bool selected = false;     // filled with the tag's colour, white text
    bool compact = false;      // the small size of list rows
    bool initialOnly = false;  // only the upper-cased first character of the name
};

namespace TagChipPaint {
// The text on the chip.
QString label(const QString& name, bool initialOnly);
QFont font(const QFont& base, bool compact);
// The chip's ideal size.
QSize size(const Tag& tag, TagChipLook look, const QFont& base);
// Draws the chip into `r` (normally of size()).
void paint(QPainter& p, const QRectF& r, const Tag& tag, TagChipLook look, const QFont& base);
}  // namespace TagChipPaint

namespace TagChipsRowPaint {
constexpr int spacing = 4;
// The ideal size of the row; empty (0 by 0) when `tags` is empty.
QSize size(const QList<Tag>& tags, int maxVisible, bool initialOnly, const QFont& base);
// The count text after the chips ("+2"), or empty when every tag has a chip.
QString countText(const QList<Tag>& tags, int maxVisible);
// Draws the row left-aligned and vertically centred in `r`; nothing when `tags` is empty.
void paint(QPainter& p, const QRect& r, const QList<Tag>& tags, int maxVisible, bool initialOnly,
           const QPalette& palette, const QFont& base);
// "Tags: Work, Home" for a row's accessible text; empty without tags.
QString accessibleText(const QList<Tag>& tags);
}  // namespace TagChipsRowPaint

// One chip as a widget: the tag picker's toggle (checkable: checked is the selected look) and
// wherever a single chip stands on its own. Its accessible name is always the full name.
class TagChip : public QAbstractButton {
    Q_OBJECT
public:
    TagChip(Tag tag, TagChipLook look, QWidget* parent = nullptr);
    const Tag& tag() const { return m_tag; }
    void setTag(const Tag& tag);
    TagChipLook look() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    void refreshTexts();
    Tag m_tag;
    bool m_compact;
    bool m_initialOnly;
};

// The tags of one item in a detail header: a painted row of compact chips that follows the
// tag list of its manager. Shows nothing (and takes no room) when none of the ids names a tag.
class TagChipsRow : public QWidget {
    Q_OBJECT
public:
    TagChipsRow(TagsMgr& tags, QStringList tagIds = {}, int maxVisible = 3, bool initialOnly = false,
                 QWidget* parent = nullptr);
    void setTagIds(const QStringList& ids);
    const QStringList& tagIds() const { return m_ids; }
    // The tags drawn now (list order).
    QList<Tag> shownTags() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    TagsMgr& m_mgr;
    QStringList m_ids;
    int m_maxVisible;
    bool m_initialOnly;
};
