/*
 * Cuts text at a case-sensitive marker; a miss resets the kept position.
 */
#include "mysearch.h"

QString TMySearch::CopyFrom(const QString &marker, const QString &text, int skip, bool continueSearch)
{
    const qsizetype from = continueSearch ? m_position : 0;
    const qsizetype found = marker.isEmpty() ? -1 : text.indexOf(marker, from, Qt::CaseSensitive);
    if (found < 0) {
        m_position = 0;
        return QString();
    }
    m_position = int(text.size());
    // A negative skip starts before the marker, clamped to the text's beginning.
    return text.mid(qMax<qsizetype>(0, found + skip));
}
