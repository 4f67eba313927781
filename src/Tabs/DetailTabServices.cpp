/*
 * Supplies the fallback store, which knows no drafts or keys, and the process-wide pointer by
 * which shared() prefers an installed store over it.
 */
#include "Tabs/DetailTabServices.h"

namespace {
DetailTabStores* g_installed = nullptr;
}

bool DetailTabStores::hasEditDraft(bool, const QString&, const QString&) const
{
    return false;
}

void DetailTabStores::deleteDraft(const QString&) {}

std::optional<PlainMap> DetailTabStores::cachedFileKey(const QString&) const
{
    return std::nullopt;
}

DetailTabStores& DetailTabStores::shared()
{
    static DetailTabStores defaults;
    return g_installed ? *g_installed : defaults;
}

void DetailTabStores::install(DetailTabStores* stores)
{
    // Only the pointer is kept, so the installed object must stay alive until another install()
    // replaces it.
    g_installed = stores;
}

#include "moc_DetailTabServices.cpp"
