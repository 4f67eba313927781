// The non-template helpers of the item core.

#include "Items/ItemVMCore.h"

namespace itemcore {

qsizetype firstContentTab(const DetailTabList& tabs, const QString& fileId)
{
    for (qsizetype i = 0; i < tabs.size(); ++i)
        if (tabs[i].isPrimary() && tabs[i].itemId() == fileId) return i;
    return -1;
}

}  // namespace itemcore
