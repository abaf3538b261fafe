/*
 * Finds a page's host by cross-casting each ancestor widget, nearest first.
 */
#include "page_host.h"

PageHost* PageHost::of(const QWidget* page)
{
    for (QWidget* w = page ? page->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* host = dynamic_cast<PageHost*>(w))
            return host;
    }
    return nullptr;
}
