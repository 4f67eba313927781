/*
 * Connects the new and edit password tabs to their form. Registration stores one factory per kind,
 * which calls `make` with the tab's context; unregistering puts empty functions in their place.
 */
#include "Passwords/Editor/PswdEditorScreens.h"

#include "Passwords/PswdsVM.h"

namespace PswdEditorScreens {

DetailTabContentV* make(const DetailContentContext& c, DraftMgr* drafts)
{
    using K = DetailTabType::Kind;
    auto* vm = qobject_cast<PswdsVM*>(c.pswdsVM);
    // Also reached when the model is of another type; the form takes it by reference and cannot do
    // without.
    if (!vm) return nullptr;
    // An editor starts only from a fetched and decrypted password.
    if (c.tab.kind() == K::editPswd && (!c.tab.pswdData() || c.tab.pswdData()->item.isDecFailed)) return nullptr;
    if (c.tab.kind() == K::editPswd || c.tab.kind() == K::newPswd) return new PswdFormV(*vm, c, drafts);
    return nullptr;
}

void registerFactories(DraftMgr* drafts, PswdFormV::BannerFactory banner)
{
    using K = DetailTabType::Kind;
    PswdFormV::setUnconfirmedBannerFactory(std::move(banner));
    // The factories hold `drafts` as a bare pointer, so it must stay valid while they can be
    // called.
    for (K kind : {K::editPswd, K::newPswd})
        DetailScreens::setFactory(kind, [drafts](const DetailContentContext& c) { return make(c, drafts); });
}

void unregisterFactories()
{
    using K = DetailTabType::Kind;
    for (K kind : {K::editPswd, K::newPswd}) DetailScreens::setFactory(kind, {});
    PswdFormV::setUnconfirmedBannerFactory({});
}

}  // namespace PswdEditorScreens
