// SPDX-License-Identifier: MIT
#include "qnImage.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMouseEvent>
#include <QPixmap>

// Loads resource pictures and shows one as a clickable label, whose background SetBitmap makes
// transparent before display.
QImage qnReadPicture(const QString& ResourcePath)
{
    QImageReader reader(ResourcePath, QFileInfo(ResourcePath).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

TqnImage::TqnImage(QWidget* Parent) : QLabel(Parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void TqnImage::SetBitmap(const QString& ResourcePath)
{
    QImage image = qnReadPicture(ResourcePath);
    // A picture that can't be read leaves the label as it was.
    if (image.isNull()) return;
    // The key colour is replaced by a fully transparent pixel, which needs a format with an alpha
    // channel.
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == key) image.setPixel(x, y, qRgba(0, 0, 0, 0));
    setPixmap(QPixmap::fromImage(image));
}

void TqnImage::mouseReleaseEvent(QMouseEvent* Event)
{
    QLabel::mouseReleaseEvent(Event);
    // A press dragged off the picture and released outside it is no click.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint())) emit Clicked();
}
