// Shows the settings dialog (or the options window) in the program's language for screenshots:
//   vu-show-settings PAGE [MISC_PAGE]   |   vu-show-settings proxy [bad-port]   |   vu-show-settings options
#include "core/messages.h"
#include "core/settings.h"
#include "maintenance/advoptions.h"
#include "maintenance/settingsdialog.h"

#include <QApplication>
#include <QTabWidget>
#include <QTimer>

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
    TForm_settings dialog(Settings(), {});
    QTimer::singleShot(100, &dialog, [&dialog, &args] {
        dialog.SelectPage(args.value(0).toInt(), args.value(1, QStringLiteral("-1")).toInt());
        if (args.value(0) == QLatin1String("proxy"))
            dialog.PageControl3->setCurrentIndex(1);
    });
    return dialog.exec();
}
