// Memory-layout strings of interface descriptors.
#include "dfuselayout.h"
#include "fuzzsupport.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzQuietEngine();
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
    DfuseSegment *list = dfuseParseMemoryLayout(text);
    for (const DfuseSegment *s = list; s; s = s->next) {
        if (s->pageSize == 0 || s->end < s->start)
            abort();
    }
    dfuseFreeLayout(list);
    free(text);
    return 0;
}
