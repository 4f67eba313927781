#pragma once

// The pieces the note screens show that other parts of the client build: tag chips, the tag
// filter bar and the tag picker, sharing badges and the share form, and the unconfirmed-draft
// strip. The shell (or the folders that build them) installs them at start-up; until then each
// has a plain stand-in or is left out, as its comment says.

#include "Records/ItemRecords.h"

#include <QFont>
#include <QPalette>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <functional>

class QPainter;
class QWidget;

struct NoteScreenParts {
    // Tag chips painted in a list row (at most three, then "+n"): their size and painting.
    // Stand-in: no chips.
    std::function<QSize(const QStringList& tagIds, const QFont& font)> rowChipsSize;
    std::function<void(QPainter& p, const QRect& r, const QStringList& tagIds, const QPalette& palette,
                       const QFont& font)>
        paintRowChips;
    // The accessible text of a row's chips. Stand-in: none.
    std::function<QString(const QStringList& tagIds)> chipsAccessibleText;
    // The chips of a detail header (at most three, full names). Stand-in: none.
    std::function<QWidget*(const QStringList& tagIds, QWidget* parent)> detailChips;
    // The tag filter at the end of the list's search bar. Stand-in: none.
    std::function<QWidget*(QWidget* parent)> tagFilterBar;
    // The editor's tag picker: shows `selected`, reports every change. Stand-in: none (the row
    // is left out, as with no tags defined).
    std::function<QWidget*(const QStringList& selected, std::function<void(const QStringList&)> onChange,
                           QWidget* parent)>
        tagPicker;
    // True when the user has tags to pick from. Stand-in: false.
    std::function<bool()> hasTags;

    // The recipients of an own shared note, each with its revoke and permission menu. Stand-in:
    // none.
    std::function<QWidget*(const QString& fileId, QWidget* parent)> recipientBadges;
    // The share form for a note, closed through `onDismiss`. Stand-in: none (no Share button).
    std::function<QWidget*(const QString& fileId, const PlainMap& fileKeyData, std::function<void()> onDismiss,
                           QWidget* parent)>
        shareSend;

    // The strip over an editor whose draft predates the trust rules. Stand-in: none (the form
    // still keeps the draft unconfirmed until confirmed).
    std::function<QWidget*(std::function<void()> onConfirm, QWidget* parent)> unconfirmedDraftBanner;

    static NoteScreenParts& shared();
};
