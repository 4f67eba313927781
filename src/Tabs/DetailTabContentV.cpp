#include "Tabs/DetailTabContentV.h"

#include <QHash>

namespace {
QHash<int, DetailScreenFactory>& factories()
{
    static QHash<int, DetailScreenFactory> f;
    return f;
}
}  // namespace

namespace DetailScreens {

void setFactory(DetailTabType::Kind kind, DetailScreenFactory factory)
{
    if (factory) {
        factories().insert(int(kind), std::move(factory));
    } else {
        factories().remove(int(kind));
    }
}

DetailTabContentV* make(const DetailContentContext& context)
{
    const auto it = factories().constFind(int(context.tab.kind()));
    if (it == factories().constEnd()) return nullptr;
    return (*it)(context);
}

bool hasFactory(DetailTabType::Kind kind)
{
    return factories().contains(int(kind));
}

void reset()
{
    factories().clear();
}

}  // namespace DetailScreens

#include "moc_DetailTabContentV.cpp"
