// Entry: single-instance probe, then the main window centred on the desktop.
#include "main_window.h"
#include "single_application.h"

int main(int argc, char** argv)
{
    QCoreApplication::setSetuidAllowed(true);
    auto* app = new SingleApplication(argc, argv);
    if (app->isRunning()) {
        delete app;
        return 0;
    }
    auto* window = new MainWindow(nullptr);
    app->w = window;
    CentreOnDesktop(window);
    window->show();
    const int code = QApplication::exec();
    app->w = nullptr;
    delete window;
    delete app;
    return code;
}
