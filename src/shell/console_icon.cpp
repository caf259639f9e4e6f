/*
 * Paints the same picture once per size and collects the pixmaps in one icon, so that Qt can pick
 * a drawn size instead of scaling one.
 */
#include "shell/console_icon.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace qmesh::shell {

QIcon ConsoleIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1a, 0x5f, 0xb4));
        const qreal radius = size * 0.2;
        painter.drawRoundedRect(QRectF(0, 0, size, size), radius, radius);
        QFont font = painter.font();
        font.setBold(true);
        // Truncated to whole pixels: size 16 gives 11 from 11.52.
        font.setPixelSize(static_cast<int>(size * 0.72));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QStringLiteral("Q"));
        // Painting must end before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace qmesh::shell
