#pragma once

#include <QJsonObject>

#include <cstdint>
#include <string>
#include <vector>

struct FormField
{
    std::string name;
    std::string value;
};

// A received file part: only its size and digest are kept; the bytes went to tempPath (or nowhere).
struct FilePart
{
    std::string field;
    std::string fileName;
    std::string contentType;
    uint64_t size = 0;
    std::string sha256;
    std::string tempPath;
};

struct SimRequest
{
    std::string method;
    std::string path;
    std::string query;
    std::string version;
    std::string remoteAddr;
    std::string baseUrl; // scheme://host:port as the client addressed us
    std::string contentType;
    std::string userAgent;
    std::string authorization;
    uint64_t bodyBytes = 0;
    std::vector<FormField> fields;
    std::vector<FilePart> files;

    const std::string *field(const std::string &name) const
    {
        for (const auto &f : fields)
            if (f.name == name)
                return &f.value;
        return nullptr;
    }
    std::string fieldOr(const std::string &name, const std::string &fallback = {}) const
    {
        const auto *v = field(name);
        return v ? *v : fallback;
    }
    // The access token of the request: the form field, else a bearer Authorization header.
    std::string token() const
    {
        if (const auto *v = field("access_token"))
            return *v;
        static const std::string bearer = "Bearer ";
        if (authorization.compare(0, bearer.size(), bearer) == 0)
            return authorization.substr(bearer.size());
        return {};
    }
};

struct SimAnswer
{
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string filePath; // when set, the answer is this file, streamed
    uint64_t fileSize = 0;
    int64_t newVideoId = 0; // the slot a "new video" call created
    QJsonObject journal;    // members added to the request's journal line
};
