/*
 * Builds a smaller icon from those sizes that fit the limit in both directions.
 */
#include "KPWindowIcon.h"

QIcon KPWindowIcon(const QIcon& icon, int largest) {
    QIcon small;
    for (const QSize& size : icon.availableSizes())
        if (size.width() <= largest && size.height() <= largest) small.addPixmap(icon.pixmap(size));
    return small.isNull() ? icon : small;
}
