/*
 * Picks the detail widget for a password or group tab and installs that choice as the factory for
 * both kinds.
 */
#include "Passwords/Screens/PswdScreens.h"

#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/PswdDetailV.h"
#include "Passwords/Screens/PswdGroupDetailV.h"

namespace PswdScreens {

DetailTabContentV* make(const DetailContentContext& c)
{
    using K = DetailTabType::Kind;
    // The cast gives null for a missing view model and for one of another class alike.
    auto* vm = qobject_cast<PswdsVM*>(c.pswdsVM);
    if (!vm) return nullptr;
    // A password tab that carries no data yet gets no screen.
    if (c.tab.kind() == K::pswd) return c.tab.pswdData() ? new PswdDetailV(c) : nullptr;
    if (c.tab.kind() == K::pswdGroup) return new PswdGroupDetailV(*vm, c);
    return nullptr;
}

void registerFactories()
{
    using K = DetailTabType::Kind;
    for (K kind : {K::pswd, K::pswdGroup}) DetailScreens::setFactory(kind, [](const DetailContentContext& c) { return make(c); });
}

void unregisterFactories()
{
    using K = DetailTabType::Kind;
    for (K kind : {K::pswd, K::pswdGroup}) DetailScreens::setFactory(kind, {});
}

}  // namespace PswdScreens
