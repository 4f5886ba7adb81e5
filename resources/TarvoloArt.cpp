/*
 * Builds a new cursor from the compiled-in hand picture on each call.
 */
#include "TarvoloArt.h"

#include <QCursor>
#include <QPixmap>

namespace art {

QCursor HandCursor()
{
    return QCursor(QPixmap(QString::fromLatin1(kHandCursor)), kHandHotSpot.x(), kHandHotSpot.y());
}

} // namespace art
