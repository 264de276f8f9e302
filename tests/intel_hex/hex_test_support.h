#pragma once
// Helpers shared by the Intel HEX tests: capture of the engine's streams, and
// record lines built independently of the code under test.

#include "engine_output.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <string>
#include <string_view>

// Collects the engine's error lines and standard output for one call.
class EngineCapture {
public:
    explicit EngineCapture(int debug = 0) {
        engine_output_begin(&EngineCapture::sink, this);
        engine_set_debug_level(debug);
    }
    ~EngineCapture() {
        if (!m_finished)
            engine_output_end();
    }
    EngineCapture(const EngineCapture&) = delete;
    EngineCapture& operator=(const EngineCapture&) = delete;

    // Ends the capture; the standard output.
    QByteArray finish() {
        const std::string text = engine_output_end();
        m_output = QByteArray(text.data(), qsizetype(text.size()));
        engine_lines_finish(&m_pending, &EngineCapture::line, this);
        m_finished = true;
        return m_output;
    }
    // The error stream cut into lines as the runner cuts its log lines.
    const QStringList& lines() const { return m_lines; }

private:
    static void sink(void* context, std::string_view bytes) {
        auto* self = static_cast<EngineCapture*>(context);
        engine_lines_feed(&self->m_pending, bytes, &EngineCapture::line, self);
    }
    static void line(void* context, std::string_view text) {
        static_cast<EngineCapture*>(context)->m_lines
            << QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
    }
    engine_line_buffer m_pending;
    QStringList m_lines;
    QByteArray m_output;
    bool m_finished = false;
};

// One record line without line end, checksum computed here.
inline QByteArray hexLine(int type, int address, const QByteArray& data) {
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char(address >> 8));
    bytes.append(char(address));
    bytes.append(char(type));
    bytes.append(data);
    unsigned sum = 0;
    for (char c : bytes)
        sum += uchar(c);
    bytes.append(char(-sum));
    return ':' + bytes.toHex().toUpper();
}

inline QByteArray bytesOf(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

inline bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// srec_cat's reading of an Intel HEX file, as raw bytes from address 0 up
// to the last byte the file holds; its complaint when it fails.
inline QByteArray srecBinary(const QString& hexFile) {
    const QString bin = hexFile + QStringLiteral(".bin");
    QProcess srec;
    srec.start(QStringLiteral("srec_cat"),
               {hexFile, QStringLiteral("-intel"), QStringLiteral("-o"), bin, QStringLiteral("-binary")});
    if (!srec.waitForFinished(30000) || srec.exitCode() != 0)
        return "srec_cat failed: " + srec.readAllStandardError();
    return readFile(bin);
}
