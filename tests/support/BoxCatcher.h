// SPDX-License-Identifier: MIT
// Closes every message box the window opens (modal boxes run their own event loop, so a
// timer does it) and keeps their texts, noting the boxes that would show their text as
// markup rather than as it is. Header-only: for tests that link Qt Widgets.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>

class BoxCatcher {
public:
    BoxCatcher()
    {
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible()) {
                    Texts << box->text();
                    const bool literal =
                        box->textFormat() == Qt::PlainText ||
                        (box->textFormat() == Qt::AutoText && !Qt::mightBeRichText(box->text()));
                    if (!literal) NotLiteral << box->text();
                    box->done(QMessageBox::Ok);
                }
            }
        });
        Timer.start(10);
    }
    QTimer Timer;
    QStringList Texts;
    QStringList NotLiteral;
};
