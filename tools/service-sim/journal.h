#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// One JSON line per served request, in memory and optionally appended to a file as it happens.
class Journal
{
public:
    explicit Journal(const std::string &path = {});
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    bool ok() const { return m_path.empty() || m_file != nullptr; }
    void add(QJsonObject entry);
    QByteArray lines() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::string m_path;
    FILE *m_file = nullptr;
    std::vector<QByteArray> m_lines;
    qint64 m_seq = 0;
};
