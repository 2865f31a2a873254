#include "service/library.h"

#include "core/companionfile.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds one seeded video whose size follows from its id, so id 11 gives 11000.
QJsonObject Video(int id, const QString &name, int folder, const QJsonObject &extra = {})
{
    QJsonObject v{{"id", id}, {"name", name}, {"folder", folder}, {"size", 1000 * id}};
    // Inserting an existing key replaces its value, so extra can override the defaults as well as
    // add keys.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        v.insert(it.key(), it.value());
    return v;
}

// Turns folders into "id:name" strings such as "3:Auta", so that a single comparison checks ids,
// names and order and a failure prints them readably.
QStringList FolderNames(const QList<TFoldersRec> &folders)
{
    QStringList names;
    for (const TFoldersRec &f : folders)
        names << QStringLiteral("%1:%2").arg(f.Id).arg(f.Name);
    return names;
}

// Flattens a journal entry's fields to "name=value" in the order they were sent. An entry without
// fields gives an empty list. Callers drop the first field with mid(1) and compare the rest.
QStringList FieldsOf(const QJsonObject &entry)
{
    QStringList fields;
    for (const QJsonValue &f : entry.value("fields").toArray())
        fields << f.toObject().value("name").toString() + u'=' + f.toObject().value("value").toString();
    return fields;
}

} // namespace

class TestLibrary : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void reloadGuard();
    void reloadWithoutAccountHoldsNothingBack();
    void folderSelectionAfterReload();
    void noDataLeavesEmptyEnabledList_data();
    void noDataLeavesEmptyEnabledList();
    void folderCreateAndRename();
    void filesAndProcessingText();
    void folderChosenWhileLoadingIsLoaded();
    void staleVideosAreNotShown_data();
    void staleVideosAreNotShown();
    void updateInfo();
    void refusedDeleteKeepsItsRow();
    void lateAnswersOfASignedOutAccountAreDropped();
    void deletedListAndReupload();
    void stats();
    void englishSubtitlesAndLinks();
    void compareRules_data();
    void compareRules();

private:
    // The client, signed in as the seeded account unless signedIn is false.
    void MakeClient(bool signedIn = true);
    // Logs in at the simulator for a real token, so the server must be running and m_accounts must
    // exist. Called in the middle of a test, it changes the account the client sees without making
    // a new client.
    void SignIn()
    {
        auto account = std::make_shared<TAcc>();
        account->UserName = "a@b.test";
        account->SetToken(m_sim->login(QStringLiteral("a@b.test"), QStringLiteral("pw")).toUtf8());
        m_accounts->AddOrReplace(account);
    }
    int Calls(const QString &path) { return int(Journal(path).size()); }
    // The journal entries whose path matches; "*" stands for one path segment.
    QList<QJsonObject> Journal(const QString &path)
    {
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(
            QRegularExpression::escape(path).replace(QStringLiteral("\\*"), QStringLiteral("[^/]*"))));
        QList<QJsonObject> entries = m_sim->journal();
        entries.removeIf([&](const QJsonObject &e) { return !pattern.match(e.value("path").toString()).hasMatch(); });
        return entries;
    }

    // The client is declared after the server, accounts and companion data it works with. Members
    // are destroyed in reverse order, so it goes first.
    std::unique_ptr<SimServer> m_sim;
    std::unique_ptr<TAccountList> m_accounts;
    std::unique_ptr<CompanionFile> m_companion;
    std::unique_ptr<LibraryClient> m_client;
    // The client's clock in milliseconds. It is never set back; a new client starts with no
    // earlier reload, so the value it begins at doesn't matter.
    quint32 m_now = 100000;
    int m_answered = 0; // answers whose handler has run
    // The default folder id handed to the client, read again whenever the client asks for it.
    qint32 m_tdir = 0;
};

// The order matters: the server has to run before it can be seeded or give its address, and
// signing in needs it too.
void TestLibrary::init()
{
    m_sim = std::make_unique<SimServer>();
    QVERIFY2(m_sim->start({QStringLiteral("--user"), QStringLiteral("a@b.test:pw")}), qPrintable(m_sim->errorOutput()));
    // Folder 7 comes before 3 on purpose, so that sorted order differs from the answer's order.
    // Video 13 is unconfirmed, and 21 to 23 are deleted ones, kept out of the normal folders.
    const QJsonObject seed{
        {"folders", QJsonArray{QJsonObject{{"id", 7}, {"name", "zahrada"}}, QJsonObject{{"id", 3}, {"name", "Auta"}}}},
        {"videos", QJsonArray{Video(11, "Dr. Who.mkv", 7, {{"subtitles", QJsonArray{"cz", "us"}}}),
                              Video(12, "beta", 7, {{"language", "sk"}}), Video(13, "nové", 7, {{"confirmed", false}}),
                              Video(21, "smazaný", 0, {{"deleted", true}}), Video(22, "skrytý", 0, {{"deleted", true}}),
                              Video(23, "bez cesty", 0, {{"deleted", true}})}},
        {"views", QJsonArray{QJsonObject{{"date", "2024-05-02"}, {"views", 5}},
                             QJsonObject{{"date", "2024-05-01"}, {"views", 9}}}}};
    QVERIFY(m_sim->seed(seed));
    qputenv("VIDOBRANA_API_URL", m_sim->baseUrl().toUtf8());
    m_companion = std::make_unique<CompanionFile>();
    MakeClient();
    // Cleared after signing in, so that call counts start from zero with the test's own requests.
    QVERIFY(m_sim->clearJournal());
}

// The client goes before the server it talks to, and the address is taken out of the environment
// so it doesn't outlast the server.
void TestLibrary::cleanup()
{
    m_client.reset();
    m_sim.reset();
    qunsetenv("VIDOBRANA_API_URL");
}

// Makes a new account list and a client bound to it. Tests also call it to start over signed out
// or with reloaded companion data; the server and its contents stay as they are.
void TestLibrary::MakeClient(bool signedIn)
{
    m_answered = 0;
    m_accounts = std::make_unique<TAccountList>();
    if (signedIn)
        SignIn();
    TAccountList *accounts = m_accounts.get();
    m_client = std::make_unique<LibraryClient>(
        *m_companion,
        [this, accounts](const QByteArray &path, const QList<QByteArray> &fields, const QList<ApiFilePart> &files,
                         ApiAnswerHandler handler, ApiAnswerReader reader) {
            // The count goes up after the client's handler returns, so a test that sees the new
            // number can rely on the client having dealt with that answer.
            auto counted = [this, handler = std::move(handler)](THttpThread *worker, const QByteArray &answer) {
                handler(worker, answer);
                ++m_answered;
            };
            // m_client is read when a request starts, not when the lambda is made, since at that
            // moment the new client isn't assigned yet. The result tells the client whether a
            // request was started.
            return StartApiRequest(*accounts, path, fields, files, {}, m_client.get(), std::move(counted),
                                   std::move(reader)) != nullptr;
        });
    m_client->SetClock([this] { return m_now; });
    m_client->SetDefaultFolderAccess([this] { return m_tdir; });
    // An empty list means signed out and gives a null account; otherwise the first account is
    // used.
    m_client->SetAccountAccess([accounts] { return accounts->Count() > 0 ? accounts->Items(0) : nullptr; });
}

// Checks both reasons for refusing a reload: too little time since the last one, and a call still
// running.
void TestLibrary::reloadGuard()
{
    QVERIFY(m_client->ReloadFolders());
    QVERIFY(!m_client->FoldersEnabled());
    QTRY_VERIFY(m_client->FoldersEnabled());
    m_now += 4000;
    QVERIFY(!m_client->ReloadFolders());
    QCOMPARE(Calls("/api/me/folders"), 1);
    // 4000 + 1001 makes 5001 ms since the first reload, just past the guard's five seconds.
    m_now += 1001;
    QVERIFY(m_client->ReloadFolders());
    // A list whose call runs refuses another, whatever the time.
    m_now += 10000;
    QVERIFY(!m_client->ReloadFolders());
    QTRY_VERIFY(m_client->FoldersEnabled());
    // The two refused reloads sent nothing, so only the two accepted ones are in the journal.
    QCOMPARE(Calls("/api/me/folders"), 2);
}

// A reload tried before signing in asked nothing: the first one after signing in goes through.
void TestLibrary::reloadWithoutAccountHoldsNothingBack()
{
    MakeClient(false);
    QVERIFY(!m_client->ReloadFolders());
    QVERIFY(!m_client->ReloadDeleted());
    QVERIFY(!m_client->ReloadStats());
    SignIn();
    QVERIFY(m_client->ReloadFolders());
    QVERIFY(m_client->ReloadDeleted());
    QVERIFY(m_client->ReloadStats());
    // Waits until the three handlers have run, so no request is left open when the test ends.
    QTRY_COMPARE(m_answered, 3);
}

void TestLibrary::folderSelectionAfterReload()
{
    m_tdir = 3;
    QVERIFY(m_client->ReloadFolders());
    QTRY_VERIFY(m_client->FoldersEnabled());
    // The default folder 0 isn't in the seed, yet it heads the list. The others follow by name
    // regardless of case, so "Auta" comes before "zahrada".
    QCOMPARE(FolderNames(m_client->Folders()), (QStringList{"0:Výchozí", "3:Auta", "7:zahrada"}));
    // The upload selectors keep the answer's order and choose TDir.
    QCOMPARE(FolderNames(m_client->SelectorItems()), (QStringList{"0:Výchozí", "7:zahrada", "3:Auta"}));
    QCOMPARE(m_client->SelectorChoice(), std::optional<qint32>(3));
    // No folder has been chosen yet, so the default folder is the one to select.
    QCOMPARE(m_client->FolderToSelect(), 0);

    QVERIFY(m_client->SelectFolder(7));
    QTRY_COMPARE(m_client->ListedFolder(), 7);
    // 6000 ms is past the guard, so the next reload is let through.
    m_now += 6000;
    QVERIFY(m_client->ReloadFolders());
    QTRY_VERIFY(m_client->FoldersEnabled());
    QCOMPARE(m_client->FolderToSelect(), 7);

    // The noted folder vanished: the first row; a TDir that is gone selects nothing.
    m_tdir = 99;
    // Replaces the next folder answer with one that lacks folder 7, the noted selection. It
    // applies once, so later calls get the real list again.
    QVERIFY(m_sim->setFault({{"path", "/api/me/folders"},
                             {"body", R"({"status":200,"count":1,"folders":[{"id":3,"name":"Auta"}]})"},
                             {"times", 1}}));
    m_now += 6000;
    QVERIFY(m_client->ReloadFolders());
    QTRY_VERIFY(m_client->FoldersEnabled());
    QCOMPARE(m_client->FolderToSelect(), 0);
    QCOMPARE(m_client->SelectorChoice(), std::nullopt);
}

// In the "count 0" row the array still holds folder 5: the count decides, and that folder must not
// show up. The last row sets no fault and tests the signed-out client instead.
void TestLibrary::noDataLeavesEmptyEnabledList_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("count 0") << QJsonObject{{"body", R"({"status":200,"count":0,"folders":[{"id":5,"name":"x"}]})"}}
                             << true;
    QTest::newRow("malformed JSON") << QJsonObject{{"malformed_json", true}} << true;
    QTest::newRow("500") << QJsonObject{{"status", 500}} << true;
    QTest::newRow("no account") << QJsonObject{} << false;
}

// Whatever goes wrong, the four lists must end up empty and enabled, since a list left disabled
// would block the user. The calls report true when a request went out, even if its answer is
// useless.
void TestLibrary::noDataLeavesEmptyEnabledList()
{
    QFETCH(QJsonObject, fault);
    QFETCH(bool, signedIn);
    if (!signedIn)
        MakeClient(false);
    for (const char *path : {"/api/me/folders", "/api/me/folders/*/videos", "/api/me/videos/deleted", "/api/me/views"})
        if (!fault.isEmpty()) {
            // A fault belongs to one path, so each list gets its own copy.
            QJsonObject f = fault;
            f.insert("path", path);
            QVERIFY(m_sim->setFault(f));
        }
    QCOMPARE(m_client->ReloadFolders(), signedIn);
    QCOMPARE(m_client->SelectFolder(7), signedIn);
    QCOMPARE(m_client->ReloadDeleted(), signedIn);
    QCOMPARE(m_client->ReloadStats(), signedIn);
    QTRY_VERIFY(m_client->FoldersEnabled() && m_client->FilesEnabled() && m_client->DeletedEnabled() &&
                m_client->StatsEnabled());
    // After a failed answer the default folder is still offered. The signed-out case makes no
    // claim about the folder list.
    if (signedIn)
        QCOMPARE(FolderNames(m_client->Folders()), QStringList{"0:Výchozí"});
    QVERIFY(m_client->Files().isEmpty());
    QVERIFY(m_client->Deleted().isEmpty());
    QVERIFY(m_client->Stats().isEmpty());
}

void TestLibrary::folderCreateAndRename()
{
    ScopedScriptedPrompt prompt;
    QVERIFY(!m_client->RenameFolder(0));
    QVERIFY(prompt.prompt.asked.isEmpty());

    prompt.prompt.textAnswers = {QString()};
    QVERIFY(!m_client->AddFolder()); // empty
    QVERIFY(!m_client->AddFolder()); // cancelled
    QCOMPARE(Calls("/api/me/folders/create"), 0);
    QVERIFY(m_client->ReloadFolders());
    QTRY_VERIFY(m_client->FoldersEnabled());

    // Created within the guard's 5 s of the last reload: the reload waits for the guard, and comes.
    m_now += ReloadGuard::IntervalMs - 600;
    prompt.prompt.textAnswers = {QStringLiteral("Dovolená")};
    const int answered = m_answered;
    QVERIFY(m_client->AddFolder());
    QTRY_COMPARE(m_answered, answered + 1);
    QVERIFY(!FolderNames(m_client->Folders()).join(u',').contains(QStringLiteral("Dovolená")));
    QCOMPARE(prompt.prompt.asked.last(), QStringLiteral("input: Zvolte název složky"));
    QCOMPARE(FieldsOf(m_sim->journal("/api/me/folders/create").first()).mid(1), QStringList{"name=Dovolená"});
    QTest::qWait(200);
    QCOMPARE(Calls("/api/me/folders"), 1); // not before the guard allows
    m_now += 601;
    QTRY_VERIFY(FolderNames(m_client->Folders()).join(u',').contains(QStringLiteral("Dovolená")));
    QCOMPARE(Calls("/api/me/folders"), 2);

    // Past the guard the change reloads the list at once.
    m_now += ReloadGuard::IntervalMs + 1;
    prompt.prompt.textAnswers = {QStringLiteral("Auta a motorky")};
    QVERIFY(m_client->RenameFolder(3));
    QTRY_VERIFY(FolderNames(m_client->Folders()).contains(QStringLiteral("3:Auta a motorky")));
    QCOMPARE(Calls("/api/me/folders"), 3);

    // Renamed while a reload runs, whose answer may predate the change: one more reload follows it.
    m_now += ReloadGuard::IntervalMs + 1;
    QVERIFY(m_sim->setFault(QJsonObject{{"path", "/api/me/folders"}, {"delay_ms", 1500}, {"times", 1}}));
    QVERIFY(m_client->ReloadFolders());
    prompt.prompt.textAnswers = {QStringLiteral("Auta")};
    QVERIFY(m_client->RenameFolder(3));
    QTRY_COMPARE(m_sim->journal("/api/me/folders/3/update").size(), 2);
    QVERIFY(!m_client->FoldersEnabled());
    m_now += ReloadGuard::IntervalMs - 200; // the guard then holds the owed reload back a little
    QTRY_VERIFY(m_client->FoldersEnabled());
    QTest::qWait(300);
    QCOMPARE(Calls("/api/me/folders"), 4);
    m_now += 201;
    QTRY_COMPARE(Calls("/api/me/folders"), 5);
    QTRY_VERIFY(FolderNames(m_client->Folders()).contains(QStringLiteral("3:Auta")));
}

void TestLibrary::filesAndProcessingText()
{
    QVERIFY(m_client->SelectFolder(7));
    QTRY_VERIFY(m_client->FilesEnabled());
    const QList<TFilesRec> files = m_client->Files();
    QCOMPARE(files.size(), 3);
    const TFilesRec &who = files.at(0);
    QCOMPARE(who.Name, QStringLiteral("Dr. Who.mkv"));
    // The seed gave "cz" and "us", and "us" sets the English flag.
    QVERIFY(who.SubtitlesCZ && !who.SubtitlesSK && who.SubtitlesEN);
    QCOMPARE(who.Link, m_sim->baseUrl().toUtf8() + "/video/11/dr-who-mkv");
    QCOMPARE(FilesCellText(who, 0, false), QStringLiteral("Dr. Who.mkv"));
    // Video 13 was seeded as unconfirmed, which adds the processing note to its name.
    QCOMPARE(FilesCellText(files.at(2), 0, false), QStringLiteral("nové (Zpracovává se)"));
    QCOMPARE(FilesCellText(who, 3, false), QStringLiteral("0"));
    QCOMPARE(FilesCellText(who, 4, false), QStringLiteral("0 / 0"));
}

void TestLibrary::folderChosenWhileLoadingIsLoaded()
{
    // The delay keeps the request for folder 7 running while the second folder is chosen.
    QVERIFY(m_sim->setFault({{"path", "/api/me/folders/7/videos"}, {"delay_ms", 400}, {"times", 1}}));
    QVERIFY(m_client->SelectFolder(7));
    // False means no request was started now. The choice is still noted at once, and folder 3 is
    // loaded when the running call ends.
    QVERIFY(!m_client->SelectFolder(3));
    QCOMPARE(m_client->SelectedFolder(), 3);
    QTRY_COMPARE(m_client->ListedFolder(), 3);
    QTRY_VERIFY(m_client->FilesEnabled());
    QCOMPARE(Calls("/api/me/folders/3/videos"), 1);
    // Folder 3 has no seeded videos, so a row here could only come from folder 7.
    QVERIFY(m_client->Files().isEmpty());
}

void TestLibrary::staleVideosAreNotShown_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("another folder chosen") << QStringLiteral("folder");
    QTest::newRow("signed out") << QStringLiteral("sign out");
    QTest::newRow("signed in again") << QStringLiteral("sign in");
}

// Folder 7's videos are on their way (parsed in the request's thread) when the user moves on: they never
// reach the list.
void TestLibrary::staleVideosAreNotShown()
{
    QFETCH(QString, change);
    // Collects the listed folder at every change signal, so that even a brief showing of folder 7
    // would be caught.
    QList<qint32> shown;
    connect(m_client.get(), &LibraryClient::filesChanged, this, [&] { shown << m_client->ListedFolder(); });
    QVERIFY(m_sim->setFault({{"path", "/api/me/folders/7/videos"}, {"delay_ms", 400}, {"times", 1}}));
    QVERIFY(m_client->SelectFolder(7));
    if (change == QLatin1String("folder")) {
        QVERIFY(!m_client->SelectFolder(3));
    } else {
        // Clearing the accounts leaves the request running. Signing in again as the same user
        // makes a new account object, and the old answer must still be dropped.
        m_accounts->Clear();
        if (change == QLatin1String("sign in"))
            SignIn();
    }
    // Choosing another folder gives two answers, the dropped one for 7 and then the one for 3.
    // After signing out or in again there is just the dropped one.
    QTRY_COMPARE(m_answered, change == QLatin1String("folder") ? 2 : 1);
    // Dropping an answer must still enable the list again.
    QVERIFY(m_client->FilesEnabled());
    QCOMPARE(shown, change == QLatin1String("folder") ? QList<qint32>{3} : QList<qint32>{});
    QVERIFY(m_client->Files().isEmpty());
    QCOMPARE(Calls("/api/me/folders/3/videos"), change == QLatin1String("folder") ? 1 : 0);
}

void TestLibrary::updateInfo()
{
    QVERIFY(m_client->SelectFolder(7));
    QTRY_VERIFY(m_client->FilesEnabled());
    VideoInfoEdit edit;
    edit.Name = QStringLiteral("Dr. Who.mkv");
    // With the name not edited, each row sends its own: video 12 goes out as "beta" although
    // edit.Name holds another name.
    edit.NameEdited = false;
    edit.LanguageIndex = 1;
    edit.Description = QStringLiteral("Popis ěščř");
    edit.Private = true;
    edit.Folder = 3;
    QVERIFY(m_client->UpdateInfo({11, 12}, edit));
    QTRY_COMPARE(Calls("/api/me/videos/*/update"), 2);
    QStringList sent;
    for (const QJsonObject &e : Journal("/api/me/videos/*/update"))
        sent << FieldsOf(e).mid(1).join(u'&');
    // The two requests may arrive in either order, so the texts are sorted before comparing.
    // Capitals sort before small letters, which puts "Dr. Who.mkv" ahead of "beta".
    sent.sort();
    QCOMPARE(sent, (QStringList{"name=Dr. Who.mkv&language=us&description=Popis ěščř&private=1&erotic=0&folder=3",
                                "name=beta&language=us&description=Popis ěščř&private=1&erotic=0&folder=3"}));
    // Each row takes its own answer, in whatever order they come.
    QTRY_COMPARE(m_client->Files().at(1).Language, QByteArray("us"));
    QTRY_VERIFY(m_client->Files().at(0).Private);

    // A typed name goes to every row, without its extension.
    edit.Name = QStringLiteral("Výlet.mp4");
    edit.NameEdited = true;
    // Called directly, the function returns the fields without the leading one that mid(1) dropped
    // above, so the name is at 0 and the language at 1. Index 0 stands for "cz", 1 for "us" and 2
    // for "sk".
    QCOMPARE(UpdateInfoFields(edit, m_client->Files().at(1)).first(), QStringLiteral("name=Výlet").toUtf8());
    edit.LanguageIndex = 2;
    QCOMPARE(UpdateInfoFields(edit, m_client->Files().at(1)).at(1), QByteArray("language=sk"));
    edit.LanguageIndex = 0;
    QCOMPARE(UpdateInfoFields(edit, m_client->Files().at(1)).at(1), QByteArray("language=cz"));
}

void TestLibrary::refusedDeleteKeepsItsRow()
{
    QVERIFY(m_client->SelectFolder(7));
    QTRY_VERIFY(m_client->FilesEnabled());
    QVERIFY(m_sim->setFault({{"path", "/api/me/videos/12/delete"}, {"status", 500}}));
    QSignalSpy failed(m_client.get(), &LibraryClient::deleteFailed);
    m_client->DeleteVideos({11, 12});
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().value<QList<qint32>>(), QList<qint32>{12});
    QCOMPARE(Calls("/api/me/videos/*/delete"), 2);
    QList<qint32> ids;
    for (const TFilesRec &row : m_client->Files())
        ids << row.Id;
    QCOMPARE(ids, (QList<qint32>{12, 13}));
}

// Every list's call of the first account answers after it signed out and the second signed in: none of
// those answers reaches the lists, and the second account's reloads are not held back by the guards.
void TestLibrary::lateAnswersOfASignedOutAccountAreDropped()
{
    QVERIFY(m_sim->seed(
        QJsonObject{{"users", QJsonArray{QJsonObject{{"email", "c@d.test"}, {"password", "pw2"}}}},
                    {"folders", QJsonArray{QJsonObject{{"id", 8}, {"name", "Béčko"}, {"user", "c@d.test"}}}}}));
    for (const char *path : {"/api/me/folders", "/api/me/videos/deleted", "/api/me/views", "/api/me/videos/11/update",
                             "/api/me/videos/12/delete"})
        QVERIFY(m_sim->setFault({{"path", path}, {"delay_ms", 400}, {"times", 1}}));
    QVERIFY(m_client->SelectFolder(7));
    QTRY_VERIFY(m_client->FilesEnabled());
    QVERIFY(m_client->ReloadFolders());
    QVERIFY(m_client->ReloadDeleted());
    QVERIFY(m_client->ReloadStats());
    VideoInfoEdit edit;
    edit.Folder = 3;
    QVERIFY(m_client->UpdateInfo({11}, edit));
    m_client->DeleteVideos({12});
    QVERIFY(m_client->SelectFolder(7));
    const int before = m_answered;

    QSignalSpy changes[] = {QSignalSpy(m_client.get(), &LibraryClient::foldersChanged),
                            QSignalSpy(m_client.get(), &LibraryClient::filesChanged),
                            QSignalSpy(m_client.get(), &LibraryClient::deletedChanged),
                            QSignalSpy(m_client.get(), &LibraryClient::statsChanged),
                            QSignalSpy(m_client.get(), &LibraryClient::filesUpdated),
                            QSignalSpy(m_client.get(), &LibraryClient::deleteFailed)};
    m_client->SignOut();
    m_accounts->Clear();
    auto second = std::make_shared<TAcc>();
    second->UserName = "c@d.test";
    second->SetToken(m_sim->login(QStringLiteral("c@d.test"), QStringLiteral("pw2")).toUtf8());
    m_accounts->AddOrReplace(second);
    QVERIFY(m_client->Folders().isEmpty() && m_client->Files().isEmpty() && m_client->Deleted().isEmpty() &&
            m_client->Stats().isEmpty());
    QVERIFY(m_client->FoldersEnabled() && m_client->FilesEnabled() && m_client->DeletedEnabled() &&
            m_client->StatsEnabled());

    QTRY_COMPARE(m_answered, before + 6);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(changes[i].size(), 1); // the sign-out's own
    QCOMPARE(changes[4].size(), 0);
    QCOMPARE(changes[5].size(), 0);
    QVERIFY(m_client->Folders().isEmpty() && m_client->Files().isEmpty() && m_client->Deleted().isEmpty() &&
            m_client->Stats().isEmpty());

    QVERIFY(m_client->ReloadFolders());
    QTRY_COMPARE(FolderNames(m_client->Folders()), (QStringList{"0:Výchozí", "8:Béčko"}));
}

void TestLibrary::deletedListAndReupload()
{
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("smazaný.mp4"));
    QFile file(kept);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("video");
    file.close();
    const QString companionPath = dir.filePath(QStringLiteral("VidobranaUploader.dat"));
    // The file doesn't exist yet, so the result isn't checked. The call gives the companion the
    // path that Save() writes to later.
    m_companion->Load(companionPath);
    m_companion->RememberUploadedPath(QStringLiteral("21"), kept);
    m_companion->RememberUploadedPath(QStringLiteral("22"), dir.filePath(QStringLiteral("skrytý.mp4")));
    m_companion->HideDeletedEntry(QStringLiteral("22"));
    QVERIFY(m_companion->Save());
    // After a restart the hidden entry stays hidden.
    m_companion = std::make_unique<CompanionFile>();
    QVERIFY(m_companion->Load(companionPath));
    // A client is tied to the companion object it was made with, so the reloaded one needs a new
    // client.
    MakeClient();

    QVERIFY(m_client->ReloadDeleted());
    QTRY_VERIFY(m_client->DeletedEnabled());
    // The server has three deleted videos; 22 is hidden, leaving 21 and 23.
    QCOMPARE(m_client->Deleted().size(), 2);
    // With the last argument true, column 3 shows the remembered local path instead of the number
    // shown for a normal file. Video 23 has none and gives an empty text.
    QCOMPARE(FilesCellText(m_client->Deleted().at(0), 3, true), kept);
    QCOMPARE(FilesCellText(m_client->Deleted().at(1), 3, true), QString());

    // No path: skipped. Nothing collected: nothing hidden.
    QVERIFY(m_client->TakeForReupload({23}).isEmpty());
    QCOMPARE(m_client->Deleted().size(), 2);
    // A file that is gone: neither queued nor hidden.
    QVERIFY(QFile::rename(kept, kept + QStringLiteral(".moved")));
    QVERIFY(m_client->TakeForReupload({21, 23}).isEmpty());
    QVERIFY(!m_companion->IsDeletedEntryHidden(QStringLiteral("21")));
    QVERIFY(QFile::rename(kept + QStringLiteral(".moved"), kept));
    // With the file back in place, 21 is returned and hidden in one step. 23 is skipped for lack
    // of a path and remains as the single row.
    QCOMPARE(m_client->TakeForReupload({21, 23}), QStringList{kept});
    QVERIFY(m_companion->IsDeletedEntryHidden(QStringLiteral("21")));
    QCOMPARE(m_client->Deleted().size(), 1);

    m_client->DismissDeleted({23});
    QVERIFY(m_client->Deleted().isEmpty());
    m_now += 6000;
    // The server still reports the deleted videos, so an empty list after this reload shows that
    // hiding outlasts it.
    QVERIFY(m_client->ReloadDeleted());
    QTRY_VERIFY(m_client->DeletedEnabled());
    QVERIFY(m_client->Deleted().isEmpty());
}

void TestLibrary::stats()
{
    QVERIFY(m_client->ReloadStats());
    QTRY_VERIFY(m_client->StatsEnabled());
    const QList<TStatsRec> stats = m_client->Stats();
    QCOMPARE(stats.size(), 2);
    // The rows keep the order of the answer, here with the later date first.
    QCOMPARE(stats.at(0).Date, QByteArray("2024-05-02"));
    QCOMPARE(stats.at(0).Views, 5);
    QCOMPARE(stats.at(1).Views, 9);
}

void TestLibrary::englishSubtitlesAndLinks()
{
    // An update answer names English subtitles "en", a list answer "us": both count.
    const QByteArray answer = R"({"status":200,"count":2,"videos":[
        {"id":1,"name":"a","detail":"/video/1/a","subtitles":[{"language":"en"}]},
        {"id":2,"name":"b","detail":"https://elsewhere.test/v/2","subtitles":[{"language":"us"},{"language":"xx"}]}]})";
    // A link starting with "/" gets the given base address in front, while a full address is kept.
    // The unknown language "xx" doesn't stop "us" from being counted.
    const QList<TFilesRec> rows = ParseFilesAnswer(answer, QStringLiteral("https://api.example.test"));
    QCOMPARE(rows.size(), 2);
    QVERIFY(rows.at(0).SubtitlesEN && !rows.at(0).SubtitlesCZ && !rows.at(0).SubtitlesSK);
    QVERIFY(rows.at(1).SubtitlesEN);
    QCOMPARE(rows.at(0).Link, QByteArray("https://api.example.test/video/1/a"));
    QCOMPARE(rows.at(1).Link, QByteArray("https://elsewhere.test/v/2"));
}

// The sign is that of comparing a with b: -1 puts a first, 1 puts b first, 0 leaves them equal.
void TestLibrary::compareRules_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("sign");
    QTest::newRow("name, case-insensitive") << 0 << -1;
    QTest::newRow("size") << 1 << 1;
    QTest::newRow("created") << 2 << -1;
    QTest::newRow("downloads: equal") << 3 << 0;
}

void TestLibrary::compareRules()
{
    QFETCH(int, column);
    QFETCH(int, sign);
    TFilesRec a, b;
    a.Name = QStringLiteral("alfa");
    b.Name = QStringLiteral("Beta");
    // 20 and 3 tell numbers from text: as numbers 20 is larger, as text "20" would come before
    // "3". Likewise "alfa" comes before "Beta" only if case is ignored.
    a.Size = 20;
    b.Size = 3;
    a.Created = "2024-01-01";
    b.Created = "2024-02-01";
    // The downloads differ, yet column 3 is expected to compare as equal: that column doesn't
    // sort.
    a.Downloads = 1;
    b.Downloads = 9;
    const int r = CompareFilesRec(a, b, column);
    // Reduces the result to -1, 0 or 1, since only its sign counts.
    QCOMPARE((r > 0) - (r < 0), sign);
    // Folder 0 comes first although "Výchozí" would sort after "Auta". The other folders go by
    // name without regard to case, whatever their ids.
    QVERIFY(FolderLess({0, QStringLiteral("Výchozí")}, {1, QStringLiteral("Auta")}));
    QVERIFY(FolderLess({2, QStringLiteral("auta")}, {1, QStringLiteral("Zahrada")}));
}

// The test class is declared in a source file with Q_OBJECT, so the generated moc code has to be
// included after it.
QTEST_MAIN(TestLibrary)
#include "tst_library.moc"
