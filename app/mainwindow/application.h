#pragma once

#include <QApplication>
#include <QIcon>

#include <exception>

// The application object: the one place where exceptions that escape an event handler end up.
class VidobranaApplication final : public QApplication
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VidobranaApplication)

public:
    VidobranaApplication(int &argc, char **argv);
    ~VidobranaApplication() override;

    bool notify(QObject *receiver, QEvent *event) override;
};

// An abort-type exception (EAbort) or an operating-system error (std::system_error and its kin) tells
// the user "Critical error ... " and ends the program through the normal close path; any other is
// logged as an "AP:" line and the program goes on. Runs on the main thread; from elsewhere it is queued.
void HandleAppException(QObject *sender, std::exception_ptr exception);

// The program's icon from the desktop's icon theme (installed with the program), else the built-in one.
QIcon ProgramIcon();
