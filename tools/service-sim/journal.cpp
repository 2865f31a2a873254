/*
 * Keeps journal entries as numbered JSON lines in memory and, if a path was given, in a file; one
 * mutex guards both, so their order matches.
 */
#include "journal.h"

#include <QJsonDocument>

Journal::Journal(const std::string &path)
    : m_path(path)
{
    if (!m_path.empty())
        m_file = std::fopen(m_path.c_str(), "ae");
}

Journal::~Journal()
{
    if (m_file)
        std::fclose(m_file);
}

void Journal::add(QJsonObject entry)
{
    std::lock_guard lock(m_mutex);
    // Numbered under the lock, so the sequence follows line order; clear() doesn't restart the
    // count.
    entry.insert(QStringLiteral("seq"), double(++m_seq));
    QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact);
    line.append('\n');
    if (m_file) {
        std::fwrite(line.constData(), 1, size_t(line.size()), m_file);
        // Flushed per entry, so readers of the file see it at once.
        std::fflush(m_file);
    }
    m_lines.push_back(std::move(line));
}

QByteArray Journal::lines() const
{
    std::lock_guard lock(m_mutex);
    QByteArray all;
    for (const auto &line : m_lines)
        all += line;
    return all;
}

// Clears the in-memory lines and truncates the file, so both views stay the same.
void Journal::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
    if (m_file) {
        std::fclose(m_file);
        m_file = std::fopen(m_path.c_str(), "we");
    }
}
