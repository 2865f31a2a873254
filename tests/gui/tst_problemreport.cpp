// The problem report window against the service simulator's report page: the checks before sending,
// the report's exact content, how answers count, where the item logs come from, and the keyboard.

#include "core/errorlog.h"
#include "core/funkce.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "core/userprompt.h"
#include "maintenance/problemreport.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_list.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/uploadlistmodel.h"
#include "service/reportsender.h"
#include "testsupport.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <memory>

namespace {

const QByteArray AccountPassword = "Heslo&Tajne=1";
const QByteArray AccessToken = "tok3n-ABCDEF0123456789";
const QString ProxyPassword = QStringLiteral("p@ss w/rd:9");

} // namespace

class TestProblemReport final : public QObject
{
    Q_OBJECT

private:
    SimServer m_sim;
    ScopedScriptedPrompt m_prompt;

    void fill(TForm_error_report &form, const QString &name, const QString &email, const QString &text)
    {
        form.LabeledEdit4()->setText(name);
        form.LabeledEdit5()->setText(email);
        form.Memo1()->setPlainText(text);
    }

    // Sends and waits for the answer box; the texts the prompt showed.
    QStringList sendAndWait(TForm_error_report &form)
    {
        m_prompt.prompt.asked.clear();
        form.Button1Click();
        if (!form.Sending())
            return m_prompt.prompt.asked;
        QDeadlineTimer deadline(20000);
        while (form.Sending() && !deadline.hasExpired())
            QTest::qWait(20);
        return m_prompt.prompt.asked;
    }

    // The "dta" of the last report request, unscrambled: the exact bytes the program sent.
    QByteArray lastReportJson()
    {
        const QList<QJsonObject> entries = m_sim.journal(QStringLiteral("/report/"));
        if (entries.isEmpty())
            return {};
        for (const QJsonValue field : entries.last().value(QStringLiteral("fields")).toArray())
            if (field[QStringLiteral("name")] == QStringLiteral("dta"))
                return UnscrambleText(field[QStringLiteral("value")].toString()).toUtf8();
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_sim.start());
        qputenv("VIDOBRANA_REPORT_URL", (m_sim.baseUrl() + QStringLiteral("/report/")).toUtf8());
        Settings().ResetToDefaults();
    }

    void init()
    {
        QVERIFY(m_sim.resetFaults());
        QVERIFY(m_sim.clearJournal());
    }

    void missingFieldsWarnInOrderAndSendNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("warning");
        QTest::newRow("all empty") << ""
                                   << ""
                                   << ""
                                   << "Describe your problem first !!! (the big blank text field)";
        QTest::newRow("no name") << ""
                                 << ""
                                 << "It fails"
                                 << "Write your name !!! (first text field)";
        QTest::newRow("no e-mail") << "Jana"
                                   << ""
                                   << "It fails"
                                   << "Write your e-mail !!! (second text field)";
    }

    void missingFieldsWarnInOrderAndSendNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, text);
        QFETCH(QString, warning);
        TForm_error_report form;
        fill(form, name, email, text);
        QCOMPARE(sendAndWait(form), QStringList{QStringLiteral("warning: ") + warning});
        QVERIFY(form.isEnabled() && form.Button1()->isEnabled());
        QVERIFY(m_sim.journal(QStringLiteral("/report/")).isEmpty());
    }

    void osTextIsFilledAtEachShowing()
    {
        TForm_error_report form;
        const QString os = TForm_error_report::DefaultOsText();
        QVERIFY(os.startsWith(OsPrettyName() + QStringLiteral(" (")));
        QVERIFY(!os.contains(QStringLiteral("  ")));
        QCOMPARE(os.endsWith(QStringLiteral(" x64")), QSysInfo::currentCpuArchitecture() == QStringLiteral("x86_64"));
        form.show();
        QCOMPARE(form.ComboBox1()->currentText(), os);
        form.ComboBox1()->setEditText(QStringLiteral("Other"));
        form.hide();
        form.show();
        QCOMPARE(form.ComboBox1()->currentText(), os);
        QCOMPARE(form.ComboBox1()->count(), 6);
    }

    void theReportCarriesEverythingAndNoSecret()
    {
        AppSettings &settings = Settings();
        settings.ResetToDefaults();
        settings.ip = QStringLiteral("203.0.113.7");
        settings.buffer = 4;
        settings.up_max = 3;
        settings.proxy_pass = ProxyPassword;
        settings.proxy_name = QStringLiteral("prx.jana");
        auto account = std::make_shared<TAcc>();
        account->UserName = "jana@example.cz";
        account->Password = AccountPassword;
        account->SetToken(AccessToken);
        settings.Accounts.AddOrReplace(account);
        ErrorLog().clear();
        StartupLog() = QStringList{QStringLiteral("start: /opt/x"), QStringLiteral("settings: /tmp/y.nast")};
        AddRawLogLine(QStringLiteral("UP: token ") + QString::fromLatin1(AccessToken) + QStringLiteral(" refused"));
        AddRawLogLine(QStringLiteral("proxy http://prx.jana:") +
                      QString::fromLatin1(QUrl::toPercentEncoding(ProxyPassword)) + QStringLiteral("@proxy:8080"));

        TForm_error_report form;
        form.ReportLogs() = {QString::fromLatin1(ReportLogSeparator), QStringLiteral("log of a"),
                             QString::fromLatin1(ReportLogSeparator), QStringLiteral("log of b")};
        form.show();
        fill(form, QStringLiteral("Jiří Dvořák"), QStringLiteral("jiri@example.cz"),
             QStringLiteral("Nahrávání padá.\nMoje heslo je ") + QString::fromLatin1(AccountPassword));
        form.LabeledEdit1()->setText(QStringLiteral("ESET"));
        form.ComboBox1()->setEditText(QStringLiteral("Debian 12"));
        QCOMPARE(sendAndWait(form), QStringList{QStringLiteral("info: Message sent")});
        QVERIFY(!form.isVisible());

        const QByteArray json = lastReportJson();
        QVERIFY(!json.isEmpty());
        for (char c : json)
            QVERIFY2(uchar(c) < 0x80, json.constData());
        QVERIFY(json.contains("Ji\\u0159\\u00ed Dvo\\u0159\\u00e1k"));
        // The members in their fixed order.
        qsizetype at = 0;
        for (const char *member : {"src", "mail", "info", "text", "dat1", "dat2"}) {
            const qsizetype next = json.indexOf(QByteArray(QByteArray("\"n38a4msua_") + member + "\":"));
            QVERIFY2(next >= at, member);
            at = next;
        }
        for (const QByteArray &secret : {AccountPassword, AccessToken, ProxyPassword.toUtf8(),
                                         QUrl::toPercentEncoding(ProxyPassword), QByteArray("prx.jana")})
            QVERIFY2(!json.contains(secret), secret.constData());

        const QJsonObject report =
            m_sim.state()[QStringLiteral("reports")].toArray().last()[QStringLiteral("report")].toObject();
        QCOMPARE(report[QStringLiteral("n38a4msua_src")].toString(), QStringLiteral("Sendomat"));
        QCOMPARE(report[QStringLiteral("n38a4msua_mail")].toString(), QStringLiteral("jiri@example.cz"));
        QCOMPARE(report[QStringLiteral("n38a4msua_info")].toString(),
                 QStringLiteral("Jiří Dvořák\r\nOS:Debian 12\r\nAV/FW:ESET\r\nIP:203.0.113.7 (%IP%)\r\n"
                                "ver:1.0.6()\r\nBUF:32 kB (ADSL)-3\r\nfile: %FILE%"));
        QCOMPARE(report[QStringLiteral("n38a4msua_text")].toString(),
                 QStringLiteral("Nahrávání padá.\r\nMoje heslo je ***\r\n"));
        const QString dat1 = report[QStringLiteral("n38a4msua_dat1")].toString();
        QVERIFY(dat1.endsWith(QStringLiteral("\r\n\r\n\r\nstart: /opt/x\r\nsettings: /tmp/y.nast\r\n")));
        QVERIFY(dat1.contains(QStringLiteral("UP: token *** refused\r\n")));
        QVERIFY(dat1.contains(QStringLiteral("http://***:***@proxy")));
        QCOMPARE(
            report[QStringLiteral("n38a4msua_dat2")].toString(),
            QStringLiteral("=== === === === === === ===\r\nlog of a\r\n=== === === === === === ===\r\nlog of b\r\n"));
        // The fields stay filled for the next report.
        QCOMPARE(form.LabeledEdit4()->text(), QStringLiteral("Jiří Dvořák"));
        settings.ResetToDefaults();
        ErrorLog().clear();
    }

    // A proxy user name that is part of the user's address: the address and the name go as typed, the
    // same name where it stands as a credential in a log is masked, and the password is masked in the logs.
    void contactFieldsAreNotMasked()
    {
        AppSettings &settings = Settings();
        settings.ResetToDefaults();
        settings.proxy_name = QStringLiteral("firma");
        settings.proxy_pass = QStringLiteral("Tajne-heslo");
        ProblemReport report;
        report.name = QStringLiteral("Jana z firma s.r.o.");
        report.email = QStringLiteral("jana@firma.cz");
        report.os = QStringLiteral("Debian (firma)");
        report.description = {QStringLiteral("Proxy firma, heslo Tajne-heslo")};
        const QString info = ReportInfoText(report, {}, {}, 1);
        const QByteArray json =
            ReportJson(report, info, QStringLiteral("proxy http://firma:Tajne-heslo@proxy:8080 proxy_name=firma\r\n"),
                       ReportSecrets(settings));
        settings.ResetToDefaults();
        const QJsonObject sent = QJsonDocument::fromJson(json).object();
        QCOMPARE(sent.value("n38a4msua_mail").toString(), QStringLiteral("jana@firma.cz"));
        QCOMPARE(sent.value("n38a4msua_info").toString(), info);
        QVERIFY(info.startsWith(QStringLiteral("Jana z firma s.r.o.\r\nOS:Debian (firma)\r\n")));
        QCOMPARE(sent.value("n38a4msua_text").toString(), QStringLiteral("Proxy firma, heslo ***\r\n"));
        QCOMPARE(sent.value("n38a4msua_dat1").toString(),
                 QStringLiteral("proxy http://***:***@proxy:8080 proxy_name=***\r\n"));
    }

    // Long item logs keep their last lines, and the report stops taking logs at its bound.
    void itemLogsAreBounded()
    {
        QStringList huge;
        for (int i = 0; i < 5000; ++i)
            huge << QStringLiteral("line %1 ").arg(i, 5, 10, QLatin1Char('0')) + QString(90, u'x');
        const QStringList logs = ReportItemLogs({{QStringLiteral("a1")}, {}, huge, huge}, 64 * 1024, 100 * 1024);
        QCOMPARE(logs.mid(0, 3), (QStringList{QString::fromLatin1(ReportLogSeparator), QStringLiteral("a1"),
                                              QString::fromLatin1(ReportLogSeparator)}));
        QVERIFY2(logs.at(3).startsWith(QStringLiteral("... ")) &&
                     logs.at(3).endsWith(QStringLiteral(" earlier lines left out")),
                 qPrintable(logs.at(3)));
        const qsizetype second = logs.indexOf(QString::fromLatin1(ReportLogSeparator), 3);
        QVERIFY(second > 0);
        QCOMPARE(logs.at(second - 1), huge.last());
        QVERIFY(CrLfLines(logs.mid(4, second - 4)).toUtf8().size() <= 64 * 1024);
        QVERIFY(CrLfLines(logs).toUtf8().size() <= 100 * 1024 + 200);
        // The fourth log had only what was left of the whole bound.
        QCOMPARE(logs.last(), huge.last());
        QVERIFY(CrLfLines(logs.mid(second)).toUtf8().size() < 40 * 1024);
        const QStringList three = ReportItemLogs({huge, huge, huge}, 64 * 1024, 64 * 1024);
        QCOMPARE(three.last(), QStringLiteral("... 2 more item logs left out"));
    }

    void answersCount_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("shown");
        QTest::newRow("OK") << QJsonObject() << "info: Message sent";
        QTest::newRow("Error in the text")
            << QJsonObject{{"status", 200}, {"body", "Report Error: full"}} << "info: Message not sent";
        QTest::newRow("HTTP error") << QJsonObject{{"status", 500}, {"body", "OK"}} << "info: Message not sent";
        QTest::newRow("empty answer") << QJsonObject{{"status", 200}, {"body", ""}} << "info: Message not sent";
        QTest::newRow("dropped connection") << QJsonObject{{"drop_after", 0}} << "info: Message not sent";
    }

    void answersCount()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, shown);
        if (!fault.isEmpty()) {
            fault.insert(QStringLiteral("path"), QStringLiteral("/report/"));
            QVERIFY(m_sim.setFault(fault));
        }
        TForm_error_report form;
        form.show();
        fill(form, QStringLiteral("Jana"), QStringLiteral("jana@example.cz"), QStringLiteral("It fails"));
        form.Button1Click();
        // While it is on its way nothing can be changed, and Escape does not close the window.
        QVERIFY(form.Sending());
        QVERIFY(!form.Button1()->isEnabled() && !form.Memo1()->isEnabled() && form.Image1()->isVisible());
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(form.isVisible() || !form.Sending());
        QTRY_VERIFY_WITH_TIMEOUT(!form.Sending(), 20000);
        QCOMPARE(m_prompt.prompt.asked.last(), shown);
        QVERIFY(!form.Image1()->isVisible());
        m_prompt.prompt.asked.clear();
    }

    void itemLogsComeFromTheSelectedItems()
    {
        QMainWindow window;
        UploadQueue queue;
        SchedulerWiring scheduling{&window, queue};
        MainFrame frame{window, queue, scheduling};
        window.show();
        QTemporaryDir dir;
        QStringList paths;
        for (const char *name : {"a.mp4", "b.mp4", "c.mp4"}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x"));
            paths << file.fileName();
        }
        queue.AddFilesToQueue(paths, &queue.Defaults(), UpState::Ready);
        queue.List().Items(0)->Log = {QStringLiteral("a1"), QStringLiteral("a2")};
        queue.List().Items(2)->Log = {QStringLiteral("c1")};
        UploadListPart &list = frame.UploadList();
        for (int row : {0, 1, 2})
            list.VST1->selectionModel()->select(list.Model->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);

        // What each way of opening hands to the window, read while it is shown.
        QStringList seen;
        const auto readAndClose = [&] {
            QTimer::singleShot(0, &frame, [&] {
                seen = frame.ErrorReport().ReportLogs();
                frame.ErrorReport().done(QDialog::Rejected);
            });
        };
        readAndClose();
        frame.Reportproblem1Click();
        QCOMPARE(seen, QStringList({"=== === === === === === ===", "a1", "a2", "=== === === === === === ===", "c1"}));
        QVERIFY(frame.ErrorReport().ReportLogs().isEmpty());
        readAndClose();
        frame.PNGButton4Click();
        QVERIFY(seen.isEmpty());
    }

    void theKeyboardAloneFillsAndSends()
    {
        TForm_error_report form;
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QCOMPARE(QApplication::focusWidget(), form.LabeledEdit4());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Jana"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form.LabeledEdit5());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("jana@example.cz"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() == form.ComboBox1() ||
                QApplication::focusWidget() == form.ComboBox1()->lineEdit());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form.LabeledEdit1());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("none"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form.Memo1());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("It fails"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form.Button1());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(form.Sending());
        QTRY_VERIFY_WITH_TIMEOUT(!form.Sending(), 20000);
        QCOMPARE(m_prompt.prompt.asked.last(), QStringLiteral("info: Message sent"));
        QCOMPARE(m_sim.state()[QStringLiteral("reports")]
                     .toArray()
                     .last()[QStringLiteral("report")][QStringLiteral("n38a4msua_text")]
                     .toString(),
                 QStringLiteral("It fails\r\n"));
    }
};

QTEST_MAIN(TestProblemReport)
#include "tst_problemreport.moc"
