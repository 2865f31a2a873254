#include "faults.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <limits>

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
    // A missing or null member succeeds and leaves out as it was, so the caller's initial value
    // acts as the default.
    if (value.isUndefined() || value.isNull())
        return true;
    // The round trip through int64_t rejects fractions: 1.5 becomes 1, which differs from 1.5.
    if (!value.isDouble() || value.toDouble() < 0 || value.toDouble() != double(int64_t(value.toDouble()))) {
        error = std::string("\"") + key + "\" must be a whole number not below 0";
        return false;
    }
    out = int64_t(value.toDouble());
    return true;
}

std::string errorBody(int status, const char *message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("error"), message}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

QJsonObject countsJson(const std::map<std::string, int64_t> &counts)
{
    QJsonObject o;
    for (const auto &[kind, n] : counts)
        o.insert(QString::fromStdString(kind), double(n));
    return o;
}

} // namespace

// The order is part of a seed's meaning: draw() lays the kinds end to end in this order, so moving
// one changes which fault a given seed produces. parseRandom() accepts no other kind names.
const std::vector<std::string> &RandomFaults::kinds()
{
    static const std::vector<std::string> all{"drop_body",      "drop_answer", "status_500",   "slow",
                                              "malformed_json", "html",        "refused_token"};
    return all;
}

QJsonObject RandomFaults::toJson() const
{
    QJsonObject chances;
    for (const auto &[kind, p] : chance)
        chances.insert(QString::fromStdString(kind), p);
    // The seed goes out as text because a JSON number is held as a double, which is exact only up
    // to 2^53. parseRandom() reads that text back.
    return {{QStringLiteral("seed"), QString::number(seed)},
            {QStringLiteral("path"), QString::fromStdString(path)},
            {QStringLiteral("chance"), chances},
            {QStringLiteral("limit"), countsJson(limit)},
            {QStringLiteral("slow_ms"), slowMs},
            {QStringLiteral("hits"), countsJson(hits)},
            {QStringLiteral("draws"), double(draws)}};
}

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
    if (endless)
        o.insert(QStringLiteral("endless"), true);
    if (!contentType.empty())
        o.insert(QStringLiteral("content_type"), QString::fromStdString(contentType));
    if (!location.empty())
        o.insert(QStringLiteral("location"), QString::fromStdString(location));
    if (shortSize)
        o.insert(QStringLiteral("short_size"), double(shortSize));
    if (times >= 0)
        o.insert(QStringLiteral("times"), double(times));
    if (!kind.empty())
        o.insert(QStringLiteral("kind"), QString::fromStdString(kind));
    return o;
}

std::optional<Fault> FaultTable::parse(const QJsonObject &object, std::string &error)
{
    static const QStringList known{"path",     "status",     "body",           "drop_after",   "drop_answer_after",
                                   "delay_ms", "slow_bps",   "malformed_json", "content_type", "times",
                                   "location", "short_size", "endless"};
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
        !readInt(object, "slow_bps", f.slowBps, error) || !readInt(object, "times", f.times, error) ||
        !readInt(object, "short_size", f.shortSize, error))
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
    f.endless = object.value(QStringLiteral("endless")).toBool();
    f.contentType = object.value(QStringLiteral("content_type")).toString().toStdString();
    f.location = object.value(QStringLiteral("location")).toString().toStdString();
    if (!f.location.empty() && f.status != 0 && (f.status < 300 || f.status > 399)) {
        error = "a \"location\" needs a 3xx \"status\" (or none for 302)";
        return std::nullopt;
    }
    if (f.times == 0) {
        error = "\"times\" must be above 0 (leave it out for every request)";
        return std::nullopt;
    }
    return f;
}

std::optional<RandomFaults> FaultTable::parseRandom(const QJsonObject &object, std::string &error)
{
    static const QStringList known{"seed", "path", "chance", "limit", "slow_ms"};
    for (const QString &key : object.keys())
        if (!known.contains(key)) {
            error = "unknown random fault member \"" + key.toStdString() + "\"";
            return std::nullopt;
        }
    RandomFaults r;
    // The seed may be a number or, for values beyond a double's whole numbers, its decimal text.
    const QJsonValue seed = object.value(QStringLiteral("seed"));
    // A missing seed is fine and leaves 0. Other types, null included, keep seedOk false, and for
    // text toULongLong() decides.
    bool seedOk = seed.isUndefined();
    if (seed.isDouble() && seed.toDouble() >= 0 && seed.toDouble() == double(int64_t(seed.toDouble()))) {
        r.seed = uint64_t(seed.toDouble());
        seedOk = true;
    } else if (seed.isString()) {
        r.seed = seed.toString().toULongLong(&seedOk);
    }
    if (!seedOk) {
        error = "\"seed\" must be a whole number not below 0";
        return std::nullopt;
    }
    const QJsonValue path = object.value(QStringLiteral("path"));
    if (!path.isUndefined()) {
        if (!path.isString() || !path.toString().startsWith(QLatin1Char('/'))) {
            error = "\"path\" must begin with /";
            return std::nullopt;
        }
        r.path = path.toString().toStdString();
    }
    // Checked first because toObject() turns a wrong type into an empty object, which would pass
    // as "no chances" or "no limits".
    for (const char *member : {"chance", "limit"}) {
        const QJsonValue value = object.value(QLatin1String(member));
        if (!value.isUndefined() && !value.isObject()) {
            error = std::string("\"") + member + "\" must be an object";
            return std::nullopt;
        }
    }
    auto isKind = [](const QString &kind) {
        const auto &all = RandomFaults::kinds();
        return std::find(all.begin(), all.end(), kind.toStdString()) != all.end();
    };
    const QJsonObject chance = object.value(QStringLiteral("chance")).toObject();
    double sum = 0;
    for (auto it = chance.begin(); it != chance.end(); ++it) {
        // A value that is not a number becomes -1 and fails the range check with the rest.
        const double p = it.value().toDouble(-1);
        if (!isKind(it.key()) || p < 0 || p > 1) {
            error = "\"chance\" maps a kind (drop_body, drop_answer, status_500, slow, malformed_json, html, "
                    "refused_token) to a probability from 0 to 1";
            return std::nullopt;
        }
        r.chance[it.key().toStdString()] = p;
        sum += p;
    }
    // The small margin forgives rounding when decimal chances that should total exactly 1 are
    // added up.
    if (sum > 1 + 1e-9) {
        error = "the chances add up to more than 1";
        return std::nullopt;
    }
    const QJsonObject limit = object.value(QStringLiteral("limit")).toObject();
    for (auto it = limit.begin(); it != limit.end(); ++it) {
        int64_t n = 0;
        if (!isKind(it.key()) || !readInt(limit, it.key().toUtf8().constData(), n, error)) {
            error = "\"limit\" maps a kind to a whole number not below 0";
            return std::nullopt;
        }
        r.limit[it.key().toStdString()] = n;
    }
    // Starts from the struct's default, so a missing "slow_ms" keeps it.
    int64_t slow = r.slowMs;
    if (!readInt(object, "slow_ms", slow, error))
        return std::nullopt;
    if (slow > 600000) {
        error = "\"slow_ms\" must not exceed 600000";
        return std::nullopt;
    }
    r.slowMs = int(slow);
    return r;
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
    m_random.reset();
}

void FaultTable::setRandom(RandomFaults random)
{
    std::lock_guard lock(m_mutex);
    // Reseeding on each call means that setting the same definition again restarts the same
    // sequence of draws.
    m_generator.seed(random.seed);
    m_random = std::move(random);
}

std::optional<Fault> FaultTable::take(const std::string &path, int64_t bodyLength)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (!matches(it->path, path))
            continue;
        // Copied before the count changes, because erase() destroys the entry. With times 2, the
        // first hit returns a copy saying 2 and leaves 1; the second returns 1 and removes the
        // fault.
        Fault hit = *it;
        if (it->times > 0 && --it->times == 0)
            m_faults.erase(it);
        return hit;
    }
    // Requests hit by a listed fault do not get here, so they use up no random numbers.
    return draw(path, bodyLength);
}

// Runs with m_mutex already held by take(); the mutex is not recursive, so locking it here again
// would deadlock.
std::optional<Fault> FaultTable::draw(const std::string &path, int64_t bodyLength)
{
    if (!m_random || !matches(m_random->path, path))
        return std::nullopt;
    RandomFaults &r = *m_random;
    ++r.draws;
    // One number is drawn for each matching request, whether or not a fault comes of it.
    const double x = std::uniform_real_distribution<double>(0, 1)(m_generator);
    double edge = 0;
    for (const std::string &kind : RandomFaults::kinds()) {
        const auto chance = r.chance.find(kind);
        // Each kind owns a slice of 0 to 1 as wide as its chance. With drop_body 0.1 and slow 0.2,
        // x = 0.25 passes the first edge at 0.1 and falls below the second at 0.3, so it is slow;
        // from 0.3 up nothing happens. Kinds without a chance leave the edge where it is.
        if (chance == r.chance.end() || x >= (edge += chance->second))
            continue;
        const auto limit = r.limit.find(kind);
        // A kind that has used up its limit yields no fault. Passing its slice on to the next kind
        // would raise that kind's probability.
        if (limit != r.limit.end() && r.hits[kind] >= limit->second)
            return std::nullopt;
        ++r.hits[kind];
        Fault f;
        f.path = path;
        f.kind = kind;
        if (kind == "drop_body") {
            // Cuts between byte 1 and the last byte but one, at the cost of another random number.
            // A body of one byte, none or unknown length has no inside, so 0 is used.
            f.dropAfter = bodyLength > 1 ? std::uniform_int_distribution<int64_t>(1, bodyLength - 1)(m_generator) : 0;
        } else if (kind == "drop_answer") {
            // Beyond the body: the whole request is read, then the line goes dead.
            f.dropAfter = bodyLength >= 0 ? bodyLength + 1 : std::numeric_limits<int64_t>::max();
        } else if (kind == "status_500") {
            f.status = 500;
            f.body = errorBody(500, "internal error");
        } else if (kind == "slow") {
            // Only a delay: the call is still served afterwards.
            f.delayMs = r.slowMs;
        } else if (kind == "malformed_json") {
            f.malformedJson = true;
        } else if (kind == "html") {
            f.status = 200;
            f.body = "<!DOCTYPE html><html><head><title>Service unavailable</title></head>"
                     "<body><h1>Service unavailable</h1><p>Please try again later.</p></body></html>";
            f.contentType = "text/html; charset=utf-8";
        } else if (kind == "refused_token") {
            // The HTTP status says success and the refusal stands only in the JSON body, so a
            // client has to read the body to notice it.
            f.status = 200;
            f.body = errorBody(401, "invalid access token");
        }
        return f;
    }
    return std::nullopt;
}

std::vector<Fault> FaultTable::list() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can walk it without the lock while requests go on changing the
    // list.
    return m_faults;
}

std::optional<RandomFaults> FaultTable::random() const
{
    std::lock_guard lock(m_mutex);
    return m_random;
}
