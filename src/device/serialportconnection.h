#pragma once

#include "serialstream.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QSerialPort;

// The instrument link's serial transport: owns the port, writes command bytes
// for LibUsbDevice and parses the instrument's framed sample stream straight
// into the link's frame buffer, driven by a 10 ms poll on the GUI thread.
//
// LibUsbDevice reads `port` for its polling reads and sets `streaming`,
// `outBuffer` and `parserState` directly when it pauses or resumes the stream.
class SerialPortConnection : public QObject {
    Q_OBJECT

public:
    SerialPortConnection();
    ~SerialPortConnection() override;

    QSerialPort* port = nullptr;        // made by connectToPort, deleted by close and clearPort
    bool streaming = false;             // the parser consumes input only while set
    unsigned char* outBuffer = nullptr; // the link's frame buffer while streaming is started
    int samplingValue = 0;              // time-base index: up to 10 frame mode, 11 and above roll mode
    int rollIndex = 0;                  // roll mode: next sample position, 0..256
    quint8 frameCounter = 0;            // written to the frame's counter byte
    int parserState = 1;                // 0 seek a start, 1 read data
    int frameEndMarker[3] = {SerialFrameEndBytes[0], SerialFrameEndBytes[1], SerialFrameEndBytes[2]};
    int frameStartMarker[3] = {SerialFrameStartBytes[0], SerialFrameStartBytes[1], SerialFrameStartBytes[2]};
    int rollStartMarker[3] = {SerialRollStartBytes[0], SerialRollStartBytes[1], SerialRollStartBytes[2]};
    QTimer pollTimer; // 10 ms, drives onReadyRead

signals:
    void newData(int length);
    void clear();
    void connectionStatus(QString status);

public slots:
    bool connectToPort(QString portName);
    void close();
    void write(QString text);
    void writeByteArray(QByteArray bytes);
    bool bytesAvailable();
    void setSamplingValue(int value);
    void clearPort();
    bool checkIfEndOfFrame(char* tab);
    bool checkIfStartOfFrame(char* tab, bool mode);
    void onReadyRead();

private:
    bool groupEquals(const char* tab, const int* marker) const;
    bool portOpen() const;
};
