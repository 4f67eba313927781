#pragma once

// The pieces the note screens show that other parts of the client build and that are not there
// yet or live above the screens: the recipients of a shared note with their menus, the share
// form, and the unconfirmed-draft strip. The shell (or the folders that build
// them) installs them at start-up; until then each is left out, as its comment says.

#include "Records/ItemRecords.h"

#include <QStringList>

#include <functional>

class QWidget;

struct NoteScreenParts {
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

    // The unconfirmed-draft strip of an editor, named for tests and assistive technology; nullptr
    // while none is installed.
    QWidget* makeUnconfirmedDraftBanner(std::function<void()> onConfirm, QWidget* parent) const;

    static NoteScreenParts& shared();
};
