#pragma once

// Shared set-up of the link tests: a fresh simulated bus with one instrument,
// the requests it recorded, and the link's debug lines.

#include "libusbdevice.h"
#include "simbus.h"
#include "siminstrument.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThreadPool>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

// Collects the messages the link writes to its logging category while alive.
class MessageCapture {
public:
    MessageCapture() {
        current_ = this;
        previous_ = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    QStringList lines() const {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    void clear() {
        QMutexLocker lock(&mutex_);
        lines_.clear();
    }

private:
    // Read by the handler on whichever thread logs.
    static inline std::atomic<MessageCapture*> current_{nullptr};
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        MessageCapture* self = current_;
        if (self != nullptr && context.category != nullptr &&
            qstrcmp(context.category, "orv.device.link") == 0) {
            QMutexLocker lock(&self->mutex_);
            self->lines_.append(text);
            return;
        }
        if (self != nullptr && self->previous_ != nullptr)
            self->previous_(type, context, text);
    }

    QtMessageHandler previous_ = nullptr;
    mutable QMutex mutex_;
    QStringList lines_;
};

// Joins the global pool's threads, so the next test starts with none. Qt
// keeps its idle pool threads in a list guarded by a lock the thread
// sanitizer cannot see (Qt is not built with it): two pool threads living at
// once read as a race inside Qt, while threads joined here are ordered.
inline void emptyThreadPool() {
    QThreadPool::globalInstance()->waitForDone();
}

inline orvsim::Bus& bus() {
    return orvsim::Bus::instance();
}

// A fresh bus with one instrument whose frames come only when the test
// releases them, so every completion is the test's own doing.
inline std::shared_ptr<orvsim::Instrument> plugInstrument(orvsim::InstrumentConfig config = {}) {
    bus().reset();
    config.framePeriod = std::chrono::microseconds(-1);
    auto instrument = std::make_shared<orvsim::Instrument>(config);
    bus().plug(instrument);
    return instrument;
}

// A fault on the nth bulk read, or on the nth control request `request`.
inline void addBulkFault(orvsim::FaultKind kind, int nth = 1) {
    orvsim::Fault fault;
    fault.kind = kind;
    fault.transfer = orvsim::TransferKind::Bulk;
    fault.nth = nth;
    bus().addFault(fault);
}

inline void addControlFault(orvsim::FaultKind kind, int request, int replyLength = 0) {
    orvsim::Fault fault;
    fault.kind = kind;
    fault.request = request;
    fault.length = replyLength;
    bus().addFault(fault);
}

inline bool openLink(LibUsbDevice& link) {
    link.usbMode = true;
    link.initialize();
    link.openDevice(QString());
    return link.connected;
}

inline std::vector<orvsim::Request> requestsOf(orvsim::TransferKind kind) {
    std::vector<orvsim::Request> out;
    for (const orvsim::Request& r : bus().requests()) {
        if (r.kind == kind)
            out.push_back(r);
    }
    return out;
}

inline std::vector<orvsim::Request> controlRequests() {
    return requestsOf(orvsim::TransferKind::Control);
}

inline std::vector<orvsim::Request> bulkReads() {
    return requestsOf(orvsim::TransferKind::Bulk);
}

// Waits, bounded, until the simulator has recorded `count` bulk reads.
inline bool waitForBulkReads(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return bus().waitUntil([count] { return bulkReads().size() >= count; }, timeout);
}
