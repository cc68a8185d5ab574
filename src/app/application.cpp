#include "application.h"

#include <QMessageBox>
#include <QWidget>

namespace {

std::function<void(const QString&)>& errorSink()
{
    static std::function<void(const QString&)> sink;
    return sink;
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        showError(failure);
        return false;
    }
}

void Application::showError(const std::exception& failure) { showError(QString::fromUtf8(failure.what())); }

void Application::showError(const QString& message)
{
    if (const auto& sink = errorSink()) {
        sink(message);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Tomarel"), message);
}

void Application::setErrorSink(std::function<void(const QString&)> sink) { errorSink() = std::move(sink); }
