#include "dfudriverresources.h"

#include <QtGlobal>

void initDfuDriverResources()
{
    // Outside any namespace, as the resource's initialiser is a global function.
    Q_INIT_RESOURCE(dfu_driver);
}
