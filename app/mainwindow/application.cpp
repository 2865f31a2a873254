#include "application.h"

#include "core/errorlog.h"
#include "core/userprompt.h"

#include <QThread>

#include <system_error>

namespace {

bool g_ending = false;

void endApplication()
{
    // Closing the windows runs the main window's own closing steps (queue and settings saved);
    // the loop ends even if one of them refuses.
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
}

} // namespace

VidobranaApplication::VidobranaApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // The resources live in a static library, so nothing else would pull them in.
    Q_INIT_RESOURCE(resources);
}

VidobranaApplication::~VidobranaApplication() = default;

bool VidobranaApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleAppException(receiver, std::current_exception());
    }
    return false;
}

void HandleAppException(QObject *sender, std::exception_ptr exception)
{
    if (!exception)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app, [exception] { HandleAppException(nullptr, exception); }, Qt::QueuedConnection);
        return;
    }
    Q_UNUSED(sender)

    QString message;
    QString className;
    bool critical = false;
    try {
        std::rethrow_exception(exception);
    } catch (const EAbort &e) {
        critical = true;
        message = QString::fromLocal8Bit(e.what());
        className = ExceptionClassName(e);
    } catch (const std::system_error &e) {
        critical = true;
        message = QString::fromLocal8Bit(e.what());
        className = ExceptionClassName(e);
    } catch (const std::exception &e) {
        message = QString::fromLocal8Bit(e.what());
        className = ExceptionClassName(e);
    } catch (...) {
        message = QStringLiteral("Unknown exception");
        className = CurrentExceptionClassName();
    }

    // A second fatal error while the first one is ending the program is only logged.
    if (!critical || g_ending) {
        AddLogLine(QStringLiteral("AP:") + message + QStringLiteral(" : ") + className);
        return;
    }
    g_ending = true;
    Prompt().showError(QStringLiteral("Critical error ... ") + message + QStringLiteral(" : ") + className,
                       QCoreApplication::applicationName());
    endApplication();
    g_ending = false;
}

QIcon ProgramIcon()
{
    return QIcon::fromTheme(QStringLiteral("cz.vidobrana.Uploader"), QIcon(QStringLiteral(":/icons/app.png")));
}
