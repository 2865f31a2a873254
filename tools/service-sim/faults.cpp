#include "faults.h"

#include <QJsonValue>

namespace {

// "*" stands for any run of characters, so "/api/me/videos/*/confirm" reaches every video's call.
bool matches(const std::string &pattern, const std::string &path)
{
    size_t p = 0, s = 0;
    size_t star = std::string::npos, resume = 0;
    while (s < path.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = s;
        } else if (p < pattern.size() && pattern[p] == path[s]) {
            ++p;
            ++s;
        } else if (star != std::string::npos) {
            p = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool readInt(const QJsonObject &object, const char *key, int64_t &out, std::string &error)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isDouble() || value.toDouble() < 0 || value.toDouble() != double(int64_t(value.toDouble()))) {
        error = std::string("\"") + key + "\" must be a whole number not below 0";
        return false;
    }
    out = int64_t(value.toDouble());
    return true;
}

} // namespace

QJsonObject Fault::toJson() const
{
    QJsonObject o{{QStringLiteral("path"), QString::fromStdString(path)}};
    if (status)
        o.insert(QStringLiteral("status"), status);
    if (body)
        o.insert(QStringLiteral("body"), QString::fromStdString(*body));
    if (dropAfter >= 0)
        o.insert(QStringLiteral("drop_after"), double(dropAfter));
    if (dropAnswerAfter >= 0)
        o.insert(QStringLiteral("drop_answer_after"), double(dropAnswerAfter));
    if (delayMs)
        o.insert(QStringLiteral("delay_ms"), delayMs);
    if (slowBps)
        o.insert(QStringLiteral("slow_bps"), double(slowBps));
    if (malformedJson)
        o.insert(QStringLiteral("malformed_json"), true);
    if (!contentType.empty())
        o.insert(QStringLiteral("content_type"), QString::fromStdString(contentType));
    if (times >= 0)
        o.insert(QStringLiteral("times"), double(times));
    return o;
}

std::optional<Fault> FaultTable::parse(const QJsonObject &object, std::string &error)
{
    static const QStringList known{"path",     "status",   "body",           "drop_after",   "drop_answer_after",
                                   "delay_ms", "slow_bps", "malformed_json", "content_type", "times"};
    for (const QString &key : object.keys())
        if (!known.contains(key)) {
            error = "unknown fault member \"" + key.toStdString() + "\"";
            return std::nullopt;
        }
    Fault f;
    const QJsonValue path = object.value(QStringLiteral("path"));
    if (!path.isString() || !path.toString().startsWith(QLatin1Char('/'))) {
        error = "a fault needs a \"path\" that begins with /";
        return std::nullopt;
    }
    f.path = path.toString().toStdString();
    int64_t status = 0, delay = 0;
    if (!readInt(object, "status", status, error) || !readInt(object, "drop_after", f.dropAfter, error) ||
        !readInt(object, "drop_answer_after", f.dropAnswerAfter, error) || !readInt(object, "delay_ms", delay, error) ||
        !readInt(object, "slow_bps", f.slowBps, error) || !readInt(object, "times", f.times, error))
        return std::nullopt;
    if (status != 0 && (status < 100 || status > 599)) {
        error = "\"status\" must be an HTTP status from 100 to 599";
        return std::nullopt;
    }
    if (delay > 600000) {
        error = "\"delay_ms\" must not exceed 600000";
        return std::nullopt;
    }
    f.status = int(status);
    f.delayMs = int(delay);
    const QJsonValue body = object.value(QStringLiteral("body"));
    if (body.isString())
        f.body = body.toString().toStdString();
    else if (!body.isUndefined() && !body.isNull()) {
        error = "\"body\" must be a string";
        return std::nullopt;
    }
    f.malformedJson = object.value(QStringLiteral("malformed_json")).toBool();
    f.contentType = object.value(QStringLiteral("content_type")).toString().toStdString();
    if (f.times == 0) {
        error = "\"times\" must be above 0 (leave it out for every request)";
        return std::nullopt;
    }
    return f;
}

void FaultTable::add(Fault fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.push_back(std::move(fault));
}

void FaultTable::reset()
{
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

std::optional<Fault> FaultTable::take(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (!matches(it->path, path))
            continue;
        Fault hit = *it;
        if (it->times > 0 && --it->times == 0)
            m_faults.erase(it);
        return hit;
    }
    return std::nullopt;
}

std::vector<Fault> FaultTable::list() const
{
    std::lock_guard lock(m_mutex);
    return m_faults;
}
