#pragma once

#include <QString>

// Cuts the rest of a text from a marker on, optionally continuing after the previous match.
class TMySearch
{
public:
    // The text from the marker's position + skip to its end, or empty when the marker is missing.
    QString CopyFrom(const QString &marker, const QString &text, int skip, bool continueSearch);
    int Position() const { return m_position; }

private:
    int m_position = 0;
};
