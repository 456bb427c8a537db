// SPDX-License-Identifier: MIT
// The two small link pictures of the window.
#pragma once

#include <QLabel>
#include <QString>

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
