#pragma once

#include "simtypes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <mutex>
#include <string>

struct SimSubtitle
{
    QString language;
    QString fileName;
    qint64 size = 0;
    QString sha256;
    QString storedPath;
};

struct SimVideo
{
    enum class Stage
    {
        Slot,
        Uploaded,
        Confirmed
    };

    qint64 id = 0;
    QString owner; // e-mail of the account
    Stage stage = Stage::Slot;
    QString name;
    QString language = QStringLiteral("cz");
    QString description;
    bool isPrivate = false;
    bool erotic = false;
    qint64 folder = 0;
    qint64 announcedSize = 0;
    QString type;
    qint64 size = 0;
    QString sha256;
    QString fileName;
    QString storedPath;
    QString filesName; // a file of --files served for this video when nothing was stored
    QString created;
    int downloads = 0;
    int normalViews = 0;
    int premiumViews = 0;
    bool deleted = false;
    QList<SimSubtitle> subtitles;
    // the signed upload slot
    QString nonce, project, response, signature, params;
    QString uploadToken;
};

struct SimFolder
{
    qint64 id = 0;
    QString name;
};

struct SimAccount
{
    QString email;
    QString password;
    QList<SimFolder> folders;
    QList<QJsonObject> views; // {"date", "views"}
};

// The service's state and its answer to every call, without any HTTP: the front end hands in a
// parsed request and gets the answer to send.
class SimService
{
public:
    SimService(std::string storeDir, std::string filesDir);

    void addUser(const QString &email, const QString &password);
    // Merges a JSON object of "users", "folders", "videos", "views" into the state; false with a reason
    // in error when it is malformed.
    bool seed(const QJsonObject &seed, std::string &error);
    bool setVersionAnswer(const QJsonObject &answer, std::string &error);
    void invalidateTokens();
    // The HTTP status of the answers that refuse a token or credentials (200 unless set: 401, 403).
    void setRefusalHttpStatus(int status) { m_refusalHttpStatus = status; }
    QJsonObject state() const;

    // Serves one call. File parts it keeps are moved out of their temporary paths.
    SimAnswer handle(SimRequest &request);

    const std::string &storeDir() const { return m_storeDir; }

private:
    SimAnswer login(const SimRequest &r);
    SimAnswer me(const SimAccount &a);
    SimAnswer newVideo(const SimRequest &r, const SimAccount &a);
    SimAnswer upload(SimRequest &r);
    SimAnswer confirm(const SimRequest &r, SimVideo &v);
    SimAnswer updateVideo(const SimRequest &r, SimAccount &a, SimVideo &v);
    SimAnswer deleteVideo(SimVideo &v);
    SimAnswer folders(const SimAccount &a);
    SimAnswer createFolder(const SimRequest &r, SimAccount &a);
    SimAnswer renameFolder(const SimRequest &r, SimAccount &a, qint64 id);
    SimAnswer folderVideos(const SimAccount &a, qint64 id, const std::string &base);
    SimAnswer deletedVideos(const SimAccount &a, const std::string &base);
    SimAnswer views(const SimAccount &a);
    SimAnswer subtitles(SimRequest &r, const SimAccount &a);
    SimAnswer search(const SimRequest &r);
    SimAnswer version(const SimRequest &r);
    SimAnswer report(const SimRequest &r);
    SimAnswer getFile(const SimRequest &r);

    SimAccount *accountOf(const std::string &token);
    SimAccount *accountByEmail(const QString &email);
    SimVideo *videoOf(const SimAccount &a, qint64 id);
    bool folderExists(const SimAccount &a, qint64 id) const;
    QJsonObject videoJson(const SimVideo &v, const std::string &base) const;
    QString signatureOf(const QString &nonce, const QString &params) const;
    QString keepFile(FilePart &part, const QString &name);

    mutable std::mutex m_mutex;
    std::string m_storeDir;
    std::string m_filesDir;
    QString m_secret;
    QList<SimAccount> m_accounts;
    QMap<QString, QString> m_tokens; // token → e-mail
    QMap<qint64, SimVideo> m_videos;
    qint64 m_nextVideoId = 1;
    qint64 m_nextFolderId = 1;
    QJsonObject m_versionAnswer;
    QJsonArray m_reports;
    int m_refusalHttpStatus = 200;
};

SimAnswer JsonAnswer(int httpStatus, const QJsonObject &object);
SimAnswer ErrorAnswer(int httpStatus, int status, const QString &message);
QString RandomHex(int bytes);
