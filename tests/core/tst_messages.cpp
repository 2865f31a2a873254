#include "core/messages.h"

#include <QFile>
#include <QtTest>

namespace {

// Reads from the source tree rather than from the compiled resources, so that shippedAsResources()
// has an independent copy to compare with. A file that cannot be opened gives an empty array;
// shippedTranslations() checks for that before it parses.
QByteArray sourceTranslation(const char *name)
{
    QFile file(QStringLiteral(VU_SOURCE_DIR "/app/resources/lang/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Deliberately incomplete: two constants out of 39, so a load leaves the others to their built-in
// texts. The bytes are UTF-8 with plain "\n" line ends; encodings_data() derives its other
// variants from exactly this form.
const QByteArray kSmallCzech = "TargetApplication=VidobranaUploader\n"
                               "LANGID=1029\n"
                               "\n"
                               "[$CONSTANTS]\n"
                               "state_Ready=Připraven\n"
                               "quit_message=Probíhá upload, opravdu ukončit?\n";

} // namespace

class TestMessages final : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row too. Without it, a language loaded by one test would still be
    // active in the next, and the !TranslationLoaded() check in defaultsBeforeAnyLoad() would
    // depend on the order of the tests.
    void init() { ClearTranslation(); }
    void cleanupTestCase() { ClearTranslation(); }

    void defaultsBeforeAnyLoad_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        const QList<std::pair<const char *, const char *>> table{
            {"akt_aktu", "Program is out-of-date, please update."},
            {"akt_aktu1", "This is up-to-date version, do you still want update program?"},
            {"akt_aktu2", "Do you really want update your program automatically?"},
            {"akt_aktu3", "(program will download update - about 2MB)"},
            {"akt_aktu4", "Update failed!"},
            {"akt_aktu5", "New version available."},
            {"ChooseFolderName", "Zvolte název složky"},
            {"FolderName", "Název"},
            {"MaxSpeed", "Nastavit maximální rychlost (kB/s)"},
            {"message_finish", "Upload finished ..."},
            {"mess_not_sent", "Message not sent"},
            {"mess_sent", "Message sent"},
            {"no_connection", "Connection not established, check connection"},
            {"no_hibernate", "Your PC probably doesn't support suspend mode"},
            {"no_link", "Error: Download link not found!"},
            {"no_sleep", "Your PC probably doesn't support hibernation"},
            {"Processing", "(Zpracovává se)"},
            {"q_service_wait", "State: the service cannot be reached, next try at %1 ..."},
            {"quit_message", "Upload in progress, do you really want to quit?"},
            {"reupload_message", "Do you really want to re-upload finished file?"},
            {"sec_file_changed", "It is no longer the file that was added."},
            {"sec_folder_refused", "This folder cannot be used: its path leads through a link of another user."},
            {"sec_link_refused", "Its path leads through a link of another user."},
            {"sec_not_regular", "It is not a regular file."},
            {"sec_path_missing", "The file does not exist."},
            {"SelDir", "Select a directory"},
            {"state1", "State: no files to upload ..."},
            {"state2", "State: update program!"},
            {"state3", "State: upload in progress ..."},
            {"state4", "State: ready ..."},
            {"state5", "State: upload stopped ..."},
            {"state6", "State: finishing upload ..."},
            {"state7", "State: update check ..."},
            {"state8", "State: check connection ..."},
            {"state9", "State: new version available"},
            {"state_Aborted", "Stopped"},
            {"state_Done", "Done"},
            {"state_Error", "Failed"},
            {"state_Load", "Loading"},
            {"state_Paused", "Paused"},
            {"state_Process", "Process"},
            {"state_Ready", "Ready"},
            {"ver_avail", "Available version:"},
            {"ver_current", "Current version:"},
            {"ver_min", "Minimal required version:"},
            {"desk_metered", "State: paused, the connection is metered ..."},
            {"desk_video_files", "Video files"},
            {"desk_all_files", "All files"},
        };
        QCOMPARE(table.size(), 48);
        for (const auto &[name, text] : table)
            QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(text);
    }

    void defaultsBeforeAnyLoad()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QVERIFY(!TranslationLoaded());
        // With no language loaded, both lookups must agree. They part ways after a load:
        // ConstantText() follows the language, while DefaultConstantText() keeps giving the
        // built-in text.
        QCOMPARE(ConstantText(name), text);
        QCOMPARE(DefaultConstantText(name), text);
        QVERIFY(ConstantNames().contains(name));
    }

    void catalogueHasExactlyTheKnownNames()
    {
        const QStringList names = ConstantNames();
        QCOMPARE(names.size(), 57);
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 57);
        QCOMPARE(ConstantText(QStringLiteral("no_such_constant")), QStringLiteral("no_such_constant"));
        QCOMPARE(DefaultConstantText(QStringLiteral("no_such_constant")), QString());
    }

    // Every constant of a shipped translation switches when it is loaded; the Slovak file leaves out the
    // five whose Slovak text is the built-in one.
    void shippedTranslations_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("langId");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QString>("quitMessage");
        QTest::addColumn<QStringList>("states");
        // The states list follows the index of StateNames(): 0 ready, 1 paused, 2 in process, 3
        // error, 4 aborted, 5 done. Reordering a list here makes the last loop of
        // shippedTranslations() compare the wrong pairs.
        QTest::newRow("czech") << sourceTranslation("LNG_CZ") << 1029 << QStringList()
                               << QStringLiteral("Probíhá upload, opravdu ukončit?")
                               << QStringList{QStringLiteral("Připraven"), QStringLiteral("Pozastaveno"),
                                              QStringLiteral("Probíhá"),   QStringLiteral("Chyba"),
                                              QStringLiteral("Zastaveno"), QStringLiteral("Hotovo")};
        QTest::newRow("slovak") << sourceTranslation("LNG_SK") << 1051
                                << QStringList{QStringLiteral("ChooseFolderName"), QStringLiteral("FolderName"),
                                               QStringLiteral("MaxSpeed"), QStringLiteral("Processing"),
                                               QStringLiteral("SelDir")}
                                << QStringLiteral("Prebieha upload, naozaj ukončiť?")
                                << QStringList{QStringLiteral("Pripravený"), QStringLiteral("Pozastavené"),
                                               QStringLiteral("Prebieha"),   QStringLiteral("Chyba"),
                                               QStringLiteral("Zastavené"),  QStringLiteral("Hotovo")};
    }

    void shippedTranslations()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, langId);
        QFETCH(QStringList, absent);
        QFETCH(QString, quitMessage);
        QFETCH(QStringList, states);
        QVERIFY(!bytes.isEmpty());
        const QStringList builtInCzech{QStringLiteral("ChooseFolderName"), QStringLiteral("FolderName"),
                                       QStringLiteral("MaxSpeed"), QStringLiteral("Processing")};

        QVERIFY(LoadTranslationText(bytes));
        QVERIFY(TranslationLoaded());
        const TranslationFile file = ActiveTranslation();
        QCOMPARE(file.langId(), langId);
        QCOMPARE(file.header.value(QStringLiteral("SourceLANGID")), QStringLiteral("1033"));

        for (const QString &name : ConstantNames()) {
            if (absent.contains(name)) {
                QCOMPARE(ConstantText(name), DefaultConstantText(name));
            } else {
                QVERIFY2(file.constants.contains(name), qPrintable(name));
                QCOMPARE(ConstantText(name), file.constants.value(name));
                if (!builtInCzech.contains(name))
                    QVERIFY2(ConstantText(name) != DefaultConstantText(name), qPrintable(name));
            }
        }
        for (auto it = file.constants.cbegin(); it != file.constants.cend(); ++it)
            QVERIFY2(ConstantNames().contains(it.key()), qPrintable(it.key()));
        QCOMPARE(file.constants.size() + absent.size(), 57);
        QCOMPARE(ConstantText(QStringLiteral("quit_message")), quitMessage);
        QCOMPARE(ConstantText(QStringLiteral("MaxSpeed")), QStringLiteral("Nastavit maximální rychlost (kB/s)"));
        for (int state = 0; state < 6; ++state)
            QCOMPARE(StateNames(state), states.at(state));
    }

    void shippedAsResources()
    {
        // Registers the compiled resource collection explicitly. When resources are linked in from
        // a static library, the linker may drop their automatic registration, and the ":/lang"
        // paths would then not be found.
        Q_INIT_RESOURCE(resources);
        QCOMPARE(TranslationResourcePath(1029), QStringLiteral(":/lang/LNG_CZ"));
        QCOMPARE(TranslationResourcePath(1051), QStringLiteral(":/lang/LNG_SK"));
        // A language without a file of its own is given the Czech one. 1033 is also the value both
        // shipped files carry as SourceLANGID.
        QCOMPARE(TranslationResourcePath(1033), QStringLiteral(":/lang/LNG_CZ"));
        QCOMPARE(TranslationResource(1029), sourceTranslation("LNG_CZ"));
        QCOMPARE(TranslationResource(1051), sourceTranslation("LNG_SK"));
    }

    void missingConstantFallsBack()
    {
        QVERIFY(LoadTranslationText(kSmallCzech));
        QCOMPARE(ConstantText(QStringLiteral("quit_message")), QStringLiteral("Probíhá upload, opravdu ukončit?"));
        // state3 is not in the small file, so its English default shows through next to the Czech
        // texts. The fallback works per constant, not per file, and StateNames() mixes in the same
        // way: index 0 is translated, index 5 is not.
        QCOMPARE(ConstantText(QStringLiteral("state3")), QStringLiteral("State: upload in progress ..."));
        QCOMPARE(StateNames(0), QStringLiteral("Připraven"));
        QCOMPARE(StateNames(5), QStringLiteral("Done"));
    }

    void stateNamesFollowEveryLoad()
    {
        QCOMPARE(StateNames(0), QStringLiteral("Ready"));
        QCOMPARE(StateNames(3), QStringLiteral("Failed"));
        // An index just outside 0 to 5, on either side, gives an empty string rather than a
        // neighbouring or wrapped name.
        QCOMPARE(StateNames(-1), QString());
        QCOMPARE(StateNames(6), QString());

        // Two loads without a clear in between: the second must replace the first, so StateNames()
        // cannot go on answering from names it fetched at the first load.
        QVERIFY(LoadTranslationText(sourceTranslation("LNG_CZ")));
        QCOMPARE(StateNames(4), QStringLiteral("Zastaveno"));
        QVERIFY(LoadTranslationText(sourceTranslation("LNG_SK")));
        QCOMPARE(StateNames(4), QStringLiteral("Zastavené"));
        // A failed load leaves no half-loaded language behind.
        QVERIFY(!LoadTranslationText(QByteArray()));
        // The failed load doesn't keep the Slovak texts either. The program is back at the
        // built-in ones, as if ClearTranslation() had been called.
        QVERIFY(!TranslationLoaded());
        QCOMPARE(StateNames(4), QStringLiteral("Stopped"));
        QCOMPARE(ConstantText(QStringLiteral("quit_message")),
                 QStringLiteral("Upload in progress, do you really want to quit?"));
    }

    void encodings_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QString text = QString::fromUtf8(kSmallCzech);
        QTest::newRow("utf-8") << kSmallCzech;
        QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF") + kSmallCzech;
        // replace() works on a copy, so the shared constant stays as it is. If the parser left the
        // carriage return on a line, the value of state_Ready would end in "\r" and the exact
        // comparison in encodings() would fail.
        QTest::newRow("crlf") << QByteArray(kSmallCzech).replace("\n", "\r\n");
        // The encoder writes a byte order mark only because of the WriteBom flag. With UTF-16 rows
        // in both byte orders, the parser has to recognise the mark and cannot simply assume one
        // order.
        QStringEncoder le(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        QTest::newRow("utf-16le with bom") << QByteArray(le.encode(text));
        QStringEncoder be(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
        QTest::newRow("utf-16be with bom") << QByteArray(be.encode(text));
    }

    void encodings()
    {
        QFETCH(QByteArray, bytes);
        TranslationFile file;
        QVERIFY(ParseTranslation(bytes, file));
        QCOMPARE(file.langId(), 1029);
        QCOMPARE(file.header.value(QStringLiteral("TargetApplication")), QStringLiteral("VidobranaUploader"));
        QCOMPARE(file.constants.size(), 2);
        QCOMPARE(file.constants.value(QStringLiteral("state_Ready")), QStringLiteral("Připraven"));
    }

    void formSectionsAreKept()
    {
        // The form entries are numbered with leading zeros and read as decimal: "00000010" is
        // entry 10, where octal would give 8 and hexadecimal 16. The space after the first "="
        // belongs to the text and must survive, so values are not trimmed.
        const QByteArray bytes = "LANGID=1051\n"
                                 "[Form_main]\n"
                                 "00000001= Vidobrana Uploader\n"
                                 "00000002=Súbor\n"
                                 "[Form_settings]\n"
                                 "00000010=Nastavenia\n"
                                 "[Form_empty]\n"
                                 "[$CONSTANTS]\n"
                                 "state_Done=Hotovo\n";
        TranslationFile file;
        QVERIFY(ParseTranslation(bytes, file));
        // The names come back sorted, not in file order: Form_empty is last of the three in the
        // text but first here. A section without entries is still listed, with an empty map.
        QCOMPARE(file.forms.keys(), (QStringList{QStringLiteral("Form_empty"), QStringLiteral("Form_main"),
                                                 QStringLiteral("Form_settings")}));
        QCOMPARE(file.forms.value(QStringLiteral("Form_main")).value(1), QStringLiteral(" Vidobrana Uploader"));
        QCOMPARE(file.forms.value(QStringLiteral("Form_main")).value(2), QStringLiteral("Súbor"));
        QCOMPARE(file.forms.value(QStringLiteral("Form_settings")).value(10), QStringLiteral("Nastavenia"));
        QVERIFY(file.forms.value(QStringLiteral("Form_empty")).isEmpty());
        QCOMPARE(file.constants.value(QStringLiteral("state_Done")), QStringLiteral("Hotovo"));

        QVERIFY(LoadTranslationText(bytes));
        QCOMPARE(ActiveTranslation().forms.value(QStringLiteral("Form_settings")).value(10),
                 QStringLiteral("Nastavenia"));
    }

    void malformedLinesAreSkipped()
    {
        // Each block tests one rule. A line needs an "=" with a name before it, and ";" starts a
        // comment even if an "=" follows. A form entry needs a number as its name. After a header
        // that is unclosed or empty, the lines belong to no section until the next valid header,
        // and a second [$CONSTANTS] continues the first one.
        const QByteArray bytes = "LANGID=1029\n"
                                 "a line without an equals sign\n"
                                 "; a comment=not a header\n"
                                 "=no name\n"
                                 "[$CONSTANTS]\n"
                                 "state_Ready=Připraven\n"
                                 "=Orphan text\n"
                                 "   \n"
                                 "just words\n"
                                 "state_Error=Chyba=s rovnítkem\n"
                                 "[Form_main]\n"
                                 "Caption=not a property number\n"
                                 "12ab=neither\n"
                                 "00000003=Nápověda\n"
                                 "[Form_broken\n"
                                 "state_Done=Not a constant\n"
                                 "00000004=Not a form entry\n"
                                 "[]\n"
                                 "state_Paused=Neither\n"
                                 "[$CONSTANTS]\n"
                                 "state_Aborted=Zastaveno\n";
        TranslationFile file;
        QVERIFY(ParseTranslation(bytes, file));
        QCOMPARE(file.header.size(), 1);
        QCOMPARE(file.constants.size(), 3);
        QCOMPARE(file.constants.value(QStringLiteral("state_Ready")), QStringLiteral("Připraven"));
        // The line is split at its first "=", so "state_Error=Chyba=s rovnítkem" gives the name
        // state_Error and a text that itself contains an equals sign.
        QCOMPARE(file.constants.value(QStringLiteral("state_Error")), QStringLiteral("Chyba=s rovnítkem"));
        QCOMPARE(file.constants.value(QStringLiteral("state_Aborted")), QStringLiteral("Zastaveno"));
        QCOMPARE(file.forms.size(), 1);
        QCOMPARE(file.forms.value(QStringLiteral("Form_main")).size(), 1);
        QCOMPARE(file.forms.value(QStringLiteral("Form_main")).value(3), QStringLiteral("Nápověda"));

        QVERIFY(LoadTranslationText(bytes));
        // "state_Done=Not a constant" stands under the unclosed header and "state_Paused=Neither"
        // under the empty one. Had either been taken for a constant, its text would appear here in
        // place of the default.
        QCOMPARE(StateNames(5), QStringLiteral("Done"));
        QCOMPARE(StateNames(1), QStringLiteral("Paused"));
        QCOMPARE(StateNames(4), QStringLiteral("Zastaveno"));
    }

    void notATranslation_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blank lines") << QByteArray("\n\r\n   \n");
        QTest::newRow("words only") << QByteArray("hello world\nno structure here\n");
        // The length is given because the data contains zero bytes, at which a plain C string
        // would end. The literal is split after "\x7f", as the "E" that follows is a hexadecimal
        // digit and would otherwise become part of the escape.
        QTest::newRow("binary") << QByteArray("\x7f"
                                              "ELF\x02\x01\x01\x00\x00\x00",
                                              10);
    }

    void notATranslation()
    {
        QFETCH(QByteArray, bytes);
        // A real language is loaded first, so that the checks at the end prove something: without
        // it, the built-in "Ready" would be shown even if the failed load had changed nothing.
        QVERIFY(LoadTranslationText(sourceTranslation("LNG_CZ")));
        TranslationFile file;
        QVERIFY(!ParseTranslation(bytes, file));
        QVERIFY(file.isEmpty());
        QVERIFY(!LoadTranslationText(bytes));
        QCOMPARE(ConstantText(QStringLiteral("state_Ready")), QStringLiteral("Ready"));
        QCOMPARE(StateNames(0), QStringLiteral("Ready"));
    }
};

// Starts the tests with a QCoreApplication, so they need no display. The .moc include below is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
