#pragma once
// The main window against the simulated instrument on the simulated USB
// bus: a fresh session, bus and window for each test, and the request log
// read as register writes and commands.

#include "../app/isolatedsession.h"
#include "../app/windowlookup.h"
#include "siminstrument.h"
#include "tellurineinterface.h"

#include <QTabWidget>
#include <QTest>
#include <QThreadPool>

#include <memory>

struct Write {
    int request;
    int index;
    int value;
    bool operator==(const Write&) const = default;
};

inline char* toString(const Write& w) {
    return QTest::toString(
        QStringLiteral("%1(index %2, value 0x%3)").arg(QChar(w.request)).arg(w.index).arg(w.value, 0, 16));
}

inline orvsim::Bus& bus() {
    return orvsim::Bus::instance();
}

// The control requests the bus saw of the given kinds, in order.
inline QList<Write> controlRequests(const QByteArray& requests) {
    QList<Write> found;
    for (const orvsim::Request& r : bus().requests())
        if (r.kind == orvsim::TransferKind::Control && requests.contains(char(r.request)))
            found.append({r.request, r.index, r.value});
    return found;
}

inline int requestCount(int request) {
    return int(controlRequests(QByteArray(1, char(request))).size());
}

class MeterWindowFixture {
public:
    MeterWindowFixture() : session(std::make_unique<IsolatedSession>()) {}

    bool open(const orvsim::InstrumentConfig& config) {
        QSettings().clear();
        bus().reset();
        instrument = std::make_shared<orvsim::Instrument>(config);
        bus().plug(instrument);
        window = std::make_unique<TellurineInterface>();
        window->show();
        // The first connection reads the settings back before it returns.
        if (!QTest::qWaitFor([] { return requestCount('u') >= 1; }, 5000))
            return false;
        QCoreApplication::processEvents();
        bus().clearRequests();
        return true;
    }

    void close() {
        if (window)
            window->close();
        window.reset();
        bus().reset();
        instrument.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    template <typename T> T* find(const char* name) { return child<T>(*window, name); }

    void showMainPage(const char* page) {
        auto* tabs = find<QTabWidget>("tabWidgetMain");
        tabs->setCurrentWidget(find<QWidget>(page));
    }

    std::unique_ptr<IsolatedSession> session;
    std::shared_ptr<orvsim::Instrument> instrument;
    std::unique_ptr<TellurineInterface> window;
};
