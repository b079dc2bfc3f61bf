#pragma once

#include <QApplication>

namespace kvs {

// The application object: an exception escaping any handler that the event loop calls is
// handed to the crash capture and the loop goes on with the next event.
class KvsApplication : public QApplication
{
    Q_OBJECT
public:
    KvsApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace kvs
