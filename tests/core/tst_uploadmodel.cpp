#include "core/funkce.h"
#include "core/uploadmodel.h"

#include "core/messages.h"
#include "core/userprompt.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Stands in for the service layer's upload worker, which the model only knows through its interface.
class FakeWorker final : public QObject, public UploadWorkerControl
{
public:
    // Cleared by a test to get a worker that is still alive but no longer uploading.
    bool working = true;
    // A counter rather than a flag, so a test can tell one stop request from several or from none;
    // StopRequested() is derived from it.
    int stopRequests = 0;

    int ItemId() const override { return 0; }
    bool FailedOutsideFile() const override { return false; }
    bool IsWorking() const override { return working; }
    bool StopRequested() const override { return stopRequests > 0; }
    bool RequestStop() override
    {
        ++stopRequests;
        return false;
    }
    void ForceStop() override {}
    void SetMaxSpeed(int) override {}
    void SetSendBufferSize(int) override {}
    QByteArray ResumeData() const override { return {}; }
    QStringList TakeLog() override { return {}; }
};

// Records where the file dialog would start, answers like a ScriptedPrompt.
class FolderRecordingPrompt final : public UserPrompt
{
public:
    // Holds the scripted answers and the log of questions; tests fill and read it directly, and
    // every call below is passed on to it.
    ScriptedPrompt inner;
    QStringList startFolders;

    bool askYesNo(const QString &t, const QString &c) override { return inner.askYesNo(t, c); }
    void showError(const QString &t, const QString &c) override { inner.showError(t, c); }
    void showInfo(const QString &t, const QString &c) override { inner.showInfo(t, c); }
    bool askText(const QString &c, const QString &p, QString &v) override { return inner.askText(c, p, v); }
    // The start folder is noted before the call is passed on, so it is recorded even when the
    // scripted answer is an empty list, which is how a cancelled dialog looks.
    QStringList chooseFiles(const QString &c, const QString &start, const QString &f) override
    {
        startFolders << start;
        return inner.chooseFiles(c, start, f);
    }
    QString chooseFolder(const QString &c, const QString &start) override { return inner.chooseFolder(c, start); }
};

// One row item in short form: {"a", "", 5} is name, host and sort key. A single double serves all
// numeric columns, because MakeItem converts it to the type of the field the column sorts by.
struct ItemSpec
{
    QString name;
    QByteArray host;
    double key; // the sorted column's field, when it is numeric
};

// Builds an item whose key lands in the field that the given column sorts by, so one table layout
// covers every column. Name and host are always set. The caller owns the result and normally moves
// it straight into a list.
std::unique_ptr<TUpSoubor> MakeItem(qint32 id, const ItemSpec &spec, quint8 column)
{
    auto item = std::make_unique<TUpSoubor>();
    item->Id = id;
    item->Name = spec.name;
    item->Host = spec.host;
    // Columns 0 and 2 sort by name and host, which are already filled in, so they fall to the
    // default and the key is ignored. The same goes for a column the list does not know, such as
    // 9.
    switch (column) {
    case 1:
        item->Size = qint64(spec.key);
        break;
    case 3:
        item->State = UpState(quint8(spec.key));
        break;
    case 4:
        item->Elapsed = spec.key;
        break;
    case 5:
        item->Remaining = spec.key;
        break;
    case 6:
        item->Speed = spec.key;
        break;
    case 7:
        item->Percent = quint8(spec.key);
        break;
    default:
        break;
    }
    return item;
}

// Reads the ids in the current row order. Where ids were given out in creation order, the result
// shows directly how a sort permuted the items.
QList<qint32> Ids(const TUploadList &list)
{
    QList<qint32> ids;
    for (int i = 0; i < list.Count(); ++i)
        ids << list.Items(i)->Id;
    return ids;
}

QStringList Names(const TUploadList &list)
{
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names << list.Items(i)->Name;
    return names;
}

// "user:password:U" (U = Used) -> account
std::shared_ptr<TAcc> MakeAccount(const QString &text)
{
    // Splitting at each colon means that neither user name nor password may contain one. value()
    // yields an empty string for an absent part, so a text without the last field gives an account
    // that is not used.
    const QStringList parts = text.split(QLatin1Char(':'));
    auto acc = std::make_shared<TAcc>();
    acc->UserName = parts.value(0).toUtf8();
    acc->Password = parts.value(1).toUtf8();
    acc->Used = parts.value(2) == QLatin1String("U");
    return acc;
}

// The reverse of MakeAccount, written back in the same "user:password:U" form with the last colon
// always present, so a list can be compared with the very strings it was built from.
QStringList Describe(const TAccountList &list)
{
    QStringList out;
    for (int i = 0; i < list.Count(); ++i) {
        const TAcc *acc = list.Items(i);
        out << QString::fromUtf8(acc->UserName + ':' + acc->Password + ':' + (acc->Used ? "U" : ""));
    }
    return out;
}

// Fills the file with size bytes of 'x'; zero gives an empty file that exists. A failed QVERIFY
// returns from this helper only: the failure is recorded, but the calling test carries on.
void WriteFile(const QString &path, qint64 size)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.write(QByteArray(int(size), 'x')) == size);
}

} // namespace

// Lets QList<ItemSpec> be used as a test data column and be fetched again. The macro specialises a
// Qt template, so it has to stand outside the anonymous namespace, after the complete type.
Q_DECLARE_METATYPE(ItemSpec)

class TestUploadModel final : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object and is deleted with everything in it. All tests use the
    // same files, so a test that changed or removed one would affect those that run after it.
    QTemporaryDir m_dir;
    QString file(const QString &name) const { return m_dir.filePath(name); }

private slots:
    // QtTest calls this once before the other slots. The files differ in size (10, 20, 3000 and 0
    // bytes) so that a measured size points to its file, and folder.avi is a directory whose name
    // looks like a file.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        WriteFile(file(QStringLiteral("a.avi")), 10);
        WriteFile(file(QStringLiteral("A.avi")), 20);
        WriteFile(file(QStringLiteral("b.avi")), 3000);
        WriteFile(file(QStringLiteral("c.avi")), 0);
        QVERIFY(QDir().mkpath(file(QStringLiteral("folder.avi"))));
    }

    // Items get their row index as id, so the expected ids read as positions in the item list: {2,
    // 1, 0} means that the item written last comes first.
    void sort_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<bool>("partAware");
        QTest::addColumn<QList<ItemSpec>>("items");
        QTest::addColumn<QList<qint32>>("expectedIds");

        // Digit runs compare as numbers and case is ignored: File1 < file2 < file10. Plain text
        // order would put file10 before file2.
        const QList<ItemSpec> natural{{"file10.avi", "", 0}, {"file2.avi", "", 0}, {"File1.avi", "", 0}};
        QTest::newRow("name natural, case-insensitive") << 0 << true << false << natural << QList<qint32>{2, 1, 0};
        QTest::newRow("name descending") << 0 << false << false << natural << QList<qint32>{0, 1, 2};

        // With partAware the name is split before ".part" and the tails compare as text, so
        // ".part10.rar" comes before ".part2.rar". Without the split the whole name is compared
        // naturally and the order is 1, 2, 10.
        const QList<ItemSpec> parts{{"film.part2.rar", "", 0}, {"film.part10.rar", "", 0}, {"film.part1.rar", "", 0}};
        QTest::newRow("parts as text tails") << 0 << true << true << parts << QList<qint32>{2, 1, 0};
        QTest::newRow("parts naturally without split") << 0 << true << false << parts << QList<qint32>{2, 0, 1};
        QTest::newRow("parts descending") << 0 << false << true << parts << QList<qint32>{0, 1, 2};
        // The heads are "b", "a", "a10.avi" and "a2.avi"; a name without a part tail is all head.
        // Natural order gives a, a2.avi, a10.avi, b, and the part number of b.part1 has no say in
        // it.
        QTest::newRow("heads decide before tails")
            << 0 << true << true
            << QList<ItemSpec>{{"b.part1.rar", "", 0}, {"a.part2.rar", "", 0}, {"a10.avi", "", 0}, {"a2.avi", "", 0}}
            << QList<qint32>{1, 3, 2, 0};
        // All heads are "x", so the host decides next, ignoring case: "A" and "a" tie and fall
        // back to their tails, part2 before part3. Host "b" goes last although it has part1.
        QTest::newRow("host between head and tail")
            << 0 << true << true
            << QList<ItemSpec>{{"x.part1.rar", "b", 0}, {"x.part2.rar", "A", 0}, {"x.part3.rar", "a", 0}}
            << QList<qint32>{1, 2, 0};
        // A split here would leave an empty head and compare ".part10" and ".part2" as text, with
        // 10 first. The expected order has 2 first, so the name is compared whole and naturally.
        QTest::newRow("leading .part is no split")
            << 0 << true << true << QList<ItemSpec>{{".part10", "", 0}, {".part2", "", 0}} << QList<qint32>{1, 0};

        // Ids 0 and 2 share size 5 and keep their creation order in both directions. Descending is
        // therefore 0, 2, 1, 3 and not the mirror image of ascending, which would start with 2, 0.
        // Size -1 sorts as an ordinary number, below the others.
        const QList<ItemSpec> sizes{{"a", "", 5}, {"b", "", 3}, {"c", "", 5}, {"d", "", -1}};
        QTest::newRow("size, ties stable") << 1 << true << false << sizes << QList<qint32>{3, 1, 0, 2};
        QTest::newRow("size descending") << 1 << false << false << sizes << QList<qint32>{0, 2, 1, 3};

        // An empty host sorts first, then "a"; "b" and "B" are equal, so their names decide, with
        // n2 before n10.
        QTest::newRow("host, then name")
            << 2 << true << false << QList<ItemSpec>{{"n10", "b", 0}, {"n2", "B", 0}, {"z", "a", 0}, {"n1", "", 0}}
            << QList<qint32>{3, 2, 1, 0};
        QTest::newRow("state") << 3 << true << false
                               << QList<ItemSpec>{{"a", "", 5}, {"b", "", 0}, {"c", "", 2}, {"d", "", 3}}
                               << QList<qint32>{1, 2, 3, 0};
        // The value -1, which a newly created item carries in its time fields, is compared like
        // any other number and so comes first when ascending.
        QTest::newRow("elapsed") << 4 << true << false << QList<ItemSpec>{{"a", "", 12.5}, {"b", "", -1}, {"c", "", 3}}
                                 << QList<qint32>{1, 2, 0};
        QTest::newRow("remaining descending")
            << 5 << false << false << QList<ItemSpec>{{"a", "", 1}, {"b", "", 100}, {"c", "", -1}}
            << QList<qint32>{1, 0, 2};
        // The two speeds differ only in the fraction, so a comparison that cut them to whole
        // numbers would see a tie and leave id 0 in front of id 1.
        QTest::newRow("speed") << 6 << true << false
                               << QList<ItemSpec>{{"a", "", 2048.5}, {"b", "", 2048.25}, {"c", "", 0}}
                               << QList<qint32>{2, 1, 0};
        QTest::newRow("percent") << 7 << true << false << QList<ItemSpec>{{"a", "", 100}, {"b", "", 0}, {"c", "", 55}}
                                 << QList<qint32>{1, 2, 0};
        // With an unknown column every pair ties, and ties stay in creation order even when
        // descending is asked for.
        QTest::newRow("unknown column keeps order")
            << 9 << false << false << QList<ItemSpec>{{"b", "", 0}, {"a", "", 0}, {"c", "", 0}}
            << QList<qint32>{0, 1, 2};
    }

    void sort()
    {
        QFETCH(int, column);
        QFETCH(bool, ascending);
        QFETCH(bool, partAware);
        QFETCH(QList<ItemSpec>, items);
        QFETCH(QList<qint32>, expectedIds);

        TUploadList list;
        for (int i = 0; i < items.size(); ++i)
            list.Add(MakeItem(i, items.at(i), quint8(column)));
        // Sort also stores its three arguments in the list, which the comparisons below read back.
        list.Sort(ascending, partAware, quint8(column));
        QCOMPARE(Ids(list), expectedIds);
        QCOMPARE(list.SortColumn, quint8(column));
        QCOMPARE(list.Ascending, ascending);
        QCOMPARE(list.PartAware, partAware);

        // 255 always brings back the creation order.
        list.Sort(!ascending, partAware, 255);
        // The direction is flipped on purpose, so column 255 is also seen running backwards. After
        // an ascending case with three items the order is 2, 1, 0; after a descending case it is
        // 0, 1, 2. The second sort then has to give rising ids whatever came before.
        QList<qint32> creation;
        for (int i = 0; i < items.size(); ++i)
            creation << (ascending ? items.size() - 1 - i : i);
        QCOMPARE(Ids(list), creation);
        list.Sort(true, false, 255);
        std::sort(creation.begin(), creation.end());
        QCOMPARE(Ids(list), creation);
    }

    // With nothing to sort, the column and flags still have to be kept; a shortcut for an empty
    // list must not skip storing them.
    void sortEmptyListStoresFlags()
    {
        TUploadList list;
        list.Sort(false, true, 3);
        QCOMPARE(list.Count(), 0);
        QCOMPARE(list.SortColumn, quint8(3));
        QVERIFY(!list.Ascending);
        QVERIFY(list.PartAware);
    }

    // Name sorts use precomputed collation keys; the order must be Compare's, ties in creation order.
    void nameSortAgreesWithCompare_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<bool>("partAware");
        QTest::addColumn<int>("copies");
        // The last column repeats the whole name set. One copy makes 24 stems x 7 tails x 2 hosts
        // = 336 items; 150 copies make 50400, and those contain many exact duplicates to test the
        // tie rule.
        QTest::newRow("name") << 0 << true << false << 1;
        QTest::newRow("name, parts") << 0 << true << true << 1;
        QTest::newRow("name, parts, descending") << 0 << false << true << 1;
        QTest::newRow("host") << 2 << true << false << 1;
        QTest::newRow("host, descending") << 2 << false << false << 1;
        // Large lists are keyed and sorted on several threads.
        QTest::newRow("name, parts, large list") << 0 << true << true << 150;
        QTest::newRow("host, descending, large list") << 2 << false << false << 150;
    }
    // Compare serves as the reference: each neighbouring pair of the sorted list has to be in its
    // order. Checking neighbours is enough, because an order that holds between each pair of
    // neighbours holds along the whole list.
    void nameSortAgreesWithCompare()
    {
        QFETCH(int, column);
        QFETCH(bool, ascending);
        QFETCH(bool, partAware);
        QFETCH(int, copies);
        // Keys come straight from ICU: composed and decomposed accents, scripts beyond Latin, a
        // character outside the BMP, digit runs, and a name whose key outgrows the first buffer.
        const QStringList stems{"film",  "Film", "FILM", "žluť", "Zlut", "a10",     "a2",   "a02",
                                "a 2",   "",     "Ä",    "b-1",  "b_1",  "e\u0301", "é",    "日本",
                                "Ωmega", "😀",    "0099", "99",   "100",  "a2b10",   "a2b9", QString(700, u'x') + "ž"};
        const QStringList tails{"", ".part1.rar", ".part10.rar", ".part2.rar", ".PART2.rar", ".avi", ".mkv.003"};
        const QList<QByteArray> hosts{"", "a", "B", "b"};
        TUploadList list;
        // The two hosts are picked before the loop body raises id, so with id 0 a name gets "" and
        // "a", and with id 2 the next gets "B" and "b". The second kind of pair differs only in
        // case and so makes ties even in a single copy.
        int id = 0;
        for (int copy = 0; copy < copies; ++copy)
            for (const QString &stem : stems)
                for (const QString &tail : tails)
                    for (const QByteArray &host : {hosts.at(id % 4), hosts.at((id + 1) % 4)}) {
                        auto item = std::make_unique<TUpSoubor>();
                        item->Id = id++;
                        item->Name = stem + tail;
                        item->Host = host;
                        list.Add(std::move(item));
                    }
        list.Sort(ascending, partAware, quint8(column));
        QCOMPARE(list.Count(), id);
        for (int i = 1; i < list.Count(); ++i) {
            const TUpSoubor *a = list.Items(i - 1);
            const TUpSoubor *b = list.Items(i);
            // Multiplying by -1 turns the result round for a descending sort. A tie stays 0, so
            // the id check that follows demands rising ids in both directions.
            const int r = TUploadList::Compare(a, b, quint8(column), partAware) * (ascending ? 1 : -1);
            QVERIFY2(r < 0 || (r == 0 && a->Id < b->Id),
                     qPrintable(a->Name + u'|' + QString::fromLatin1(a->Host) + QStringLiteral(" before ") + b->Name +
                                u'|' + QString::fromLatin1(b->Host)));
        }
    }

    // Id 7 is used twice on purpose. FindById has to return the first match, while IndexOf looks
    // for the object itself: row 2 is found as 2 and not as row 0, which has the same id.
    void listLookups()
    {
        TUploadList list;
        list.Add(MakeItem(7, {"a", "", 0}, 0));
        list.Add(MakeItem(3, {"b", "", 0}, 0));
        list.Add(MakeItem(7, {"c", "", 0}, 0));
        QCOMPARE(list.FindById(7), 0);
        QCOMPARE(list.FindById(3), 1);
        QCOMPARE(list.FindById(99), -1);
        QCOMPARE(list.IndexOf(list.Items(2)), 2);
        TUpSoubor stranger;
        QCOMPARE(list.IndexOf(&stranger), -1);
        // An index outside the list gives a null pointer on both sides, so callers can test the
        // result instead of checking the range first.
        QCOMPARE(list.Items(3), nullptr);
        QCOMPARE(list.Items(-1), nullptr);
        list.Delete(5); // out of range: nothing happens
        list.Delete(0);
        QCOMPARE(Names(list), (QStringList{"b", "c"}));
        list.Clear();
        QCOMPARE(list.Count(), 0);
    }

    // Rows are remembered between look-ups; after every kind of change of the list the answer must
    // still be the item's row now, and a worker that left its item must find nothing.
    void remembersRowsOnlyWhileTheyHold()
    {
        TUploadList list;
        QObject workers[4];
        for (int i = 0; i < 4; ++i) {
            list.Add(MakeItem(i, {QByteArray(1, char('a' + i)), "", 0}, 0));
            list.Items(i)->Worker = &workers[i];
        }
        TUpSoubor *c = list.Items(2);
        const auto rowsAre = [&](int ofC, int ofWorkerC) {
            QCOMPARE(list.IndexOf(c), ofC);
            QCOMPARE(list.IndexOfWorker(&workers[2]), ofWorkerC);
        };
        rowsAre(2, 2);
        list.Move(2, 0);
        rowsAre(0, 0);
        list.Delete(1); // "a", now behind "c"
        rowsAre(0, 0);
        list.Move(0, 2);
        rowsAre(2, 2);
        list.Sort(false, false, 0); // by name, descending: d c b
        QCOMPARE(Names(list), (QStringList{"d", "c", "b"}));
        rowsAre(1, 1);
        c->Worker = nullptr;
        rowsAre(1, -1);
        QCOMPARE(list.IndexOfWorker(&workers[3]), 0);
        QCOMPARE(list.IndexOfWorker(nullptr), -1);
        list.Clear();
        QCOMPARE(list.IndexOfWorker(&workers[3]), -1);
        // A new item at the same place after a clear is found as itself.
        list.Add(MakeItem(9, {"e", "", 0}, 0));
        list.Items(0)->Worker = &workers[0];
        QCOMPARE(list.IndexOfWorker(&workers[0]), 0);
    }

    // Each row starts from stored accounts, adds one more and gives the returned index and the
    // resulting list. At most one account carries the used mark.
    void addOrReplace_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("account");
        QTest::addColumn<int>("expectedIndex");
        QTest::addColumn<QStringList>("expected");

        const QStringList two{"a@x:pa:U", "b@x:pb:"};
        // An account without a user name is refused with -1. Its used mark is not taken over
        // either: a@x stays the used one.
        QTest::newRow("empty user name") << two << ":p:U" << -1 << two;
        QTest::newRow("new, not used") << two << "c@x:pc:" << 2 << QStringList{"a@x:pa:U", "b@x:pb:", "c@x:pc:"};
        QTest::newRow("new and used takes the mark")
            << two << "c@x:pc:U" << 2 << QStringList{"a@x:pa:", "b@x:pb:", "c@x:pc:U"};
        QTest::newRow("same user replaced in place") << two << "b@x:new:" << 1 << QStringList{"a@x:pa:U", "b@x:new:"};
        // A password of five stars means "unchanged": the stored pb survives the replacement,
        // while the other fields come from the new account.
        QTest::newRow("stars keep the stored password")
            << two << "b@x:*****:" << 1 << QStringList{"a@x:pa:U", "b@x:pb:"};
        QTest::newRow("replaced and used takes the mark")
            << two << "b@x:*****:U" << 1 << QStringList{"a@x:pa:", "b@x:pb:U"};
        // Nothing else moves up when the used account is replaced by an unused one, so a list
        // without a used account is a valid state.
        QTest::newRow("replacing the used one unused leaves none used")
            << two << "a@x:pa2:" << 0 << QStringList{"a@x:pa2:", "b@x:pb:"};
        // "A@x" matches no stored user, so it is appended. With no earlier password to keep, the
        // stars are stored as they are.
        QTest::newRow("user names are case-sensitive")
            << two << "A@x:*****:" << 2 << QStringList{"a@x:pa:U", "b@x:pb:", "A@x:*****:"};
        QTest::newRow("into an empty list") << QStringList{} << "a@x:p:U" << 0 << QStringList{"a@x:p:U"};
    }

    void addOrReplace()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, account);
        QFETCH(int, expectedIndex);
        QFETCH(QStringList, expected);

        TAccountList list;
        for (const QString &s : stored) {
            // The starting list is built with the method under test. Each stored user is new, so
            // each call has to append and return the last index; the Describe check then makes
            // sure that no mark or password was changed on the way.
            const int index = list.AddOrReplace(MakeAccount(s));
            QCOMPARE(index, list.Count() - 1);
        }
        QCOMPARE(Describe(list), stored);

        const auto acc = MakeAccount(account);
        QCOMPARE(list.AddOrReplace(acc), expectedIndex);
        QCOMPARE(Describe(list), expected);
        // The list holds the very object passed in, not a copy. For a password of stars this means
        // that the old password is written into the caller's account.
        if (expectedIndex >= 0)
            QCOMPARE(list.Items(expectedIndex), acc.get());
    }

    void tokensUnderLock()
    {
        TAcc acc;
        acc.SetToken("abc");
        acc.SetToken2("def");
        QCOMPARE(acc.GetToken(), QByteArray("abc"));
        QCOMPARE(acc.GetToken2(), QByteArray("def"));
        // The accessors must not leave the lock taken.
        QVERIFY(acc.Lock.tryLock());
        // The check above took the lock itself, so it has to be given back before acc is
        // destroyed.
        acc.Lock.unlock();
    }

    // The size comes from the part length if there is one, else from the size argument, else from
    // the file itself. An argument of 0 means "measure it", and -1 is kept as it is.
    void createUploadItem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint32>("partNumber");
        QTest::addColumn<qint64>("partStart");
        QTest::addColumn<qint64>("partLength");
        QTest::addColumn<qint64>("sizeArg");
        QTest::addColumn<bool>("created");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<qint64>("expectedSize");

        QTest::newRow("whole file measured")
            << "b.avi" << 0 << qint64(0) << qint64(0) << qint64(0) << true << "b.avi" << qint64(3000);
        QTest::newRow("size argument wins")
            << "b.avi" << 0 << qint64(0) << qint64(0) << qint64(5000) << true << "b.avi" << qint64(5000);
        // The part length 2048 beats both the argument 5000 and the real 3000 bytes, and a part
        // number other than 0 is added to the shown name, here as "(3)".
        QTest::newRow("part length wins")
            << "b.avi" << 3 << qint64(1000) << qint64(2048) << qint64(5000) << true << "b.avi(3)" << qint64(2048);
        QTest::newRow("unreadable size given")
            << "b.avi" << 0 << qint64(0) << qint64(0) << qint64(-1) << true << "b.avi" << qint64(-1);
        QTest::newRow("empty file") << "c.avi" << 0 << qint64(0) << qint64(0) << qint64(0) << true << "c.avi"
                                    << qint64(0);
        // The size argument of 10 does not help here: a path that is not an existing file is
        // refused before any size matters.
        QTest::newRow("missing file") << "nothing.avi" << 0 << qint64(0) << qint64(0) << qint64(10) << false << ""
                                      << qint64(0);
        QTest::newRow("folder") << "folder.avi" << 0 << qint64(0) << qint64(0) << qint64(10) << false << ""
                                << qint64(0);
        QTest::newRow("empty path") << "" << 0 << qint64(0) << qint64(0) << qint64(10) << false << "" << qint64(0);
    }

    void createUploadItem()
    {
        QFETCH(QString, name);
        QFETCH(qint32, partNumber);
        QFETCH(qint64, partStart);
        QFETCH(qint64, partLength);
        QFETCH(qint64, sizeArg);
        QFETCH(bool, created);
        QFETCH(QString, expectedName);
        QFETCH(qint64, expectedSize);

        UploadQueue queue;
        QSignalSpy optionsSpy(&queue, &UploadQueue::itemOptionsCreated);
        QSignalSpy subtitlesSpy(&queue, &UploadQueue::subtitlesWanted);
        TProfileSettings defaults;
        defaults.Private = true;
        defaults.Adult = true;
        defaults.Each = true;
        defaults.Desc = QStringLiteral("Popis videa ěščř");
        defaults.Pass = QStringLiteral("heslo");
        defaults.Lang = "sk";
        defaults.TDir = 42;
        defaults.Subtitles = true;

        // file() with an empty name would give the folder instead of an empty path, so the empty
        // case is passed by hand.
        const QString path = name.isEmpty() ? QString() : file(name);
        // The call takes length, start, number, while the table lists number, start, length.
        // Length and start have the same type, so the compiler would not notice a swap.
        TUpSoubor *item = queue.CreateUploadItem(path, UpState::Paused, &defaults, "resume", partLength, partStart,
                                                 partNumber, sizeArg);
        // A refused path leaves no trace: no list entry and no signal. The return is needed
        // because the checks below read through item.
        if (!created) {
            QCOMPARE(item, nullptr);
            QCOMPARE(queue.List().Count(), 0);
            QCOMPARE(optionsSpy.count(), 0);
            return;
        }
        QVERIFY(item);
        QCOMPARE(queue.List().Count(), 1);
        QCOMPARE(queue.List().Items(0), item);
        QCOMPARE(item->Id, 0);
        QCOMPARE(item->Name, expectedName);
        QCOMPARE(item->Path, path);
        QCOMPARE(item->Size, expectedSize);
        // Integer division drops the rest: 3000 bytes give 2, and an unknown size of -1 gives 0.
        QCOMPARE(item->SizeKB, expectedSize / 1024);
        QCOMPARE(item->State, UpState::Paused);
        QCOMPARE(item->PartNumber, partNumber);
        QCOMPARE(item->PartStart, partStart);
        QCOMPARE(item->PartLength, partLength);
        QCOMPARE(item->ChunkData, QByteArray("resume"));
        // The three running figures start at -1, not 0, so "nothing known yet" can be told from a
        // measured zero.
        QCOMPARE(item->Speed, -1.0);
        QCOMPARE(item->Remaining, -1.0);
        QCOMPARE(item->Elapsed, -1.0);
        QCOMPARE(item->Tries, 0);
        QVERIFY(!item->RemoveWhenEnded);
        QVERIFY(!item->FromFolderMonitor);
        QVERIFY(item->Link.isEmpty());
        QVERIFY(!item->Worker);

        QVERIFY(item->Options.Private);
        QVERIFY(item->Options.Adult);
        QVERIFY(item->Options.Each);
        QCOMPARE(item->Options.Desc, defaults.Desc);
        QCOMPARE(item->Options.Pass, defaults.Pass);
        QCOMPARE(item->Options.Lang, QByteArray("sk"));
        QCOMPARE(item->Options.TDir, 42);
        QCOMPARE(optionsSpy.count(), 1);
        // One signal is expected because defaults.Subtitles is set; it carries the new item
        // itself.
        QCOMPARE(subtitlesSpy.count(), 1);
        QCOMPARE(subtitlesSpy.at(0).at(0).value<TUpSoubor *>(), item);

        // The defaults are a copy: later edits of the defaults leave the item alone.
        defaults.Desc = QStringLiteral("other");
        QCOMPARE(item->Options.Desc, QStringLiteral("Popis videa ěščř"));
    }

    // Without defaults the options keep their empty values and itemOptionsCreated is not sent. The
    // same path may be added twice, and the failed call in between must not use up an id.
    void createWithoutDefaultsAndIdsGrow()
    {
        UploadQueue queue;
        QSignalSpy optionsSpy(&queue, &UploadQueue::itemOptionsCreated);
        TUpSoubor *first = queue.CreateUploadItem(file("a.avi"), UpState::Done, nullptr, {}, 0, 0, 0, 0);
        QVERIFY(!queue.CreateUploadItem(file("gone.avi"), UpState::Ready, nullptr, {}, 0, 0, 0, 0));
        // The flag marks items created from now on; the first item, made before it was set, stays
        // unmarked.
        queue.SetAddingFromFolderMonitor(true);
        TUpSoubor *second = queue.CreateUploadItem(file("a.avi"), UpState::Ready, nullptr, {}, 0, 0, 0, 0);
        QVERIFY(first && second);
        QCOMPARE(first->Id, 0);
        QCOMPARE(second->Id, 1); // a failed create uses no id
        QVERIFY(!first->FromFolderMonitor);
        QVERIFY(second->FromFolderMonitor);
        QVERIFY(!first->Options.Private);
        QVERIFY(first->Options.Lang.isEmpty());
        QCOMPARE(first->Options.TDir, 0);
        QCOMPARE(optionsSpy.count(), 0);
    }

    void addPendingFiles_data()
    {
        QTest::addColumn<QStringList>("pending");
        QTest::addColumn<QStringList>("expectedNames");

        QTest::newRow("sorted") << QStringList{"b.avi", "a.avi"} << QStringList{"a.avi", "b.avi"};
        QTest::newRow("repeats and empty lines dropped")
            << QStringList{"b.avi", "", "a.avi", "b.avi", "", "a.avi", "b.avi"} << QStringList{"a.avi", "b.avi"};
        // Names that differ only in case are separate files, so neither is dropped as a repeat,
        // and the upper-case one comes first. The sliced intake below shows that case does not
        // separate names that differ otherwise.
        QTest::newRow("case differs: two files")
            << QStringList{"a.avi", "A.avi", "a.avi", "A.avi"} << QStringList{"A.avi", "a.avi"};
        QTest::newRow("missing and folders dropped")
            << QStringList{"gone.avi", "c.avi", "folder.avi"} << QStringList{"c.avi"};
        // The pending list is not empty here, only useless, so no file dialog may open; the test
        // checks that nothing was asked.
        QTest::newRow("nothing exists") << QStringList{"gone.avi"} << QStringList{};
    }

    void addPendingFiles()
    {
        QFETCH(QStringList, pending);
        QFETCH(QStringList, expectedNames);

        ScopedScriptedPrompt prompt;
        UploadQueue queue;
        QSignalSpy addedSpy(&queue, &UploadQueue::itemsAdded);
        QSignalSpy statusSpy(&queue, &UploadQueue::statusTextChanged);
        for (const QString &p : pending)
            queue.PendingFiles() << (p.isEmpty() ? QString() : file(p));
        queue.AddPendingFiles();

        QCOMPARE(Names(queue.List()), expectedNames);
        QVERIFY(queue.PendingFiles().isEmpty());
        QVERIFY(prompt.prompt.asked.isEmpty()); // no dialog, no message for missing files
        for (int i = 0; i < queue.List().Count(); ++i) {
            QCOMPARE(queue.List().Items(i)->State, UpState::Ready);
            QCOMPARE(queue.List().Items(i)->Size, QFileInfo(queue.List().Items(i)->Path).size());
        }
        // Both signals come once per intake, not once per file, and stay away when nothing was
        // added.
        QCOMPARE(addedSpy.count(), expectedNames.isEmpty() ? 0 : 1);
        QCOMPARE(statusSpy.count(), expectedNames.isEmpty() ? 0 : 1);
        if (!statusSpy.isEmpty())
            QCOMPARE(statusSpy.at(0).at(0).toString(), QStringLiteral("State: ready ..."));
        // The arguments are the first new row and the number of new rows: two files give 0 and 2,
        // where a last row would have been 1.
        if (!expectedNames.isEmpty())
            QCOMPARE(addedSpy.at(0), (QList<QVariant>{0, int(expectedNames.size())}));

        // The queue allows repeats: adding the same files again adds them again.
        for (const QString &p : pending)
            queue.PendingFiles() << (p.isEmpty() ? QString() : file(p));
        queue.AddPendingFiles();
        // Repeats are dropped within one intake only. After {"b.avi", "a.avi"} twice the list
        // holds four items.
        QCOMPARE(queue.List().Count(), 2 * expectedNames.size());
    }

    // A large intake is made a slice per event, in the order and with the de-duplication of a small
    // one; a second intake meanwhile clears only its own pending paths and comes after the first.
    void addPendingFilesInSlices()
    {
        QTemporaryDir dir;
        QStringList paths;
        QStringList names;
        // Two full slices and 300 files more, so the intake cannot end within the first call.
        // Every third name starts with a capital V and the numbers are padded with zeros, so the
        // names are in the expected order only if the sort ignores case.
        for (int i = 0; i < 2 * UploadQueue::IntakeSlice + 300; ++i) {
            names << QStringLiteral("%1%2.mp4").arg(QChar(i % 3 ? u'v' : u'V')).arg(i, 5, 10, QLatin1Char('0'));
            paths << dir.filePath(names.last());
            WriteFile(paths.last(), 0);
        }
        ScopedScriptedPrompt prompt;
        UploadQueue queue;
        QSignalSpy statusSpy(&queue, &UploadQueue::statusTextChanged);
        // The first 50 paths appear twice, an empty one is added and the whole is reversed, so the
        // expected result depends on sorting, de-duplication and dropping of empties working
        // across slices.
        QStringList pending = paths + paths.mid(0, 50) + QStringList{QString()};
        std::reverse(pending.begin(), pending.end());
        queue.PendingFiles() = pending;
        queue.AddPendingFiles();
        // The first slice is added within the call. The others need the event loop, which has not
        // run yet, so the count is exact and the final status text is still to come.
        QCOMPARE(queue.List().Count(), UploadQueue::IntakeSlice);
        QVERIFY(statusSpy.isEmpty());

        queue.PendingFiles() << file("b.avi") << file("a.avi");
        queue.AddPendingFiles();
        QVERIFY(queue.PendingFiles().isEmpty());
        // The second intake has already taken its paths out of the pending list, but may not add
        // them while the first is unfinished, or they would land among its files.
        QCOMPARE(queue.List().Count(), UploadQueue::IntakeSlice);
        // Runs the event loop until the remaining slices are in or the wait times out. The 50
        // repeats are gone, and the 2 are the files of the second intake.
        QTRY_COMPARE(queue.List().Count(), paths.size() + 2);
        QCOMPARE(Names(queue.List()), names + QStringList({"a.avi", "b.avi"}));
        QVERIFY(!statusSpy.isEmpty());
        QVERIFY(prompt.prompt.asked.isEmpty());
    }

    // Every path keeps the folder-monitor mark it was taken with, in whichever slice it is made an
    // item: 1 501 watched files at once, and watched files that arrive behind a large drop (whose
    // slices then come while the mark is off, or on while the drop's slices are made).
    void intakeKeepsFolderMonitorMark_data()
    {
        QTest::addColumn<int>("dropped");
        QTest::addColumn<int>("watched");
        QTest::newRow("1 501 watched files") << 0 << UploadQueue::IntakeSlice + 1;
        QTest::newRow("watched files behind a large drop") << UploadQueue::IntakeSlice + 1 << 3;
        QTest::newRow("a large watched intake, then a drop") << 0 << 2 * UploadQueue::IntakeSlice;
    }
    void intakeKeepsFolderMonitorMark()
    {
        QFETCH(int, dropped);
        QFETCH(int, watched);
        QTemporaryDir dir;
        QStringList droppedPaths, watchedPaths;
        for (int i = 0; i < dropped; ++i) {
            droppedPaths << dir.filePath(QStringLiteral("d%1.mp4").arg(i, 5, 10, QLatin1Char('0')));
            WriteFile(droppedPaths.last(), 0);
        }
        for (int i = 0; i < watched; ++i) {
            watchedPaths << dir.filePath(QStringLiteral("w%1.mp4").arg(i, 5, 10, QLatin1Char('0')));
            WriteFile(watchedPaths.last(), 0);
        }
        ScopedScriptedPrompt prompt;
        UploadQueue queue;
        if (dropped > 0) {
            queue.PendingFiles() = droppedPaths;
            queue.AddPendingFiles();
        }
        queue.SetAddingFromFolderMonitor(true);
        queue.PendingFiles() = watchedPaths;
        queue.AddPendingFiles();
        queue.SetAddingFromFolderMonitor(false);
        // A drop after the watched files (the window's drop handler leaves the mark off).
        const QString late = file(QStringLiteral("b.avi"));
        if (dropped == 0) {
            queue.PendingFiles() = QStringList{late};
            queue.AddPendingFiles();
        }
        const int total = dropped + watched + (dropped == 0 ? 1 : 0);
        QTRY_COMPARE(queue.List().Count(), total);
        const QSet<QString> marked(watchedPaths.begin(), watchedPaths.end());
        int flagged = 0;
        for (int i = 0; i < queue.List().Count(); ++i) {
            const TUpSoubor *item = queue.List().Items(i);
            QVERIFY2(item->FromFolderMonitor == marked.contains(item->Path), qPrintable(item->Path));
            flagged += item->FromFolderMonitor ? 1 : 0;
        }
        QCOMPARE(flagged, watched);
        QVERIFY(!queue.AddingFromFolderMonitor());
    }

    // Files taken from the pending list get the queue's own defaults, which are edited here
    // through the reference that Defaults() returns.
    void addPendingFilesUsesDefaults()
    {
        ScopedScriptedPrompt prompt;
        UploadQueue queue;
        queue.Defaults().Private = true;
        queue.Defaults().Lang = "us";
        queue.Defaults().TDir = 7;
        queue.PendingFiles() << file("a.avi");
        queue.AddPendingFiles();
        QCOMPARE(queue.List().Count(), 1);
        QVERIFY(queue.List().Items(0)->Options.Private);
        QCOMPARE(queue.List().Items(0)->Options.Lang, QByteArray("us"));
        QCOMPARE(queue.List().Items(0)->Options.TDir, 7);
    }

    void emptyPendingOpensDialog_data()
    {
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QStringList>("expectedNames");
        QTest::addColumn<QString>("expectedDir");

        // An empty answer is a cancelled dialog: the remembered folder stays. "TMP" in the other
        // row is a marker that the test replaces with the path of its own folder.
        QTest::newRow("cancel adds nothing") << QStringList{} << QStringList{} << "/start/dir";
        // The dialog's answer comes after the sorting step: its order stays.
        QTest::newRow("chosen files added in the chosen order")
            << QStringList{"c.avi", "a.avi", "gone.avi"} << QStringList{"c.avi", "a.avi"} << "TMP";
    }

    void emptyPendingOpensDialog()
    {
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, expectedNames);
        QFETCH(QString, expectedDir);

        FolderRecordingPrompt prompt;
        SetPrompt(&prompt);
        auto restore = qScopeGuard([] { SetPrompt(nullptr); });
        QStringList answer;
        for (const QString &c : chosen)
            answer << file(c);
        prompt.inner.fileAnswers << answer;

        UploadQueue queue;
        QString dir = QStringLiteral("/start/dir");
        queue.SetDirAccess([&dir] { return dir; }, [&dir](const QString &d) { dir = d; });
        queue.PendingFiles() << QString() << QString();
        queue.AddPendingFiles();

        QCOMPARE(prompt.inner.asked.size(), 1);
        QVERIFY(prompt.inner.asked.first().startsWith(QLatin1String("files: ")));
        QCOMPARE(prompt.startFolders, QStringList{"/start/dir"});
        // The video types of Add folder, in either case, then all files.
        const QStringList filters = prompt.inner.filters.value(0).split(QStringLiteral(";;"));
        QCOMPARE(filters.size(), 2);
        const QStringList offered = filters[0].section(u'(', 1).chopped(1).split(u' ');
        for (const QString &pattern : VideoExtensionList().split(u';')) {
            QVERIFY2(offered.contains(pattern), qPrintable(pattern));
            QVERIFY2(offered.contains(pattern.toUpper()), qPrintable(pattern));
        }
        QCOMPARE(filters[1], QStringLiteral("All files (*)"));
        QCOMPARE(Names(queue.List()), expectedNames);
        QCOMPARE(dir, expectedDir == QLatin1String("TMP") ? QFileInfo(m_dir.path()).absoluteFilePath() : expectedDir);
        QVERIFY(queue.PendingFiles().isEmpty());
    }

    // The four lists of a row run in parallel: at each tick, in milliseconds, a save is asked for
    // with that interval and the answer is compared. The time of the last save carries over from
    // step to step.
    void timedQueueSave_data()
    {
        QTest::addColumn<QList<quint32>>("ticks");
        QTest::addColumn<QList<int>>("intervals");
        QTest::addColumn<QList<bool>>("saveRunning");
        QTest::addColumn<QList<bool>>("expectedSaves");

        QTest::newRow("first occasion saves at once")
            << QList<quint32>{5} << QList<int>{20} << QList<bool>{false} << QList<bool>{true};
        // From 1000 to 21999 is 20999 ms, which is 20 whole seconds and not more than 20. At 22000
        // it is 21, so a save is made, and 40000 is only 18 s after that one.
        QTest::newRow("more than 20 s, in whole seconds")
            << QList<quint32>{1000, 21999, 22000, 40000} << QList<int>{20, 20, 20, 20}
            << QList<bool>{false, false, false, false} << QList<bool>{true, false, true, false};
        // Both intervals measure from the same last save. The save at 30000 makes 91000 only 61 s
        // old for the 90 s rule; measured from 0 it would have been 91 and due. At 121000 the
        // distance is 91 s.
        QTest::newRow("90 s rule shares the tick")
            << QList<quint32>{0, 30000, 91000, 121000} << QList<int>{90, 20, 90, 90}
            << QList<bool>{false, false, false, false} << QList<bool>{true, true, false, true};
        // The skipped attempt at 30000 must not count as a save. At 31000 the distance is still 31
        // s from tick 0; had the skip moved the tick, it would be 1 s and nothing would be saved.
        QTest::newRow("running save skips and keeps the tick")
            << QList<quint32>{0, 30000, 31000} << QList<int>{20, 20, 20} << QList<bool>{false, true, false}
            << QList<bool>{true, false, true};
        // Subtraction that wraps would give 4196 ms, thus 4 s and no save. The row expects a save,
        // so a tick that has fallen back past zero makes one due.
        QTest::newRow("tick wrap counts as a distance") << QList<quint32>{0xFFFFF000u, 100} << QList<int>{20, 20}
                                                        << QList<bool>{false, false} << QList<bool>{true, true};
    }

    void timedQueueSave()
    {
        QFETCH(QList<quint32>, ticks);
        QFETCH(QList<int>, intervals);
        QFETCH(QList<bool>, saveRunning);
        QFETCH(QList<bool>, expectedSaves);

        UploadQueue queue;
        quint32 now = 0;
        bool running = false;
        int saves = 0;
        // The functions read now and running by reference, so changing the locals in the loop is
        // all it takes to move the clock or to pretend that a save is under way.
        queue.SetClock([&now] { return now; });
        queue.SetQueueSaver([&saves] { ++saves; }, [&running] { return running; });
        for (int i = 0; i < ticks.size(); ++i) {
            now = ticks.at(i);
            running = saveRunning.at(i);
            const int before = saves;
            // The return value and the call of the saver are checked separately, as they have to
            // agree at each step.
            QCOMPARE(queue.SaveQueueIfDue(intervals.at(i)), expectedSaves.at(i));
            QCOMPARE(saves - before, expectedSaves.at(i) ? 1 : 0);
        }
    }

    void addPendingFilesSavesQueueWhenDue()
    {
        ScopedScriptedPrompt prompt;
        UploadQueue queue;
        quint32 now = 100000;
        int saves = 0;
        queue.SetClock([&now] { return now; });
        // No second function is given here, so the queue has to manage without being able to ask
        // whether a save is running.
        queue.SetQueueSaver([&saves, &queue] {
            ++saves;
            QCOMPARE(queue.List().Count(), saves); // the save sees the new item
        });
        queue.PendingFiles() << file("a.avi");
        queue.AddPendingFiles();
        QCOMPARE(saves, 1);
        // Five seconds after the first save the next one is not yet due, but the file is added all
        // the same.
        now += 5000;
        queue.PendingFiles() << file("b.avi");
        queue.AddPendingFiles();
        QCOMPARE(saves, 1);
        QCOMPARE(queue.List().Count(), 2);
    }

    void setItemState()
    {
        UploadQueue queue;
        QSignalSpy spy(&queue, &UploadQueue::itemStateChanged);
        queue.CreateUploadItem(file("b.avi"), UpState::Ready, nullptr, {}, 0, 0, 0, 0);
        TUpSoubor *a = queue.CreateUploadItem(file("a.avi"), UpState::Ready, nullptr, {}, 0, 0, 0, 0);
        // The signal has to carry the current row. After the sort a.avi is in row 0 although it
        // was created second with id 1, so a row taken from the id would show up as wrong.
        queue.List().Sort(true, false, 0); // a.avi moves to row 0
        queue.SetItemState(a, UpState::Error, "HTTP 500");
        QCOMPARE(a->State, UpState::Error);
        QCOMPARE(a->StateText, QByteArray("HTTP 500"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 0);
        // An empty detail clears the text left by the error, so an old message does not stay on an
        // item that is ready again.
        queue.SetItemState(a, UpState::Ready, {});
        QVERIFY(a->StateText.isEmpty());

        // An item no longer in the list changes but no row is repainted.
        TUpSoubor loose;
        loose.Id = 99;
        queue.SetItemState(&loose, UpState::Done, {});
        QCOMPARE(loose.State, UpState::Done);
        // The two signals are those of the error and the ready change; the loose item added none.
        QCOMPARE(spy.count(), 2);
    }

    void stateDisplayText_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QByteArray>("detail");
        QTest::addColumn<QString>("expected");

        QTest::newRow("ready") << int(UpState::Ready) << QByteArray() << "Ready";
        QTest::newRow("paused") << int(UpState::Paused) << QByteArray() << "Paused";
        QTest::newRow("process") << int(UpState::Process) << QByteArray() << "Process";
        QTest::newRow("error without detail") << int(UpState::Error) << QByteArray() << "Failed";
        // The detail is stored as bytes and decoded as UTF-8 for display, which the accented
        // letter checks.
        QTest::newRow("error with detail") << int(UpState::Error) << QByteArray("HTTP 500 ž") << "Failed: HTTP 500 ž";
        QTest::newRow("aborted") << int(UpState::Aborted) << QByteArray() << "Stopped";
        QTest::newRow("detail shown only for errors") << int(UpState::Done) << QByteArray("old") << "Done";
    }

    void stateDisplayText()
    {
        QFETCH(int, state);
        QFETCH(QByteArray, detail);
        QFETCH(QString, expected);
        // The expected texts are the untranslated English ones, so no translation may be active
        // when they are compared.
        ClearTranslation();
        TUpSoubor item;
        item.State = UpState(state);
        item.StateText = detail;
        QCOMPARE(StateDisplayText(item), expected);
    }

    // Process is the one state listed here in which the item waits for its worker; in the other
    // five it leaves the list at once.
    void removeItem_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("removedAtOnce");

        QTest::newRow("ready") << int(UpState::Ready) << true;
        QTest::newRow("paused") << int(UpState::Paused) << true;
        QTest::newRow("error") << int(UpState::Error) << true;
        QTest::newRow("aborted") << int(UpState::Aborted) << true;
        QTest::newRow("done") << int(UpState::Done) << true;
        QTest::newRow("process") << int(UpState::Process) << false;
    }

    void removeItem()
    {
        QFETCH(int, state);
        QFETCH(bool, removedAtOnce);

        UploadQueue queue;
        QSignalSpy removedSpy(&queue, &UploadQueue::itemRemoved);
        queue.CreateUploadItem(file("a.avi"), UpState::Ready, nullptr, {}, 0, 0, 0, 0);
        TUpSoubor *item = queue.CreateUploadItem(file("b.avi"), UpState(state), nullptr, {}, 0, 0, 0, 0);
        FakeWorker worker;
        // Only the running case gets a worker. Without one, even an item in state Process would be
        // removed at once, as a later test shows.
        if (UpState(state) == UpState::Process)
            item->Worker = &worker;

        queue.RemoveItem(item);
        if (removedAtOnce) {
            QCOMPARE(queue.List().Count(), 1);
            QCOMPARE(queue.List().Items(0)->Name, QStringLiteral("a.avi"));
            QCOMPARE(removedSpy.count(), 1);
            // The signal carries the row the item had, here 1. The item itself is not touched
            // after the removal, because the list owns it.
            QCOMPARE(removedSpy.at(0).at(0).toInt(), 1);
            return;
        }
        QCOMPARE(queue.List().Count(), 2);
        // Removal of a running item is only noted: the flag is set, one stop is requested and the
        // row stays until the worker has ended.
        QVERIFY(item->RemoveWhenEnded);
        QCOMPARE(worker.stopRequests, 1);
        QCOMPARE(removedSpy.count(), 0);

        // The end of the worker: it is no longer uploading, and the end handler removes the item.
        queue.SetItemState(item, UpState::Aborted, {});
        item->Worker = nullptr;
        // The same call as before now removes the item, since state and worker no longer say that
        // it is running.
        queue.RemoveItem(item);
        QCOMPARE(queue.List().Count(), 1);
        QCOMPARE(removedSpy.count(), 1);
    }

    // With a stop function set, the queue hands the running item to it instead of asking the
    // worker directly; the item is still flagged and stays in the list.
    void removeRunningItemThroughScheduler()
    {
        UploadQueue queue;
        QList<TUpSoubor *> stopped;
        queue.SetStopUpload([&stopped](TUpSoubor *item) { stopped << item; });
        FakeWorker worker;
        TUpSoubor *item = queue.CreateUploadItem(file("a.avi"), UpState::Process, nullptr, {}, 0, 0, 0, 0);
        item->Worker = &worker;
        queue.RemoveItem(item);
        QCOMPARE(stopped, QList<TUpSoubor *>{item});
        QCOMPARE(worker.stopRequests, 0); // the scheduler's stop replaced the default
        QCOMPARE(queue.List().Count(), 1);
        QVERIFY(item->RemoveWhenEnded);

        // An empty stop brings the default back.
        queue.SetStopUpload({});
        // The item already carries the flag from the first call, and a repeated removal still asks
        // for a stop, this time the worker itself.
        queue.RemoveItem(item);
        QCOMPARE(worker.stopRequests, 1);
        QCOMPARE(stopped.size(), 1);
        item->Worker = nullptr;
    }

    void removeProcessItemWithoutWorker()
    {
        // No worker would ever end it, so waiting for the end would keep the item forever.
        UploadQueue queue;
        QSignalSpy removedSpy(&queue, &UploadQueue::itemRemoved);
        TUpSoubor *item = queue.CreateUploadItem(file("a.avi"), UpState::Process, nullptr, {}, 0, 0, 0, 0);
        queue.RemoveItem(item);
        QCOMPARE(queue.List().Count(), 0);
        QCOMPARE(removedSpy.count(), 1);
    }

    void isAnyUploadRunning()
    {
        UploadQueue queue;
        QVERIFY(!queue.IsAnyUploadRunning());
        TUpSoubor *a = queue.CreateUploadItem(file("a.avi"), UpState::Process, nullptr, {}, 0, 0, 0, 0);
        queue.CreateUploadItem(file("b.avi"), UpState::Ready, nullptr, {}, 0, 0, 0, 0);
        // The answer depends on the worker and not on the state: a.avi is in Process but has no
        // worker yet.
        QVERIFY(!queue.IsAnyUploadRunning()); // a Process state alone is not a running worker

        auto *worker = new FakeWorker;
        a->Worker = worker;
        QVERIFY(queue.IsAnyUploadRunning());
        worker->working = false;
        QVERIFY(!queue.IsAnyUploadRunning());
        // Set back to true before the delete, so that the false below can only come from Worker
        // having cleared itself and not from an idle worker.
        worker->working = true;
        delete worker; // a worker frees itself when it ends
        QVERIFY(!a->Worker);
        QVERIFY(!queue.IsAnyUploadRunning());

        // A live worker object whose controls are unknown is taken as running.
        QObject other;
        a->Worker = &other;
        QVERIFY(queue.IsAnyUploadRunning());
        a->Worker = nullptr;
    }
};

// Provides main() with a QCoreApplication and no GUI. The application object is needed for the
// event loop that the sliced intake relies on.
QTEST_GUILESS_MAIN(TestUploadModel)
#include "tst_uploadmodel.moc"
