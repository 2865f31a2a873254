/*
 * Checks that settings survive the way through the settings file: what a first start gets, what a
 * stored value becomes on load and what a save writes back. Many tests fill the file with one Run
 * or a TJSONfile inside a block, then build a fresh Run on the same path, so the values have to
 * come back through the file. The stored JSON is also examined on its own with Section, which
 * tells a mistake in writing from one in reading. Other tests need no file and work on AppSettings
 * or PlaceMainWindow in memory, and the last ones drive the command line tool through buffers. The
 * path is shared, so init clears it before each test row.
 */
#include "core/documentwriter.h"
#include "core/errorlog.h"
#include "core/jsonfile.h"
#include "core/settings.h"
#include "core/settingskeys.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A settings object, upload defaults and a store over one file, as one program run has them.
struct Run
{
    // The result of Open is kept, not checked, because a run goes on with default values when the
    // file cannot be read; damagedFileIsKeptAside depends on that.
    explicit Run(const QString &path)
    {
        loaded = store.Open(path);
        store.LoadAll();
    }
    AppSettings settings;
    TProfileSettings defaults;
    // Has to stay below the two objects it works on: members are built in the order of declaration
    // and destroyed in reverse, so both outlive the store.
    SettingsStore store{settings, defaults};
    bool loaded = false;
};

// A missing file and an empty one both give an empty array. A test that must tell them apart asks
// QFileInfo::exists as well.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check in here marks the test as failed but returns from this helper only, so the
// calling test runs on. The file is closed, and its data flushed, when QFile leaves scope.
void WriteAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

// The document of a file as the program reads it.
QJsonObject Stored(const QString &path)
{
    TJSONfile doc(path, SettingsPassphrase());
    return doc.Document();
}

// A missing section gives an empty object, so comparing with QJsonObject() is how
// accountsFromOldSection checks that a section is gone.
QJsonObject Section(const QString &path, const char *section)
{
    return Stored(path).value(QLatin1String(section)).toObject();
}

// A value of the row's type that differs from its default.
QVariant OtherValue(const SettingKey &row)
{
    switch (row.type) {
    case SettingType::Bool:
        // Turns the default round: 0 gives true, any other number gives false.
        return row.intDefault == 0;
    case SettingType::Int:
        return row.intDefault + 12345;
    case SettingType::String:
        break;
    }
    // The accented letters would show a wrong text encoding. Where the default is empty the text
    // ends in a blank, so trimming would show too. The outer QString makes one plain string of the
    // parts before it goes into the QVariant.
    return QString(QStringLiteral("žluťoučký %1 ").arg(QLatin1String(row.key)) + QString::fromLatin1(row.textDefault));
}

// JSON has a single number type, which Qt reports as Double even for whole numbers, so an Int row
// is expected as Double.
QJsonValue::Type JsonType(SettingType type)
{
    switch (type) {
    case SettingType::Bool:
        return QJsonValue::Bool;
    case SettingType::Int:
        return QJsonValue::Double;
    case SettingType::String:
        break;
    }
    return QJsonValue::String;
}

// Read and write for the owner, nothing for anyone else.
constexpr QFileDevice::Permissions OwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;

// Runs the tool inside the test process, with buffers in place of the standard streams. Both
// result pointers must be valid, and what they point to is replaced, not appended to.
int RunTool(const QStringList &args, const QByteArray &in, QByteArray *out, QByteArray *err)
{
    QBuffer input, output, errors;
    input.setData(in);
    input.open(QIODevice::ReadOnly);
    output.open(QIODevice::WriteOnly);
    errors.open(QIODevice::WriteOnly);
    const int code = RunSettingsTool(args, input, output, errors);
    *out = output.data();
    *err = errors.data();
    return code;
}

} // namespace

// QtTest calls the private slots by name: a slot ending in _data fills the table once, then its
// partner runs for each row, with init before every run. One object serves all of them, so
// whatever a test leaves in the members or the folder is there for the next.
class TestSettings final : public QObject
{
    Q_OBJECT

private:
    // Deleted with all its content when the test object goes. companionToolErrors makes a folder
    // of its own because it counts the files in it.
    QTemporaryDir m_dir;
    QString m_path;

private slots:
    // The .bad copy has to go as well, or one left by an earlier test could pass for the result of
    // a later one. Removing a file that is not there just returns false, which is ignored here.
    void init()
    {
        m_path = m_dir.filePath(QStringLiteral("VidobranaUploader.nast"));
        QFile::remove(m_path);
        QFile::remove(m_path + QStringLiteral(".bad"));
    }

    void keyTableIsConsistent()
    {
        QSet<QString> seen;
        for (const SettingKey &row : SettingKeys()) {
            // Section and key together must be unique; the same key may stand in two sections.
            const QString name = QLatin1String(row.section) + QLatin1Char('/') + QLatin1String(row.key);
            QVERIFY2(!seen.contains(name), qPrintable(name));
            seen << name;
            // Compares addresses, so the lookup must return this very row and not another one with
            // an equal key. everyKey relies on it when it finds its row again by name.
            QVERIFY2(FindSettingKey(row.section, row.key) == &row, qPrintable(name));
            // A row without a field has nowhere to load a value to, which is allowed only for keys
            // that are written and not read.
            QVERIFY2(row.field || row.use == SettingUse::WriteOnly, qPrintable(name));
            QVERIFY2(row.saveStep >= 3 && row.saveStep <= 12, qPrintable(name));
        }
        QVERIFY(!FindSettingKey(SectionGeneral, "no such key"));
    }

    // Every key: the default on a first start, the stored value when there is one, and the save
    // writes it with the table's type.
    void everyKey_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("key");
        for (const SettingKey &row : SettingKeys()) {
            if (row.use != SettingUse::WriteOnly)
                QTest::addRow("%s/%s", row.section, row.key) << QByteArray(row.section) << QByteArray(row.key);
        }
    }
    void everyKey()
    {
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, key);
        // The names come from the table itself, so the lookup finds a row and the pointer can be
        // followed.
        const SettingKey &row = *FindSettingKey(section.constData(), key.constData());

        {
            Run first(m_path);
            QVERIFY(first.loaded);
            SettingTarget target{first.settings, first.defaults};
            // Checked before the value is changed, while the file does not exist yet and nothing
            // but the default can be there.
            QCOMPARE(row.Value(target), row.DefaultValue());
            if (row.use == SettingUse::Position)
                return; // the column order has its own test
            row.SetValue(target, OtherValue(row));
            QVERIFY(first.store.SaveSettings());
        }
        const QJsonValue written = Section(m_path, row.section).value(QLatin1String(row.key));
        // The type is compared apart from the value: a number written as text could still be read
        // back correctly and would go unnoticed below.
        QCOMPARE(written.type(), JsonType(row.type));

        Run second(m_path);
        SettingTarget target{second.settings, second.defaults};
        // The version is the exception: although another number was set before the save, the next
        // run must hold its own number and see no change of version. The QByteArray makes this a
        // comparison of text, where two char pointers would compare addresses.
        if (row.key == QByteArrayLiteral("verze")) {
            QCOMPARE(row.Value(target), QVariant(qint64(VU_VERSION_NUMBER)));
            QVERIFY(!second.settings.VersionChanged);
        } else {
            QCOMPARE(row.Value(target), OtherValue(row));
        }
    }

    // Keys that a save writes with a value of its own, whatever the file held before. Each row
    // names the key and what must stand there after the save.
    void writeOnlyKeys_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QJsonValue>("written");
        for (const char *key : {"eula", "first_run", "zprava", "zprava1", "zprava2"})
            QTest::newRow(key) << QByteArray(key) << QJsonValue(false);
        QTest::newRow("profily") << QByteArrayLiteral("profily") << QJsonValue(QString());
        QTest::newRow("ip") << QByteArrayLiteral("ip") << QJsonValue(QStringLiteral("192.0.2.7"));
        QTest::newRow("verze") << QByteArrayLiteral("verze") << QJsonValue(VU_VERSION_NUMBER);
    }
    void writeOnlyKeys()
    {
        QFETCH(QByteArray, key);
        QFETCH(QJsonValue, written);
        {
            TJSONfile doc(m_path, SettingsPassphrase());
            // Comes before the two writes below, because for the ip and verze rows those replace
            // this true with their own starting value.
            doc.WriteBool(QStringLiteral("nastaveni"), QString::fromLatin1(key), true);
            doc.WriteString(QStringLiteral("nastaveni"), QStringLiteral("ip"), QStringLiteral("198.51.100.1"));
            doc.WriteInt64(QStringLiteral("nastaveni"), QStringLiteral("verze"), 105);
            QVERIFY(doc.Save());
        }
        Run run(m_path);
        QVERIFY(run.settings.ip.isEmpty()); // the address of a past run is not read
        // The file says 105, which is not the number of this program, so the load must notice the
        // change.
        QVERIFY(run.settings.VersionChanged);
        run.settings.ip = QStringLiteral("192.0.2.7");
        QVERIFY(run.store.SaveSettings());
        QCOMPARE(Section(m_path, "nastaveni").value(QString::fromLatin1(key)), written);
    }

    // Two rules meet here. A number below 10000, or a value that is no number, is dropped for the
    // default 600000; from 10000 up it is kept but brought into 31000 to 3600000. So 9999 gives
    // 600000, 10000 gives 31000 and 7200000 gives 3600000.
    void timeout_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<qint64>("loaded");
        QTest::newRow("missing") << QJsonValue() << qint64(600000);
        QTest::newRow("5000") << QJsonValue(5000) << qint64(600000);
        QTest::newRow("9999") << QJsonValue(9999) << qint64(600000);
        // Kept to the range the settings dialog offers: 30 s or less would mean no time-out.
        QTest::newRow("10000") << QJsonValue(10000) << qint64(31000);
        QTest::newRow("30000") << QJsonValue(30000) << qint64(31000);
        QTest::newRow("31000") << QJsonValue(31000) << qint64(31000);
        QTest::newRow("past the range") << QJsonValue(7200000) << qint64(3600000);
        QTest::newRow("0") << QJsonValue(0) << qint64(600000);
        QTest::newRow("negative") << QJsonValue(-1) << qint64(600000);
        // Text is not converted, even when it consists of digits.
        QTest::newRow("a string") << QJsonValue(QStringLiteral("30000")) << qint64(600000);
        QTest::newRow("large") << QJsonValue(3600000) << qint64(3600000);
    }
    void timeout()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(qint64, loaded);
        {
            TJSONfile doc(m_path, SettingsPassphrase());
            if (!stored.isUndefined())
                doc.WriteValue(QStringLiteral("nastaveni"), QStringLiteral("timeout"), stored);
            QVERIFY(doc.Save());
        }
        Run run(m_path);
        QCOMPARE(run.settings.timeout, loaded);
    }

    void placement_data()
    {
        // The four numbers are corners, not a size: 100, 50, 1100, 850 is a window of 1000 x 800
        // at 100, 50.
        QTest::addColumn<QList<qint64>>("stored"); // wp-l, wp-t, wp-r, wp-b
        QTest::addColumn<QRect>("desktop");
        QTest::addColumn<QRect>("placed");
        const QRect hd(0, 0, 1920, 1080);
        // The default 685 x 379 grows to the minimum 730 x 410 and is centred.
        QTest::newRow("defaults") << QList<qint64>{0, 0, 685, 379} << hd << QRect(595, 335, 730, 410);
        QTest::newRow("stored") << QList<qint64>{100, 50, 1100, 850} << hd << QRect(100, 50, 1000, 800);
        // The odd width pins down the rounding: both halves are rounded down before they are
        // subtracted, 960 - 500 = 460. Halving the difference of 919 would give 459.
        QTest::newRow("left 0 centres horizontally")
            << QList<qint64>{0, 50, 1001, 850} << hd << QRect(460, 50, 1001, 800);
        // The same rounding downwards: 540 - 250 = 290, while half of 579 would give 289. The left
        // edge is not 0 and stays.
        QTest::newRow("top 0 centres vertically")
            << QList<qint64>{100, 0, 1100, 501} << hd << QRect(100, 290, 1000, 501);
        // The size is the distance between the corners whatever their order, 1000 x 800 here,
        // while the position is still taken from the first pair.
        QTest::newRow("reversed corners") << QList<qint64>{1100, 850, 100, 50} << hd << QRect(1100, 850, 1000, 800);
        QTest::newRow("off to the left and top") << QList<qint64>{-500, -300, 300, 500} << hd << QRect(0, 0, 800, 800);
        // The size is kept and the corner is pulled back until 60 pixels of width and 80 of height
        // remain on the desktop: 1920 - 60 = 1860 and 1080 - 80 = 1000.
        QTest::newRow("off to the right and bottom")
            << QList<qint64>{3000, 2000, 3800, 2600} << hd << QRect(1860, 1000, 800, 600);
        // The centre is counted from the desktop's own origin: 1920 + 640 - 365 = 2195 across and
        // 512 - 205 = 307 down.
        QTest::newRow("second screen origin")
            << QList<qint64>{0, 0, 685, 379} << QRect(1920, 0, 1280, 1024) << QRect(2195, 307, 730, 410);
        // Right minus left does not fit into 64 bits here, so the width has to be limited without
        // overflowing; the expected limit is 1 << 25. The height of 1 grows to the minimum 410,
        // the left edge is pulled to 0 and the top stays at 1.
        QTest::newRow("absurd numbers") << QList<qint64>{std::numeric_limits<qint64>::min(), 1,
                                                         std::numeric_limits<qint64>::max(), 2}
                                        << hd << QRect(0, 1, 1 << 25, 410);
    }
    void placement()
    {
        QFETCH(QList<qint64>, stored);
        QFETCH(QRect, desktop);
        QFETCH(QRect, placed);
        AppSettings s;
        s.wp_l = stored[0];
        s.wp_t = stored[1];
        s.wp_r = stored[2];
        s.wp_b = stored[3];
        QCOMPARE(PlaceMainWindow(s, desktop, QSize(730, 410)), placed);
    }

    // The number in a key is a position and its value the column shown there, so {"P1_0", 7} puts
    // column 7 first. Columns that are not named follow in ascending order.
    void columnOrder_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("none") << QJsonObject() << QList<int>{0, 1, 2, 3, 4, 5, 6, 7};
        QTest::newRow("full") << QJsonObject{{"P1_0", 7}, {"P1_1", 6}, {"P1_2", 5}, {"P1_3", 4},
                                             {"P1_4", 3}, {"P1_5", 2}, {"P1_6", 1}, {"P1_7", 0}}
                              << QList<int>{7, 6, 5, 4, 3, 2, 1, 0};
        // Entries that stop after position 3 leave the remaining columns in their order.
        QTest::newRow("stops after position 3")
            << QJsonObject{{"P1_0", 3}, {"P1_1", 0}, {"P1_2", 6}, {"P1_3", 1}} << QList<int>{3, 0, 6, 1, 2, 4, 5, 7};
        // The 4 after the -1 is not used: 5 comes first, then the other columns in their order,
        // with 4 in its usual turn.
        QTest::newRow("read stops at -1")
            << QJsonObject{{"P1_0", 5}, {"P1_1", -1}, {"P1_2", 4}} << QList<int>{5, 0, 1, 2, 3, 4, 6, 7};
        // 42 is no column but does not end the reading: 7 still lands at position 1, and column 0
        // fills the place before it.
        QTest::newRow("unknown columns skipped")
            << QJsonObject{{"P1_0", 42}, {"P1_1", 7}, {"P1_2", -3}} << QList<int>{0, 7, 1, 2, 3, 4, 5, 6};
    }
    void columnOrder()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QList<int>, order);
        {
            TJSONfile doc(m_path, SettingsPassphrase());
            for (auto it = stored.begin(); it != stored.end(); ++it)
                doc.WriteValue(QStringLiteral("nastaveni"), it.key(), it.value());
            QVERIFY(doc.Save());
        }
        Run run(m_path);
        QCOMPARE(ColumnOrder(run.settings), order);
        QVERIFY(run.store.SaveSettings());
        // The save writes every position: "P1_" + position of column i holds i.
        const QJsonObject general = Section(m_path, "nastaveni");
        for (int position = 0; position < UploadListColumns; ++position)
            QCOMPARE(general.value(QStringLiteral("P1_%1").arg(position)).toInteger(-2), qint64(order[position]));
        Run again(m_path);
        QCOMPARE(ColumnOrder(again.settings), order);
    }

    void hostColumnStaysHidden()
    {
        {
            TJSONfile doc(m_path, SettingsPassphrase());
            for (int i = 0; i < UploadListColumns; ++i)
                doc.WriteBool(QStringLiteral("nastaveni"), QStringLiteral("V1_%1").arg(i), false);
            QVERIFY(doc.Save());
        }
        Run run(m_path);
        // True stands for a hidden column: the file says false for all of them, yet after the load
        // the host column must be true.
        for (int i = 0; i < UploadListColumns; ++i)
            QCOMPARE(run.settings.V1[i], i == HiddenHostColumn);
        QVERIFY(run.store.SaveSettings());
        const QJsonObject general = Section(m_path, "nastaveni");
        for (int i = 0; i < UploadListColumns; ++i)
            QVERIFY(general.value(QStringLiteral("V1_%1").arg(i)).isBool());
    }

    // With SaveLogin off nothing about the accounts may stay in the file; with it on every field
    // must come back.
    void accounts_data()
    {
        QTest::addColumn<bool>("saveLogin");
        QTest::newRow("SaveLogin off") << false;
        QTest::newRow("SaveLogin on") << true;
    }
    void accounts()
    {
        QFETCH(bool, saveLogin);
        {
            Run run(m_path);
            run.settings.SaveLogin = saveLogin;
            for (const char *name : {"a@example.com", "b@example.com"}) {
                auto account = std::make_shared<TAcc>();
                account->UserName = name;
                account->Password = "heslo ž";
                // True for the second account alone, and the token below contains the name, so
                // fields mixed up between the two would show.
                account->Used = account->UserName.startsWith('b');
                account->Status = 0;
                account->SetToken("token-" + account->UserName);
                account->SetToken2("second");
                run.settings.Accounts.AddOrReplace(account);
            }
            QVERIFY(run.store.SaveSettings());
            // A save with SaveLogin off also empties the list in memory, not just the section in
            // the file.
            QCOMPARE(run.settings.Accounts.Count(), saveLogin ? 2 : 0);
        }
        const QJsonObject stored = Section(m_path, "hostingA");
        if (!saveLogin) {
            // The section is still written, with a count of 0 and nothing else, so no name,
            // password or token remains in it.
            QCOMPARE(stored, QJsonObject({{"counter", 0}}));
            QCOMPARE(Section(m_path, "nastaveni").value(QStringLiteral("SaveLogin")), QJsonValue(false));
            return;
        }
        QCOMPARE(stored.value(QStringLiteral("counter")), QJsonValue(2));
        // The number before the underscore is the place in the list counted from 0, so the second
        // account has the prefix 1_.
        QCOMPARE(stored.value(QStringLiteral("1_username")), QJsonValue(QStringLiteral("b@example.com")));
        QCOMPARE(stored.value(QStringLiteral("1_str")), QJsonValue(QStringLiteral("token-b@example.com")));
        Run run(m_path);
        QCOMPARE(run.settings.Accounts.Count(), 2);
        const TAcc *b = run.settings.Accounts.Items(1);
        QCOMPARE(b->UserName, QByteArray("b@example.com"));
        QCOMPARE(b->Password, QByteArray("heslo ž"));
        QVERIFY(b->Used);
        QVERIFY(!run.settings.Accounts.Items(0)->Used);
        QCOMPARE(b->Status, quint8(0));
        QCOMPARE(b->GetToken(), QByteArray("token-b@example.com"));
        QCOMPARE(b->GetToken2(), QByteArray("second"));
    }

    // The accounts are taken from the section "hosting" when "hostingA" counts none. Four entries
    // are stored, and the one without a name is dropped, so entry 3 becomes account 2.
    void accountsFromOldSection()
    {
        {
            TJSONfile doc(m_path, SettingsPassphrase());
            const QString old = QStringLiteral("hosting");
            doc.WriteInt64(old, QStringLiteral("counter"), 4);
            doc.WriteString(old, QStringLiteral("0_username"), QStringLiteral("old@example.com"));
            doc.WriteString(old, QStringLiteral("0_userpass"), QStringLiteral("pw"));
            doc.WriteInt64(old, QStringLiteral("0_status"), 2);
            // No password: the stored status is not believed.
            doc.WriteString(old, QStringLiteral("1_username"), QStringLiteral("nopass@example.com"));
            doc.WriteInt64(old, QStringLiteral("1_status"), 0);
            // No name: not an account.
            doc.WriteString(old, QStringLiteral("2_userpass"), QStringLiteral("pw"));
            // No password but a token: the status stands until the token is checked.
            doc.WriteString(old, QStringLiteral("3_username"), QStringLiteral("token@example.com"));
            doc.WriteString(old, QStringLiteral("3_str"), QStringLiteral("token-of-3"));
            doc.WriteInt64(old, QStringLiteral("3_status"), 0);
            doc.WriteInt64(QStringLiteral("hostingA"), QStringLiteral("counter"), 0);
            doc.WriteInt64(QStringLiteral("hostingE"), QStringLiteral("counter"), 5);
            // Needed for the save further down: with SaveLogin off it would empty the account
            // list.
            doc.WriteBool(QStringLiteral("nastaveni"), QStringLiteral("SaveLogin"), true);
            QVERIFY(doc.Save());
        }
        Run run(m_path);
        QCOMPARE(run.settings.Accounts.Count(), 3);
        QCOMPARE(run.settings.Accounts.Items(0)->Status, quint8(2));
        // Stored as 0, but turned into 1 because the entry has neither password nor token.
        QCOMPARE(run.settings.Accounts.Items(1)->Status, quint8(1));
        QCOMPARE(run.settings.Accounts.Items(2)->Status, quint8(0));
        QVERIFY(run.store.SaveSettings());
        // After the save the accounts live in "hostingA" alone; the old section and the unused
        // "hostingE" are removed.
        QCOMPARE(Section(m_path, "hosting"), QJsonObject());
        QCOMPARE(Section(m_path, "hostingE"), QJsonObject());
        QCOMPARE(Section(m_path, "hostingA").value(QStringLiteral("0_username")),
                 QJsonValue(QStringLiteral("old@example.com")));
    }

    void damagedCounts_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::addColumn<QByteArray>("counter");
        QTest::newRow("accounts") << QByteArrayLiteral("hostingA") << QByteArrayLiteral("counter");
        QTest::newRow("watched folders") << QByteArrayLiteral("FolderMon") << QByteArrayLiteral("count");
    }
    // The count claims over a million million entries while none is stored. The load has to stop
    // at the missing data instead of believing the count; whether it keeps one empty entry is left
    // open.
    void damagedCounts()
    {
        QFETCH(QByteArray, section);
        QFETCH(QByteArray, counter);
        {
            TJSONfile doc(m_path, SettingsPassphrase());
            // The 1 is widened before the shift, since shifting a 32-bit int by 40 is undefined.
            doc.WriteInt64(QString::fromLatin1(section), QString::fromLatin1(counter), qint64(1) << 40);
            doc.WriteBool(QStringLiteral("nastaveni"), QStringLiteral("SaveLogin"), true);
            QVERIFY(doc.Save());
        }
        Run run(m_path);
        QVERIFY(run.settings.Accounts.Count() <= 1);
        QVERIFY(run.settings.FolderMon.size() <= 1);
    }

    void folderMonRoundTrip()
    {
        {
            Run run(m_path);
            // The flags of the two entries are opposite, so a flag that is fixed or taken from the
            // wrong entry cannot pass for both.
            run.settings.FolderMon << TFolderMonEntry{true, QStringLiteral("/srv/videa/"), true,
                                                      QStringLiteral(".mp4;.mkv"), true}
                                   << TFolderMonEntry{false, QStringLiteral("/home/ž/"), false, QString(), false};
            QVERIFY(run.store.SaveSettings());
        }
        const QJsonObject stored = Section(m_path, "FolderMon");
        QCOMPARE(stored.value(QStringLiteral("count")), QJsonValue(2));
        QCOMPARE(stored.value(QStringLiteral("0sFolder")), QJsonValue(QStringLiteral("/srv/videa/")));
        // False is written out, not left away. The keys of this section have no underscore after
        // the number.
        QCOMPARE(stored.value(QStringLiteral("1bInclude")), QJsonValue(false));
        Run run(m_path);
        QCOMPARE(run.settings.FolderMon.size(), 2);
        const TFolderMonEntry &first = run.settings.FolderMon[0];
        QVERIFY(first.bActive && first.bSubFolders && first.bInclude);
        QCOMPARE(first.sExt, QStringLiteral(".mp4;.mkv"));
        QCOMPARE(run.settings.FolderMon[1].sFolder, QStringLiteral("/home/ž/"));
    }

    // The bytes of a run are added to both totals by the save: (5 << 32) + 1000 + 1, and 10 + 1000
    // + 1 = 1011. The large total does not fit into 32 bits, so a narrowing on the way would show.
    void totals()
    {
        {
            Run run(m_path);
            run.settings.uploadnuto_celk = qint64(5) << 32;
            run.settings.today_data = 10;
            run.settings.today_day = QStringLiteral("2026-12-13");
            run.settings.RunBytes = 1000;
            QVERIFY(run.store.SaveSettings());
            // The save sets the counter back to 0; otherwise the second save would count the first
            // 1000 bytes twice.
            QCOMPARE(run.settings.RunBytes, qint64(0));
            run.settings.RunBytes = 1;
            QVERIFY(run.store.SaveSettings()); // a second save adds only what came since
        }
        Run run(m_path);
        QCOMPARE(run.settings.uploadnuto_celk, (qint64(5) << 32) + 1001);
        QCOMPARE(run.settings.today_data, qint64(1011));
        QCOMPARE(run.settings.today_day, QStringLiteral("2026-12-13"));
    }

    // The question also leaves a mark: the first call for an id says false and remembers it, the
    // second says true.
    void messageSeen()
    {
        {
            Run run(m_path);
            QVERIFY(!run.settings.IsMessageSeen(QStringLiteral("17")));
            QVERIFY(run.settings.IsMessageSeen(QStringLiteral("17")));
            // The dashes around each id keep 1 from being found inside 17.
            QVERIFY(!run.settings.IsMessageSeen(QStringLiteral("1")));
            QVERIFY(!run.settings.IsMessageSeen(QStringLiteral("x5")));
            QVERIFY(run.settings.IsMessageSeen(QStringLiteral("x5")));
            // x5 is remembered too, but outside this list, which is the part that gets saved.
            QCOMPARE(run.settings.NewMessageVisitedAll, QStringLiteral("-17-1-"));
            QVERIFY(run.store.SaveSettings());
        }
        Run next(m_path);
        QVERIFY(next.settings.IsMessageSeen(QStringLiteral("17")));
        QVERIFY(!next.settings.IsMessageSeen(QStringLiteral("x5"))); // per run only
        QVERIFY(!next.settings.IsMessageSeen(QStringLiteral("7")));
    }

    void messageSeenForgetsAbove1000Characters()
    {
        AppSettings s;
        int n = 0;
        // Fills the list as far as it goes without passing 1000 characters. With "-0-" first and
        // one dash after each further id, the numbers 0 to 276 make 999.
        while (s.NewMessageVisitedAll.size() + QString::number(n).size() + 1 <= 1000)
            QVERIFY(!s.IsMessageSeen(QString::number(n++)));
        QVERIFY(s.IsMessageSeen(QStringLiteral("0")));
        // A new id that no longer fits empties the whole list and is not put into it, so
        // afterwards even 0 counts as new. Asking for a known id, as just before, clears nothing.
        QVERIFY(!s.IsMessageSeen(QStringLiteral("last")));
        QVERIFY(s.NewMessageVisitedAll.isEmpty());
        QVERIFY(!s.IsMessageSeen(QStringLiteral("0")));
    }

    void proxyPort_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");
        QTest::newRow("number") << QStringLiteral("3128") << 3128;
        QTest::newRow("blanks") << QStringLiteral(" 8080 ") << 8080;
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("text") << QStringLiteral("http") << 0;
        // The whole text must be a number: digits at the start are not enough, and the result is
        // 0, not 80.
        QTest::newRow("mixed") << QStringLiteral("80a") << 0;
    }
    void proxyPort()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        AppSettings s;
        s.proxy_port = text;
        QCOMPARE(s.ProxyPort(), port);
    }

    // The queue hook runs twice in one save: first before the save counts as in progress, then
    // again inside it, after the companion hook.
    void saveOrderAndHooks()
    {
        Run run(m_path);
        QStringList calls;
        run.store.SaveQueue = [&] {
            calls << QStringLiteral("queue") + (run.store.SaveInProgress() ? QStringLiteral(" inside") : QString());
            run.store.Document().WriteString(QStringLiteral("links"), QStringLiteral("0_path"), QStringLiteral("/v"));
        };
        // The check inside has a lambda of its own because QVERIFY contains a return without a
        // value, which does not fit a lambda that returns a DocumentWrite.
        run.store.CompanionWrite = [&] {
            calls << QStringLiteral("companion") + (run.store.SaveInProgress() ? QStringLiteral(" inside") : QString());
            // A save asked for while one runs does nothing.
            [&] { QVERIFY(!run.store.SaveSettings()); }();
            return DocumentWrite();
        };
        QVERIFY(run.store.SaveSettings());
        QCOMPARE(calls, (QStringList{"queue", "companion inside", "queue inside"}));
        QVERIFY(!run.store.SaveInProgress());
        // What the hook puts into the store's document reaches the file with the same save.
        QCOMPARE(Section(m_path, "links").value(QStringLiteral("0_path")), QJsonValue(QStringLiteral("/v")));
    }

    void loadRunsQueueLast()
    {
        {
            Run run(m_path);
            run.defaults.Lang = "sk";
            QVERIFY(run.store.SaveSettings());
        }
        // Built by hand because Run loads in its constructor, before a LoadQueue hook could be
        // set.
        AppSettings settings;
        TProfileSettings defaults;
        SettingsStore store(settings, defaults);
        QVERIFY(store.Open(m_path));
        QByteArray langWhenQueueLoaded;
        // Takes a copy at the moment of the call. The default is "cz", so "sk" proves that the
        // upload defaults were loaded before the queue.
        store.LoadQueue = [&] { langWhenQueueLoaded = defaults.Lang; };
        store.LoadAll();
        QCOMPARE(langWhenQueueLoaded, QByteArray("sk"));
    }

    // A plain file stands where the path needs a folder, so the save fails whatever rights the
    // user has.
    void failedSaveTellsTheUser()
    {
        ScopedScriptedPrompt prompt;
        // The log is shared by the whole process; without this, entries of earlier tests would be
        // counted below.
        ErrorLog().clear();
        WriteAll(m_dir.filePath(QStringLiteral("plainfile")), "x");
        const QString path = m_dir.filePath(QStringLiteral("plainfile/VidobranaUploader.nast"));
        Run run(path);
        run.settings.RunBytes = 50;
        bool companionSaved = false;
        run.store.CompanionWrite = [&] {
            companionSaved = true;
            return DocumentWrite();
        };
        QVERIFY(!run.store.SaveSettings());
        QCOMPARE(prompt.prompt.asked, QStringList(QStringLiteral("error: Failed to load/save settings!\r\n\r\n(") +
                                                  path + QLatin1Char(')')));
        QCOMPARE(ErrorLog().size(), 1);
        QVERIFY(ErrorLog().first().contains(run.store.Document().LastError()));
        // The companion hook is called even though the settings file itself could not be written.
        QVERIFY(companionSaved);
        // The mark has to be taken back on failure too, or all later saves would be refused.
        QVERIFY(!run.store.SaveInProgress());
    }

    void damagedFileIsKeptAside()
    {
        const QByteArray garbage = QByteArray("not a settings file").leftJustified(24, '!');
        WriteAll(m_path, garbage);
        {
            Run run(m_path);
            QVERIFY(!run.loaded);
            // A file that cannot be read leaves the defaults in place, and the save below must
            // still work and give a file the next run can open.
            QCOMPARE(run.settings.up_max, qint64(2));
            QCOMPARE(run.defaults.Lang, QByteArray("cz"));
            run.settings.up_max = 5;
            QVERIFY(run.store.SaveSettings());
        }
        QCOMPARE(ReadAll(m_path + QStringLiteral(".bad")), garbage);
        // An exact comparison, so a single right for the group or for others fails it. Qt reports
        // the rights of the current user beside those of the owner, which is why the constant
        // holds both pairs.
        QCOMPARE(QFile::permissions(m_path), OwnerOnly);
        Run run(m_path);
        QVERIFY(run.loaded);
        QCOMPARE(run.settings.up_max, qint64(5));
    }

    void companionTool()
    {
        QByteArray out, err;
        const QByteArray json = R"({"nastaveni":{"up_max":7,"dir":"/home/ž"},"links":{"counter":0}})";
        QCOMPARE(RunTool({"write", m_path}, json, &out, &err), 0);
        QVERIFY(err.isEmpty());
        QCOMPARE(QFile::permissions(m_path), OwnerOnly);
        {
            // This run loads and must not save: a save would add its other keys, and the
            // comparison with the input below would fail.
            Run run(m_path);
            QCOMPARE(run.settings.up_max, qint64(7));
            QCOMPARE(run.settings.dir, QStringLiteral("/home/ž"));
        }
        QCOMPARE(RunTool({"show", m_path}, {}, &out, &err), 0);
        // Compared as parsed objects, so the order of keys and the spacing do not matter.
        QCOMPARE(QJsonDocument::fromJson(out).object(), QJsonDocument::fromJson(json).object());
        QVERIFY(out.contains("\n    \"links\"")); // indented
        QVERIFY(out.contains("/home/ž"));         // UTF-8, not escaped
    }

    void companionToolErrors_data()
    {
        // F and DIR stand for paths that do not exist yet, because the rows are built before the
        // test makes its folder. Code 1 means that the command was not understood, code 2 that it
        // could not be carried out.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("existing"); // file content before, "-" for no file
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("code");
        const QByteArray garbage(16, 'g');
        QTest::newRow("no arguments") << QStringList() << QByteArray("-") << QByteArray() << 1;
        QTest::newRow("unknown command") << QStringList{"dump", "F"} << QByteArray("-") << QByteArray() << 1;
        QTest::newRow("show missing") << QStringList{"show", "F"} << QByteArray("-") << QByteArray() << 2;
        QTest::newRow("show undecipherable") << QStringList{"show", "F"} << garbage << QByteArray() << 2;
        QTest::newRow("show bad length") << QStringList{"show", "F"} << QByteArray("abc") << QByteArray() << 2;
        QTest::newRow("show a folder") << QStringList{"show", "DIR"} << QByteArray("-") << QByteArray() << 2;
        QTest::newRow("write no json") << QStringList{"write", "F"} << QByteArray("-") << QByteArray("{nope") << 2;
        // Valid JSON, but refused, since the top level has to be an object.
        QTest::newRow("write an array") << QStringList{"write", "F"} << QByteArray("-") << QByteArray("[1]") << 2;
        QTest::newRow("write empty input") << QStringList{"write", "F"} << QByteArray("-") << QByteArray() << 2;
        // The input is good here. The tool must refuse because it cannot read what it would
        // replace, and the old bytes must stay.
        QTest::newRow("write over an undecipherable file")
            << QStringList{"write", "F"} << garbage << QByteArray("{}") << 2;
        QTest::newRow("write into a missing folder")
            << QStringList{"write", "DIR/none/x.nast"} << QByteArray("-") << QByteArray("{}") << 2;
    }
    void companionToolErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, existing);
        QFETCH(QByteArray, input);
        QFETCH(int, code);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("x.nast"));
        if (existing != "-")
            WriteAll(file, existing);
        // Done before F becomes a path, because the random name of the folder might itself contain
        // these letters.
        args.replaceInStrings(QStringLiteral("DIR"), dir.path());
        // The size is asked first because one row has no arguments at all.
        if (args.size() == 2 && args[1] == QLatin1String("F"))
            args[1] = file;
        QByteArray out, err;
        QCOMPARE(RunTool(args, input, &out, &err), code);
        QVERIFY(out.isEmpty());
        QVERIFY(err.startsWith("vidobrana-settings: "));
        // One line break in all and, as checked next, at the very end: an error is a single
        // complete line.
        QCOMPARE(err.count('\n'), 1);
        QVERIFY(err.endsWith('\n'));
        // Nothing written: the file is as it was and no side file is left.
        QCOMPARE(ReadAll(file), existing == "-" ? QByteArray() : existing);
        QCOMPARE(QFileInfo::exists(file), existing != "-");
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), existing == "-" ? 0 : 1);
    }
};

// Runs on QCoreApplication, so no display is needed. The include below has to stay, since a class
// with Q_OBJECT declared in a source file needs its generated code in the same file.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
