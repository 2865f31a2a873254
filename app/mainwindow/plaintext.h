#pragma once

#include <QString>
#include <QTextDocument>

// A tooltip for text from outside (file names, the service's messages): Qt shows a tooltip that looks
// like markup as rich text, so such text goes in escaped and reads exactly as it stands.
inline QString PlainToolTip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text;
}
