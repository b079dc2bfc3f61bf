/*
 * Paints the start-up picture over the whole widget under a translucent black layer, or the
 * program's name when the picture did not load. The pixmap is read once in the constructor and
 * scaled afresh at each paint, so a new size needs no other step.
 */
#include "app/splash.h"

#include "app/theme.h"
#include "ui/page_helpers.h"

#include <QColor>
#include <QFont>
#include <QPainter>

namespace kvs {

SplashOverlay::SplashOverlay(const QString& image_path, QWidget* parent)
    : QWidget(parent)
    , m_pixmap(image_path)
{
    setAttribute(Qt::WA_StyledBackground, true);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setObjectName(QStringLiteral("SplashOverlay"));
}

void SplashOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.fillRect(rect(), QColor(CANVAS_BACKGROUND));

    if (!m_pixmap.isNull()) {
        // Cover the widget in both directions and crop the overhang equally on both sides.
        const QPixmap scaled = m_pixmap.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // Neither difference is above zero here: a 1600x900 picture on a 1280x900 widget keeps its
        // size, so x is half of -320, or -160, and y is 0.
        const int x = floor_half(width() - scaled.width());
        const int y = floor_half(height() - scaled.height());
        painter.drawPixmap(x, y, scaled);
        painter.fillRect(rect(), QColor(0, 0, 0, 45));
        return;
    }

    QFont font(QStringLiteral("Segoe UI"), 28);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(FLASH_GREEN));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Korvessa"));
}

} // namespace kvs
