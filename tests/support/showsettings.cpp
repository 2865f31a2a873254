// Shows the settings dialog (or the options window) in the program's language for screenshots:
//   vu-show-settings PAGE [MISC_PAGE]   |   vu-show-settings proxy [bad-port|silent|keyring]
//   vu-show-settings options
// "silent" puts a keyring behind the dialog that never answers, "keyring" one that answers at once.
#include "core/messages.h"
#include "core/secretstore.h"
#include "core/settings.h"
#include "maintenance/advoptions.h"
#include "maintenance/settingsdialog.h"

#include <QApplication>
#include <QTabWidget>
#include <QTimer>

namespace {

class SilentKeyring final : public SecretStore
{
public:
    bool answers = false;
    void Read(const QString &, ReadDone done) override
    {
        if (answers)
            QTimer::singleShot(0, [done] { done(Answer::Missing, QString(), QString()); });
    }
    void Write(const QString &, const QString &, Done) override {}
    void Remove(const QString &, Done) override {}
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    LoadTranslationText(TranslationResource(int(Settings().lang)));
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("options")) {
        TForm_adv_options options;
        QTimer::singleShot(0, &options, [&options] { options.ShowFor(QStringLiteral("/tmp/film.mp4"), nullptr); });
        QTimer::singleShot(60000, &app, &QApplication::quit);
        return app.exec();
    }
    Settings().proxy_pass = QStringLiteral("secret");
    Settings().planovac = args.value(2) == QLatin1String("plan");
    if (args.value(1) == QLatin1String("bad-port")) {
        Settings().proxy_enabled = true;
        Settings().proxy_server = QStringLiteral("proxy.example");
        Settings().proxy_port = QStringLiteral("80a");
    }
    SilentKeyring keyring;
    TProfileSettings defaults;
    SettingsStore store(Settings(), defaults);
    store.Passwords().SetAnswerBound(500);
    SettingsDialogHooks hooks;
    keyring.answers = args.value(1) == QLatin1String("keyring");
    if (args.value(1) == QLatin1String("silent") || keyring.answers) {
        SetSecretStore(&keyring);
        hooks.settingsStore = [&store] { return &store; };
    }
    TForm_settings dialog(Settings(), hooks);
    QTimer::singleShot(100, &dialog, [&dialog, &args] {
        const bool silent = args.value(1) == QLatin1String("silent") || args.value(1) == QLatin1String("keyring");
        dialog.SelectPage(args.value(0).toInt(), silent ? -1 : args.value(1, QStringLiteral("-1")).toInt());
        if (args.value(0) == QLatin1String("proxy"))
            dialog.PageControl3->setCurrentIndex(1);
    });
    return dialog.exec();
}
