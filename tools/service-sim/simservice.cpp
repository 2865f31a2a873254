#include "simservice.h"

#include "filesink.h"

#include "core/funkce.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cstdio>

namespace {

// Form values are UTF-8; a value that is not (an 8-bit code page) is read as Latin-1 so nothing is lost.
QString text(const std::string &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString s = decoder(QByteArray::fromStdString(bytes));
    // hasError() speaks only for what the decoder has already read, so the decoding above has to
    // come first.
    return decoder.hasError() ? QString::fromLatin1(bytes.data(), qsizetype(bytes.size())) : s;
}

std::string jsonText(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Accepts 0 and positive whole numbers. toLongLong() would also take signs, so "-1" is refused by
// the range test and "+5" by its first character. Zero is valid here because it serves as the
// default folder and as a size; callers that need more must check it. The id is overwritten even
// when the result is false.
bool parseId(const QString &s, qint64 &id)
{
    bool ok = false;
    id = s.toLongLong(&ok);
    return ok && id >= 0 && !s.startsWith(QLatin1Char('+'));
}

QString now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Builds the readable tail of a video's page path. Every run of characters other than a-z and 0-9
// becomes a single dash, with none at either end: "My Film (2)" gives "my-film-2". Letters with
// accents count as separators, and a name without a usable character gives "video".
QString slugOf(const QString &name)
{
    QString slug;
    for (QChar c : name.toLower()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            slug += c;
        else if (!slug.isEmpty() && !slug.endsWith(QLatin1Char('-')))
            slug += QLatin1Char('-');
    }
    while (slug.endsWith(QLatin1Char('-')))
        slug.chop(1);
    return slug.isEmpty() ? QStringLiteral("video") : slug;
}

QString detailOf(const SimVideo &v)
{
    return QStringLiteral("/video/%1/%2").arg(v.id).arg(slugOf(v.name));
}

// Languages that updateVideo() accepts. It has "en" in addition to the codes allowed for
// subtitles, so the two lists cannot be merged.
const QStringList &videoLanguages()
{
    static const QStringList codes{QStringLiteral("cz"), QStringLiteral("sk"), QStringLiteral("us"),
                                   QStringLiteral("en")};
    return codes;
}

const QStringList &subtitleLanguages()
{
    static const QStringList codes{QStringLiteral("cz"), QStringLiteral("sk"), QStringLiteral("us")};
    return codes;
}

// A missing field is a success that leaves flag as it was, which lets updateVideo() change one
// flag without touching the other. Anything but exactly "0" or "1" fails and fills error.
bool readFlag(const SimRequest &r, const char *name, bool &flag, QString &error)
{
    const std::string *v = r.field(name);
    if (!v)
        return true;
    if (*v != "0" && *v != "1") {
        error = QStringLiteral("\"%1\" must be 0 or 1").arg(QLatin1String(name));
        return false;
    }
    flag = *v == "1";
    return true;
}

// Keeps a name joined to m_filesDir directly inside that directory: no separators of either kind,
// no NUL, and no leading dot, which also rules out "." and "..".
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

// Decides by the last suffix only, ignoring case: "INFO.TXT" is plain text, while "a.json.gz"
// falls through to the generic binary type.
std::string contentTypeOf(const QString &name)
{
    const QString ext = QFileInfo(name).suffix().toLower();
    if (ext == QLatin1String("html") || ext == QLatin1String("htm"))
        return "text/html; charset=utf-8";
    if (ext == QLatin1String("json"))
        return "application/json";
    if (ext == QLatin1String("mp4"))
        return "video/mp4";
    if (ext == QLatin1String("txt") || ext == QLatin1String("srt"))
        return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// Records only the path and the current size; the content is not read here.
SimAnswer fileAnswer(const QString &path, const std::string &contentType)
{
    SimAnswer a;
    a.filePath = path.toStdString();
    a.fileSize = uint64_t(QFileInfo(path).size());
    a.contentType = contentType;
    return a;
}

SimAnswer notFound(const QString &what)
{
    return ErrorAnswer(404, 404, what + QStringLiteral(" not found"));
}

// Lets a configured text refer to this server without knowing its address: "{BASE}/files/a.bin"
// becomes a link under the base URL of the request being answered.
QString withBase(QString s, const std::string &base)
{
    return s.replace(QStringLiteral("{BASE}"), QString::fromStdString(base));
}

} // namespace

SimAnswer JsonAnswer(int httpStatus, const QJsonObject &object)
{
    SimAnswer a;
    a.status = httpStatus;
    a.body = jsonText(object);
    return a;
}

// The two numbers are separate on purpose of the protocol: httpStatus goes on the HTTP reply,
// status into the JSON body. A wrong password, for example, is sent as HTTP 200 with status 401
// inside, so clients have to read the body.
SimAnswer ErrorAnswer(int httpStatus, int status, const QString &message)
{
    return JsonAnswer(httpStatus, {{QStringLiteral("status"), status}, {QStringLiteral("error"), message}});
}

// The bytes argument must be a multiple of 4, because the buffer is filled as 32-bit words. The
// text is twice as long as the argument: RandomHex(16) gives 32 digits.
QString RandomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toHex());
}

// The secret is drawn anew for each instance, so a slot signature made by one instance does not
// match in another.
SimService::SimService(std::string storeDir, std::string filesDir)
    : m_storeDir(std::move(storeDir))
    , m_filesDir(std::move(filesDir))
    , m_secret(RandomHex(32))
{}

// An e-mail that is already known, ignoring case, only gets the new password; its folders and
// views stay. The method locks m_mutex itself, so it must be called without the lock held.
void SimService::addUser(const QString &email, const QString &password)
{
    std::lock_guard lock(m_mutex);
    if (SimAccount *a = accountByEmail(email)) {
        a->password = password;
        return;
    }
    m_accounts.append(SimAccount{email, password, {}, {}});
}

// Loads accounts, folders, videos and views in that order, since the later ones refer to the
// earlier ones. It stops at the first bad entry with error set, and whatever was added before that
// entry remains.
bool SimService::seed(const QJsonObject &seed, std::string &error)
{
    static const QStringList known{"users", "folders", "videos", "views"};
    // Unknown members are refused before anything is stored, so a misspelt key shows up as an
    // error instead of being ignored.
    for (const QString &key : seed.keys())
        if (!known.contains(key)) {
            error = "unknown seed member \"" + key.toStdString() + "\"";
            return false;
        }
    for (const QJsonValue &u : seed.value(QStringLiteral("users")).toArray()) {
        const QString email = u.toObject().value(QStringLiteral("email")).toString();
        if (email.isEmpty()) {
            error = "a seeded user needs an \"email\"";
            return false;
        }
        addUser(email, u.toObject().value(QStringLiteral("password")).toString());
    }
    // Taken only after the users are in, because addUser() locks the same mutex.
    std::lock_guard lock(m_mutex);
    // An entry without a "user" belongs to the first account, and an unknown e-mail gives null.
    // The returned pointer points into m_accounts; it stays usable here because no account is
    // added from this point on.
    auto ownerOf = [&](const QJsonObject &o) -> SimAccount * {
        const QString email = o.value(QStringLiteral("user")).toString();
        if (email.isEmpty())
            return m_accounts.isEmpty() ? nullptr : &m_accounts.first();
        return accountByEmail(email);
    };
    for (const QJsonValue &value : seed.value(QStringLiteral("folders")).toArray()) {
        const QJsonObject o = value.toObject();
        SimAccount *a = ownerOf(o);
        const QString name = o.value(QStringLiteral("name")).toString();
        if (!a || name.isEmpty()) {
            error = "a seeded folder needs a \"name\" and a known \"user\"";
            return false;
        }
        const qint64 id = o.value(QStringLiteral("id")).toInteger(m_nextFolderId);
        // The id has to be new within this account only. Zero is kept out because it stands for
        // the default folder, which has no entry in the list.
        if (id <= 0 || folderExists(*a, id)) {
            error = "a seeded folder's \"id\" must be above 0 and new";
            return false;
        }
        a->folders.append(SimFolder{id, name});
        // Moves the counter past a chosen id so that createFolder() cannot hand it out again.
        // Seeding id 40 while the counter is at 3 makes the next one 41; seeding id 2 leaves it at
        // 3.
        m_nextFolderId = std::max(m_nextFolderId, id + 1);
    }
    for (const QJsonValue &value : seed.value(QStringLiteral("videos")).toArray()) {
        const QJsonObject o = value.toObject();
        SimAccount *a = ownerOf(o);
        if (!a) {
            error = "a seeded video needs a known \"user\"";
            return false;
        }
        SimVideo v;
        v.id = o.value(QStringLiteral("id")).toInteger(m_nextVideoId);
        // Unlike folder ids, video ids are unique across all accounts, because m_videos is one map
        // keyed by id.
        if (v.id <= 0 || m_videos.contains(v.id)) {
            error = "a seeded video's \"id\" must be above 0 and new";
            return false;
        }
        v.owner = a->email;
        // Seeded videos are confirmed unless "confirmed" is false, and they never start as an
        // empty slot.
        v.stage =
            o.value(QStringLiteral("confirmed")).toBool(true) ? SimVideo::Stage::Confirmed : SimVideo::Stage::Uploaded;
        v.name = o.value(QStringLiteral("name")).toString(QStringLiteral("video %1").arg(v.id));
        v.language = o.value(QStringLiteral("language")).toString(QStringLiteral("cz"));
        v.description = o.value(QStringLiteral("description")).toString();
        v.isPrivate = o.value(QStringLiteral("private")).toBool();
        v.erotic = o.value(QStringLiteral("erotic")).toBool();
        v.folder = o.value(QStringLiteral("folder")).toInteger(0);
        // Folder 0 is the default folder and passes without a lookup; any other id must already
        // belong to the same account, which is why folders are loaded first.
        if (v.folder != 0 && !folderExists(*a, v.folder)) {
            error = "a seeded video's \"folder\" must exist";
            return false;
        }
        v.filesName = o.value(QStringLiteral("file")).toString();
        // The name refers to a file in m_filesDir that getFile() serves when the video has no
        // stored upload. Its existence is checked at download time, not here.
        if (!v.filesName.isEmpty() && !isPlainFileName(v.filesName)) {
            error = "a seeded video's \"file\" must be a plain file name";
            return false;
        }
        v.size = o.value(QStringLiteral("size")).toInteger(0);
        v.announcedSize = v.size;
        v.sha256 = o.value(QStringLiteral("sha256")).toString();
        v.created = o.value(QStringLiteral("dtm_created")).toString(now());
        v.downloads = o.value(QStringLiteral("downloads")).toInt();
        v.normalViews = o.value(QStringLiteral("normal_views")).toInt();
        v.premiumViews = o.value(QStringLiteral("premium_views")).toInt();
        v.deleted = o.value(QStringLiteral("deleted")).toBool();
        // Only the language is given, and the file name follows from it: "cz" becomes "cz.srt".
        // Size, digest and stored path stay empty because there is no file behind the entry.
        for (const QJsonValue &lang : o.value(QStringLiteral("subtitles")).toArray())
            v.subtitles.append(SimSubtitle{lang.toString(), lang.toString() + QStringLiteral(".srt"), 0, {}, {}});
        m_videos.insert(v.id, v);
        m_nextVideoId = std::max(m_nextVideoId, v.id + 1);
    }
    for (const QJsonValue &value : seed.value(QStringLiteral("views")).toArray()) {
        const QJsonObject o = value.toObject();
        SimAccount *a = ownerOf(o);
        if (!a || !o.value(QStringLiteral("date")).isString()) {
            error = "a seeded view needs a \"date\" and a known \"user\"";
            return false;
        }
        a->views.append({{QStringLiteral("date"), o.value(QStringLiteral("date"))},
                         {QStringLiteral("views"), o.value(QStringLiteral("views")).toInt()}});
    }
    return true;
}

// Sets the members that version() lays over its default answer. All keys are checked before the
// assignment, so a refused answer leaves the previous one in force. A successful call replaces the
// old set as a whole and does not merge with it.
bool SimService::setVersionAnswer(const QJsonObject &answer, std::string &error)
{
    static const QStringList known{"ip", "msg", "msg2", "lnk", "history", "version", "vupd", "up", "sha256"};
    for (const QString &key : answer.keys())
        if (!known.contains(key)) {
            error = "unknown version answer member \"" + key.toStdString() + "\"";
            return false;
        }
    std::lock_guard lock(m_mutex);
    m_versionAnswer = answer;
    return true;
}

// Makes every issued token unknown at once; the next /api/me request with one gets status 401
// until the client logs in again. Accounts and videos are not touched.
void SimService::invalidateTokens()
{
    std::lock_guard lock(m_mutex);
    m_tokens.clear();
}

// Gives a snapshot of everything held, taken under the lock so that its parts agree with each
// other. Unlike the lists sent to clients, it also contains empty slots, deleted videos and stored
// paths.
QJsonObject SimService::state() const
{
    std::lock_guard lock(m_mutex);
    QJsonArray accounts;
    for (const SimAccount &a : m_accounts) {
        QJsonArray folders, views, tokens;
        for (const SimFolder &f : a.folders)
            folders.append(QJsonObject{{QStringLiteral("id"), f.id}, {QStringLiteral("name"), f.name}});
        for (const QJsonObject &v : a.views)
            views.append(v);
        // m_tokens maps a token to an e-mail, so an account's tokens are found by going through
        // the whole map. An account can have several, one for each login.
        for (auto it = m_tokens.cbegin(); it != m_tokens.cend(); ++it)
            if (it.value() == a.email)
                tokens.append(it.key());
        accounts.append(QJsonObject{{QStringLiteral("email"), a.email},
                                    {QStringLiteral("password"), a.password},
                                    {QStringLiteral("tokens"), tokens},
                                    {QStringLiteral("folders"), folders},
                                    {QStringLiteral("views"), views}});
    }
    QJsonArray videos;
    for (const SimVideo &v : m_videos) {
        // Indexed by the numeric value of the stage, so the order must follow SimVideo::Stage and
        // a new stage needs a name here.
        static const char *stages[] = {"slot", "uploaded", "confirmed"};
        QJsonArray subs;
        for (const SimSubtitle &s : v.subtitles)
            subs.append(QJsonObject{{QStringLiteral("language"), s.language},
                                    {QStringLiteral("name"), s.fileName},
                                    {QStringLiteral("size"), s.size},
                                    {QStringLiteral("sha256"), s.sha256},
                                    {QStringLiteral("stored_path"), s.storedPath}});
        videos.append(QJsonObject{{QStringLiteral("id"), v.id},
                                  {QStringLiteral("user"), v.owner},
                                  {QStringLiteral("stage"), QLatin1String(stages[int(v.stage)])},
                                  {QStringLiteral("name"), v.name},
                                  {QStringLiteral("language"), v.language},
                                  {QStringLiteral("description"), v.description},
                                  {QStringLiteral("private"), v.isPrivate},
                                  {QStringLiteral("erotic"), v.erotic},
                                  {QStringLiteral("folder"), v.folder},
                                  {QStringLiteral("announced_size"), v.announcedSize},
                                  {QStringLiteral("type"), v.type},
                                  {QStringLiteral("size"), v.size},
                                  {QStringLiteral("sha256"), v.sha256},
                                  {QStringLiteral("file_name"), v.fileName},
                                  {QStringLiteral("stored_path"), v.storedPath},
                                  {QStringLiteral("deleted"), v.deleted},
                                  {QStringLiteral("downloads"), v.downloads},
                                  {QStringLiteral("subtitles"), subs}});
    }
    return {{QStringLiteral("accounts"), accounts},
            {QStringLiteral("videos"), videos},
            {QStringLiteral("reports"), m_reports},
            {QStringLiteral("version_answer"), m_versionAnswer}};
}

SimAnswer SimService::handle(SimRequest &r)
{
    std::lock_guard lock(m_mutex);
    QString path = QString::fromStdString(r.path);
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QStringList seg = path.mid(1).split(QLatin1Char('/'));

    if (r.method == "GET" || r.method == "HEAD") {
        if (path.startsWith(QLatin1String("/api/")))
            return ErrorAnswer(405, 405, QStringLiteral("the API takes POST requests"));
        return getFile(r);
    }
    if (r.method != "POST")
        return ErrorAnswer(405, 405, QStringLiteral("method not allowed"));

    if (path == QLatin1String("/api/users/login"))
        return login(r);
    if (path == QLatin1String("/api/videos/search"))
        return search(r);
    if (path == QLatin1String("/api/manager/version"))
        return version(r);
    if (path == QLatin1String("/upload"))
        return upload(r);
    if (path == QLatin1String("/report"))
        return report(r);
    if (seg.size() < 2 || seg[0] != QLatin1String("api") || seg[1] != QLatin1String("me"))
        return notFound(QStringLiteral("path"));

    SimAccount *account = accountOf(r.token());
    if (!account)
        return ErrorAnswer(m_refusalHttpStatus, 401, QStringLiteral("invalid access token"));
    SimAccount &a = *account;
    const auto n = seg.size();
    if (n == 2)
        return me(a);
    if (seg[2] == QLatin1String("videos") && n == 4 && seg[3] == QLatin1String("new"))
        return newVideo(r, a);
    if (seg[2] == QLatin1String("videos") && n == 4 && seg[3] == QLatin1String("deleted"))
        return deletedVideos(a, r.baseUrl);
    if (seg[2] == QLatin1String("videos") && n == 5) {
        qint64 id = 0;
        SimVideo *v = parseId(seg[3], id) ? videoOf(a, id) : nullptr;
        if (!v || v->deleted || v->stage == SimVideo::Stage::Slot) {
            // a slot may be confirmed only after its upload; say so rather than "not found"
            if (v && v->stage == SimVideo::Stage::Slot && seg[4] == QLatin1String("confirm"))
                return ErrorAnswer(409, 409, QStringLiteral("nothing was uploaded for this video"));
            return notFound(QStringLiteral("video"));
        }
        if (seg[4] == QLatin1String("confirm"))
            return confirm(r, *v);
        if (seg[4] == QLatin1String("update"))
            return updateVideo(r, a, *v);
        if (seg[4] == QLatin1String("delete"))
            return deleteVideo(*v);
        return notFound(QStringLiteral("path"));
    }
    if (seg[2] == QLatin1String("folders")) {
        if (n == 3)
            return folders(a);
        if (n == 4 && seg[3] == QLatin1String("create"))
            return createFolder(r, a);
        qint64 id = 0;
        if (n == 5 && parseId(seg[3], id)) {
            if (seg[4] == QLatin1String("update"))
                return renameFolder(r, a, id);
            if (seg[4] == QLatin1String("videos"))
                return folderVideos(a, id, r.baseUrl);
        }
        if (n == 5 && (seg[4] == QLatin1String("update") || seg[4] == QLatin1String("videos")))
            return notFound(QStringLiteral("folder"));
    }
    if (n == 3 && seg[2] == QLatin1String("views"))
        return views(a);
    if (n == 4 && seg[2] == QLatin1String("subtitles") && seg[3] == QLatin1String("create"))
        return subtitles(r, a);
    return notFound(QStringLiteral("path"));
}

SimAnswer SimService::login(const SimRequest &r)
{
    const std::string *email = r.field("email");
    const std::string *password = r.field("password");
    if (!email || !password)
        return ErrorAnswer(400, 400, QStringLiteral("\"email\" and \"password\" are required"));
    SimAccount *a = accountByEmail(text(*email));
    if (!a || a->password != text(*password))
        return ErrorAnswer(m_refusalHttpStatus, 401, QStringLiteral("wrong e-mail or password"));
    const QString token = RandomHex(16);
    m_tokens.insert(token, a->email);
    return JsonAnswer(200, {{QStringLiteral("status"), 200}, {QStringLiteral("access_token"), token}});
}

SimAnswer SimService::me(const SimAccount &a)
{
    return JsonAnswer(200, {{QStringLiteral("status"), 200},
                            {QStringLiteral("user"), QJsonObject{{QStringLiteral("email"), a.email}}}});
}

// Opens a slot: the video exists from now on in its initial stage and holds an id, but the
// handlers for clients' lists skip it until a file arrives. The answer carries the five signed
// fields that the client has to send back unchanged with the upload.
SimAnswer SimService::newVideo(const SimRequest &r, const SimAccount &a)
{
    const std::string *size = r.field("size");
    qint64 announced = 0;
    // The size is required and may be 0; text such as "12.5" or "-1" is refused.
    if (!size || !parseId(QString::fromStdString(*size), announced))
        return ErrorAnswer(400, 400, QStringLiteral("\"size\" must be a whole number of bytes"));
    SimVideo v;
    v.id = m_nextVideoId++;
    v.owner = a.email;
    v.name = text(r.fieldOr("name"));
    v.announcedSize = announced;
    v.type = text(r.fieldOr("type"));
    v.created = now();
    v.nonce = RandomHex(12);
    v.project = QStringLiteral("vidobrana");
    v.response = QStringLiteral("json");
    // The compact JSON text itself is stored, signed and sent out as a string. upload() compares
    // it character by character, so a client that parses and writes it again with other spacing or
    // member order is refused.
    v.params = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("video_id"), QString::number(v.id)},
                                                           {QStringLiteral("size"), announced}})
                                     .toJson(QJsonDocument::Compact));
    // Has to come after nonce and params are set, as it is computed from both.
    v.signature = signatureOf(v.nonce, v.params);
    m_videos.insert(v.id, v);
    SimAnswer answer = JsonAnswer(200, {{QStringLiteral("status"), 200},
                                        {QStringLiteral("nonce"), v.nonce},
                                        {QStringLiteral("project"), v.project},
                                        {QStringLiteral("response"), v.response},
                                        {QStringLiteral("signature"), v.signature},
                                        {QStringLiteral("params"), v.params}});
    answer.newVideoId = v.id;
    return answer;
}

// Fills a slot with the received file. The slot is found through the video id inside params, then
// the signed fields are compared, and only then is the stage looked at, so a request with wrong
// fields gets 403 whether or not the slot was used.
SimAnswer SimService::upload(SimRequest &r)
{
    for (const char *name : {"nonce", "project", "response", "signature", "params"})
        if (!r.field(name))
            return ErrorAnswer(400, 400, QStringLiteral("the signed field \"%1\" is missing").arg(QLatin1String(name)));
    FilePart *file = nullptr;
    for (FilePart &f : r.files)
        if (f.field == "files") {
            if (file)
                return ErrorAnswer(400, 400, QStringLiteral("one file part \"files\" per upload"));
            file = &f;
        }
    if (!file)
        return ErrorAnswer(400, 400, QStringLiteral("the file part \"files\" is missing"));
    const QString params = text(r.fieldOr("params"));
    const QJsonObject p = QJsonDocument::fromJson(params.toUtf8()).object();
    qint64 id = 0;
    // The id is read as a JSON string, the form newVideo() writes. A JSON number would turn into
    // empty text here and lead to the 404 below.
    auto it = parseId(p.value(QStringLiteral("video_id")).toString(), id) ? m_videos.find(id) : m_videos.end();
    if (it == m_videos.end())
        return ErrorAnswer(404, 404, QStringLiteral("no upload slot for these params"));
    SimVideo &v = *it;
    // Nonce, project, response and params are compared with the values stored in the slot, and the
    // signature is computed again from the secret. A set of fields from another slot fails even
    // though it was signed here.
    if (text(r.fieldOr("nonce")) != v.nonce || params != v.params || text(r.fieldOr("project")) != v.project ||
        text(r.fieldOr("response")) != v.response || text(r.fieldOr("signature")) != signatureOf(v.nonce, params))
        return ErrorAnswer(403, 403, QStringLiteral("the signed fields do not match"));
    // A slot takes one file. A second upload with the same fields arrives after the stage has
    // moved on and gets 409, leaving the first file in place.
    if (v.stage != SimVideo::Stage::Slot || v.deleted)
        return ErrorAnswer(409, 409, QStringLiteral("this slot has been used"));
    v.stage = SimVideo::Stage::Uploaded;
    v.size = qint64(file->size);
    v.sha256 = QString::fromStdString(file->sha256);
    v.fileName = text(file->fileName);
    // Stored under the video's id, not the client's file name, so equal names cannot collide. The
    // path is empty when the file was not kept; size and digest are recorded either way.
    v.storedPath = keepFile(*file, QString::number(v.id));
    // Links the next step to this upload: confirm() looks for this value in the answer that the
    // client passes on.
    v.uploadToken = RandomHex(16);
    return JsonAnswer(200, {{QStringLiteral("status"), 200},
                            {QStringLiteral("token"), v.uploadToken},
                            {QStringLiteral("video_id"), QString::number(v.id)},
                            {QStringLiteral("files"), QJsonArray{QJsonObject{{QStringLiteral("name"), v.fileName},
                                                                             {QStringLiteral("size"), v.size},
                                                                             {QStringLiteral("sha256"), v.sha256}}}}});
}

// The client sends the whole JSON answer of upload() in the "vbcdn" field, and its token must
// equal the one stored in this video. Confirming again with the same token succeeds and changes
// nothing. Text that is not JSON becomes an empty object and has no token to offer.
SimAnswer SimService::confirm(const SimRequest &r, SimVideo &v)
{
    const QJsonObject vbcdn = QJsonDocument::fromJson(QByteArray::fromStdString(r.fieldOr("vbcdn"))).object();
    if (vbcdn.value(QStringLiteral("token")).toString() != v.uploadToken)
        return ErrorAnswer(400, 400, QStringLiteral("\"vbcdn\" is not the upload service's answer for this video"));
    v.stage = SimVideo::Stage::Confirmed;
    return JsonAnswer(200, {{QStringLiteral("status"), 200},
                            {QStringLiteral("count"), 1},
                            {QStringLiteral("videos"), QJsonArray{videoJson(v, r.baseUrl)}}});
}

SimAnswer SimService::updateVideo(const SimRequest &r, SimAccount &a, SimVideo &v)
{
    QString error;
    // All changes go to a copy that replaces the video only after every field has passed. A
    // request with a good name and an unknown language therefore changes neither. Fields that are
    // absent keep their value.
    SimVideo changed = v;
    if (const std::string *name = r.field("name"))
        changed.name = text(*name);
    if (const std::string *lang = r.field("language")) {
        if (!videoLanguages().contains(text(*lang)))
            return ErrorAnswer(400, 400, QStringLiteral("unknown \"language\""));
        changed.language = text(*lang);
    }
    if (const std::string *desc = r.field("description"))
        changed.description = text(*desc);
    if (!readFlag(r, "private", changed.isPrivate, error) || !readFlag(r, "erotic", changed.erotic, error))
        return ErrorAnswer(400, 400, error);
    if (const std::string *folder = r.field("folder")) {
        qint64 id = 0;
        if (!parseId(QString::fromStdString(*folder), id))
            return ErrorAnswer(400, 400, QStringLiteral("\"folder\" must be a folder id"));
        // Folder 0 moves the video back to the default folder and needs no lookup; other ids must
        // belong to this account.
        if (id != 0 && !folderExists(a, id))
            return notFound(QStringLiteral("folder"));
        changed.folder = id;
    }
    v = changed;
    return JsonAnswer(200, {{QStringLiteral("status"), 200},
                            {QStringLiteral("count"), 1},
                            {QStringLiteral("videos"), QJsonArray{videoJson(v, r.baseUrl)}}});
}

// Only sets a mark. The entry, its id and any stored file remain, so deletedVideos() can still
// list the video, while handle(), search() and getFile() treat it as missing.
SimAnswer SimService::deleteVideo(SimVideo &v)
{
    v.deleted = true;
    return JsonAnswer(200, {{QStringLiteral("status"), 200}});
}

SimAnswer SimService::folders(const SimAccount &a)
{
    // Holds the account's own folders only; the default folder 0 has no entry and is not added to
    // the list.
    QJsonArray list;
    for (const SimFolder &f : a.folders)
        list.append(QJsonObject{{QStringLiteral("id"), f.id}, {QStringLiteral("name"), f.name}});
    return JsonAnswer(
        200,
        {{QStringLiteral("status"), 200}, {QStringLiteral("count"), list.size()}, {QStringLiteral("folders"), list}});
}

// Ids come from one counter shared by all accounts. Names are trimmed first, so one made of spaces
// counts as empty, and two folders may have the same name.
SimAnswer SimService::createFolder(const SimRequest &r, SimAccount &a)
{
    const QString name = text(r.fieldOr("name")).trimmed();
    if (name.isEmpty())
        return ErrorAnswer(400, 400, QStringLiteral("a folder needs a \"name\""));
    SimFolder f{m_nextFolderId++, name};
    a.folders.append(f);
    return JsonAnswer(200, {{QStringLiteral("status"), 200},
                            {QStringLiteral("count"), 1},
                            {QStringLiteral("folders"),
                             QJsonArray{QJsonObject{{QStringLiteral("id"), f.id}, {QStringLiteral("name"), f.name}}}}});
}

SimAnswer SimService::renameFolder(const SimRequest &r, SimAccount &a, qint64 id)
{
    // Folder 0 gets its own error, since a search through a.folders would report it as not found
    // although it is a valid folder elsewhere.
    if (id == 0)
        return ErrorAnswer(400, 400, QStringLiteral("the default folder cannot be renamed"));
    const QString name = text(r.fieldOr("name")).trimmed();
    if (name.isEmpty())
        return ErrorAnswer(400, 400, QStringLiteral("a folder needs a \"name\""));
    for (SimFolder &f : a.folders)
        if (f.id == id) {
            f.name = name;
            return JsonAnswer(
                200, {{QStringLiteral("status"), 200},
                      {QStringLiteral("count"), 1},
                      {QStringLiteral("folders"),
                       QJsonArray{QJsonObject{{QStringLiteral("id"), f.id}, {QStringLiteral("name"), f.name}}}}});
        }
    return notFound(QStringLiteral("folder"));
}

// Folder 0 can be listed too and holds the videos that were never put into another folder. An
// unknown id is an error, while a known folder without videos gives an empty list with count 0.
SimAnswer SimService::folderVideos(const SimAccount &a, qint64 id, const std::string &base)
{
    if (id != 0 && !folderExists(a, id))
        return notFound(QStringLiteral("folder"));
    QJsonArray list;
    for (const SimVideo &v : m_videos)
        if (v.owner == a.email && v.folder == id && !v.deleted && v.stage != SimVideo::Stage::Slot)
            list.append(videoJson(v, base));
    return JsonAnswer(
        200,
        {{QStringLiteral("status"), 200}, {QStringLiteral("count"), list.size()}, {QStringLiteral("videos"), list}});
}

SimAnswer SimService::deletedVideos(const SimAccount &a, const std::string &base)
{
    QJsonArray list;
    for (const SimVideo &v : m_videos)
        if (v.owner == a.email && v.deleted)
            list.append(videoJson(v, base));
    return JsonAnswer(
        200,
        {{QStringLiteral("status"), 200}, {QStringLiteral("count"), list.size()}, {QStringLiteral("videos"), list}});
}

SimAnswer SimService::views(const SimAccount &a)
{
    QJsonArray list;
    for (const QJsonObject &v : a.views)
        list.append(v);
    // The list sits one level deeper than in the other answers, as "views" inside "views", while
    // "count" stays at the top.
    return JsonAnswer(200, {{QStringLiteral("status"), 200},
                            {QStringLiteral("count"), list.size()},
                            {QStringLiteral("views"), QJsonObject{{QStringLiteral("views"), list}}}});
}

SimAnswer SimService::subtitles(SimRequest &r, const SimAccount &a)
{
    qint64 id = 0;
    SimVideo *v = parseId(QString::fromStdString(r.fieldOr("video")), id) ? videoOf(a, id) : nullptr;
    if (!v || v->deleted)
        return notFound(QStringLiteral("video"));
    const QString language = text(r.fieldOr("language"));
    // Checked before the language goes into a file name below, so that name can hold only one of
    // the listed codes.
    if (!subtitleLanguages().contains(language))
        return ErrorAnswer(400, 400, QStringLiteral("\"language\" must be cz, sk or us"));
    FilePart *file = nullptr;
    for (FilePart &f : r.files)
        if (f.field == "files")
            file = &f;
    if (!file)
        return ErrorAnswer(400, 400, QStringLiteral("the file part \"files\" is missing"));
    SimSubtitle s{language, text(file->fileName), qint64(file->size), QString::fromStdString(file->sha256), {}};
    // Video 7 with language "cz" is stored as "7.cz.srt". A later upload for the same pair gets
    // the same name, so there is one file for each language of a video.
    s.storedPath = keepFile(*file, QStringLiteral("%1.%2.srt").arg(v->id).arg(language));
    // Drops the earlier entry for this language before adding the new one, which keeps at most one
    // subtitle per language after an upload.
    v->subtitles.removeIf([&](const SimSubtitle &old) { return old.language == language; });
    v->subtitles.append(s);
    return JsonAnswer(200, {{QStringLiteral("status"), 200}, {QStringLiteral("count"), 1}});
}

// Looks a video up by its page address, whoever owns it and without a token. An address that does
// not fit, or a video that is deleted or not yet uploaded, is no error and gives an empty array.
SimAnswer SimService::search(const SimRequest &r)
{
    const std::string *url = r.field("url");
    if (!url)
        return ErrorAnswer(400, 400, QStringLiteral("\"url\" is required"));
    // The digits must be followed by a slash, a question mark, a hash or the end:
    // "/video/12/my-film" and "/video/12?x=1" give 12, while "/video/12abc" does not match.
    static const QRegularExpression page(QStringLiteral("/video/(\\d+)(?:[/?#]|$)"));
    const auto match = page.match(text(*url));
    QJsonArray found;
    qint64 id = 0;
    if (match.hasMatch() && parseId(match.captured(1), id)) {
        auto it = m_videos.constFind(id);
        if (it != m_videos.cend() && !it->deleted && it->stage != SimVideo::Stage::Slot)
            found.append(QJsonObject{{QStringLiteral("id"), it->id},
                                     {QStringLiteral("name"), it->name},
                                     {QStringLiteral("size"), it->size},
                                     {QStringLiteral("link"), QString(QString::fromStdString(r.baseUrl) +
                                                                      QStringLiteral("/dl/%1").arg(it->id))}});
    }
    // Built by hand because the body is a bare JSON array, and JsonAnswer() takes an object and
    // callers elsewhere put a "status" into it.
    SimAnswer a;
    a.body = QJsonDocument(found).toJson(QJsonDocument::Compact).toStdString();
    return a;
}

SimAnswer SimService::version(const SimRequest &r)
{
    const std::string *data = r.field("data");
    if (!data)
        return ErrorAnswer(400, 400, QStringLiteral("the form field \"data\" is missing"));
    const QJsonObject asked = QJsonDocument::fromJson(QByteArray::fromStdString(*data)).object();
    if (asked.value(QStringLiteral("a")) != QLatin1String("g") || !asked.value(QStringLiteral("t")).isString() ||
        !asked.value(QStringLiteral("ver")).isDouble())
        return ErrorAnswer(400, 400, QStringLiteral("\"data\" must hold \"a\":\"g\", \"t\" and a numeric \"ver\""));
    // By default every version asking is the current one.
    const int ver = asked.value(QStringLiteral("ver")).toInt();
    QJsonObject answer{{QStringLiteral("ip"), QString::fromStdString(r.remoteAddr)},
                       {QStringLiteral("msg"), QString()},
                       {QStringLiteral("msg2"), QString()},
                       {QStringLiteral("lnk"), QString()},
                       {QStringLiteral("history"), QString()},
                       {QStringLiteral("version"), ver},
                       {QStringLiteral("vupd"), ver},
                       {QStringLiteral("up"), 0}};
    // Lays the configured members over the defaults: null removes a member, a string has {BASE}
    // filled in, and other values go in as they are. With {"version": 120, "msg": null} the client
    // sees version 120 and no "msg", and the rest keeps its default.
    for (auto it = m_versionAnswer.constBegin(); it != m_versionAnswer.constEnd(); ++it) {
        if (it.value().isNull())
            answer.remove(it.key());
        else if (it.value().isString())
            answer.insert(it.key(), withBase(it.value().toString(), r.baseUrl));
        else
            answer.insert(it.key(), it.value());
    }
    // The digest that lets the program check a downloaded update, when the link is one of our files.
    const QString lnk = answer.value(QStringLiteral("lnk")).toString();
    const QString filesPrefix = QString::fromStdString(r.baseUrl) + QStringLiteral("/files/");
    // A "sha256" set to null stays out.
    if (!m_versionAnswer.contains(QStringLiteral("sha256")) && lnk.startsWith(filesPrefix) && !m_filesDir.empty()) {
        const QString name = lnk.mid(filesPrefix.size());
        // The digest is computed for each such answer, so a file replaced in m_filesDir is
        // described by its new content. A link that leads into a subdirectory fails this test and
        // gets no digest.
        if (isPlainFileName(name))
            answer.insert(QStringLiteral("sha256"),
                          QString::fromStdString(Sha256OfFile(m_filesDir + "/" + name.toStdString())));
    }
    return JsonAnswer(200, answer);
}

SimAnswer SimService::report(const SimRequest &r)
{
    SimAnswer a;
    a.contentType = "text/plain; charset=utf-8";
    const std::string *dta = r.field("dta");
    if (!dta || dta->empty()) {
        a.status = 400;
        a.body = "Error: the form field dta is missing";
        return a;
    }
    // The field is the report object scrambled with the program's own helper.
    const QString scrambled = QString::fromLatin1(dta->data(), qsizetype(dta->size()));
    const QByteArray json = UnscrambleText(scrambled).toUtf8();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    static const QStringList members{"n38a4msua_src",  "n38a4msua_mail", "n38a4msua_info",
                                     "n38a4msua_text", "n38a4msua_dat1", "n38a4msua_dat2"};
    const QJsonObject report = document.object();
    QStringList missing;
    for (const QString &member : members)
        if (!report.value(member).isString())
            missing << member;
    // This refusal keeps the default status and reports the problem in the body, unlike the
    // missing field above, which is a 400. The text also goes into the answer's journal.
    if (!document.isObject() || !missing.isEmpty()) {
        a.body = "Error: the report is not an object with the members " + members.join(u' ').toStdString();
        a.journal.insert(QStringLiteral("report_error"), QString::fromStdString(a.body));
        return a;
    }
    // Only complete reports get this far. They are kept with their time of arrival in m_reports,
    // where state() shows them.
    m_reports.append(QJsonObject{{QStringLiteral("time"), now()}, {QStringLiteral("report"), report}});
    a.journal.insert(QStringLiteral("report"), report);
    a.body = "OK";
    return a;
}

// Serves three kinds of path: /files/ for the files directory, /dl/ for a video's content and
// /video/ for its page. HEAD requests come through here as well.
SimAnswer SimService::getFile(const SimRequest &r)
{
    const QString path = QString::fromStdString(r.path);
    if (path.startsWith(QLatin1String("/files/"))) {
        // The prefix "/files/" has 7 characters. Decoding must come before the name check, so that
        // "a%2Fb" is seen as "a/b" and refused for its slash.
        const QString name = QByteArray::fromPercentEncoding(path.mid(7).toUtf8());
        const QString full = QString::fromStdString(m_filesDir) + QLatin1Char('/') + name;
        if (m_filesDir.empty() || !isPlainFileName(name) || !QFileInfo(full).isFile())
            return notFound(QStringLiteral("file"));
        return fileAnswer(full, contentTypeOf(name));
    }
    static const QRegularExpression dl(QStringLiteral("^/dl/(\\d+)$"));
    // The slug after the id is not compared, so a link made before a video was renamed still opens
    // its page.
    static const QRegularExpression page(QStringLiteral("^/video/(\\d+)(?:/.*)?$"));
    qint64 id = 0;
    if (auto m = dl.match(path); m.hasMatch() && parseId(m.captured(1), id)) {
        // Uses find() and not constFind() because the download counter of the entry is raised
        // below.
        auto it = m_videos.find(id);
        if (it == m_videos.end() || it->deleted || it->stage == SimVideo::Stage::Slot)
            return notFound(QStringLiteral("video"));
        QString file = it->storedPath;
        // The uploaded file comes first. Its seeded stand-by in m_filesDir is used when there was
        // no upload or the stored file has gone, and the test that follows covers both choices.
        if ((file.isEmpty() || !QFileInfo(file).isFile()) && !it->filesName.isEmpty() && !m_filesDir.empty())
            file = QString::fromStdString(m_filesDir) + QLatin1Char('/') + it->filesName;
        if (file.isEmpty() || !QFileInfo(file).isFile())
            return notFound(QStringLiteral("the video's file"));
        // Counted only once a file to send has been found, so failed requests leave the number
        // alone.
        ++it->downloads;
        return fileAnswer(file, "video/mp4");
    }
    if (auto m = page.match(path); m.hasMatch() && parseId(m.captured(1), id)) {
        auto it = m_videos.constFind(id);
        if (it == m_videos.cend() || it->deleted)
            return notFound(QStringLiteral("video"));
        SimAnswer a;
        a.contentType = "text/html; charset=utf-8";
        // The name comes from the client and may hold characters such as < or &, so it is escaped
        // in both places.
        const QString page = QStringLiteral("<!DOCTYPE html><html><head><title>") + it->name.toHtmlEscaped() +
                             QStringLiteral("</title></head><body><h1>") + it->name.toHtmlEscaped() +
                             QStringLiteral("</h1></body></html>");
        a.body = page.toStdString();
        return a;
    }
    return notFound(QStringLiteral("path"));
}

// Goes from token to e-mail to account and gives null when either step fails. An empty token is
// always refused.
SimAccount *SimService::accountOf(const std::string &token)
{
    const auto it = m_tokens.constFind(QString::fromStdString(token));
    return it == m_tokens.cend() || token.empty() ? nullptr : accountByEmail(it.value());
}

// Compares without regard to case, so "A@x" and "a@x" are one account. The pointer refers into
// m_accounts and should not be kept beyond the lock, as adding an account can move the entries.
SimAccount *SimService::accountByEmail(const QString &email)
{
    for (SimAccount &a : m_accounts)
        if (a.email.compare(email, Qt::CaseInsensitive) == 0)
            return &a;
    return nullptr;
}

// Gives null for a video of another account just as for an unknown id. Deleted videos and empty
// slots are returned, so callers have to test for them. The exact comparison of owner works
// because owner is always copied from the account's own e-mail.
SimVideo *SimService::videoOf(const SimAccount &a, qint64 id)
{
    auto it = m_videos.find(id);
    return it != m_videos.end() && it->owner == a.email ? &*it : nullptr;
}

// Knows nothing of the default folder, so callers let id 0 pass before they ask.
bool SimService::folderExists(const SimAccount &a, qint64 id) const
{
    for (const SimFolder &f : a.folders)
        if (f.id == id)
            return true;
    return false;
}

// The form in which clients see a video. The base URL is that of the current request, so the link
// fits the address the client used.
QJsonObject SimService::videoJson(const SimVideo &v, const std::string &base) const
{
    QJsonArray subs;
    for (const SimSubtitle &s : v.subtitles)
        subs.append(QJsonObject{{QStringLiteral("language"), s.language}, {QStringLiteral("name"), s.fileName}});
    // Stays empty until the video is confirmed, which lets a client tell an uploaded video from a
    // published one; "link" is filled in at every stage.
    const QString detail = v.stage == SimVideo::Stage::Confirmed ? detailOf(v) : QString();
    return {{QStringLiteral("id"), v.id},
            {QStringLiteral("name"), v.name},
            {QStringLiteral("size"), v.size},
            {QStringLiteral("downloads"), v.downloads},
            {QStringLiteral("normal_views"), v.normalViews},
            {QStringLiteral("premium_views"), v.premiumViews},
            {QStringLiteral("dtm_created"), v.created},
            {QStringLiteral("language"), v.language},
            {QStringLiteral("private"), v.isPrivate},
            {QStringLiteral("erotic"), v.erotic},
            {QStringLiteral("description"), v.description},
            {QStringLiteral("folder"), v.folder},
            {QStringLiteral("detail"), detail},
            {QStringLiteral("link"), QString(QString::fromStdString(base) + detailOf(v))},
            {QStringLiteral("subtitles"), subs}};
}

// The same nonce and params give the same result for the life of the instance, so upload() can
// compute it again. Project and response are not covered by it, which is why upload() compares
// them separately.
QString SimService::signatureOf(const QString &nonce, const QString &params) const
{
    return QString::fromStdString(Sha256Hex(QString(m_secret + nonce + params).toStdString()));
}

// Moves a received file part into the store under its final name; empty when nothing is stored.
QString SimService::keepFile(FilePart &part, const QString &name)
{
    // With no temporary file or no store directory there is nothing to move, and the caller
    // records an empty path.
    if (part.tempPath.empty() || m_storeDir.empty())
        return {};
    const std::string target = m_storeDir + "/" + name.toStdString();
    // A rename works only within one file system, so the temporary files have to be on the same
    // one as the store. If it fails, tempPath stays set and the part still refers to its file.
    if (std::rename(part.tempPath.c_str(), target.c_str()) != 0)
        return {};
    // The file no longer exists under the temporary name, so the part must stop pointing to it.
    part.tempPath.clear();
    return QString::fromStdString(target);
}
