// SPDX-License-Identifier: MIT
// The two small link pictures of the window.
#pragma once

#include <QImage>
#include <QLabel>
#include <QString>

// A picture of the program's resources, read in the format its suffix names (XPM, PNG): Qt
// reads those itself, and a picture whose format is left to guess loads Qt's image format
// plugins to ask each of them first (a few milliseconds of every start).
QImage qnReadPicture(const QString& ResourcePath);

// A 16 x 16 picture that reports clicks; pixels of its bottom-left pixel's colour let the
// background show through.
class TqnImage : public QLabel {
    Q_OBJECT
public:
    explicit TqnImage(QWidget* Parent = nullptr);
    void SetBitmap(const QString& ResourcePath);

signals:
    void Clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* Event) override;
};
