/*
 * Holds the process-wide set of installable screen pieces and wraps the banner factory, so that an
 * editor gets nullptr instead of calling an empty std::function, which would throw.
 */
#include "Notes/Screens/NoteScreenParts.h"

#include <QWidget>

NoteScreenParts& NoteScreenParts::shared()
{
    static NoteScreenParts parts;
    return parts;
}

QWidget* NoteScreenParts::makeUnconfirmedDraftBanner(std::function<void()> onConfirm, QWidget* parent) const
{
    if (!unconfirmedDraftBanner) return nullptr;
    QWidget* banner = unconfirmedDraftBanner(std::move(onConfirm), parent);
    banner->setObjectName(QStringLiteral("unconfirmedDraftBanner"));
    return banner;
}
