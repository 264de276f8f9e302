#pragma once
// Runs engine units outside the runner and keeps what they print.

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "engine_output.h"

struct EngineCapture {
    QByteArray errorText;
    QByteArray output;

    void begin() {
        errorText.clear();
        output.clear();
        engine_output_begin(
            [](void* context, std::string_view bytes) {
                static_cast<EngineCapture*>(context)->errorText.append(bytes.data(), qsizetype(bytes.size()));
            },
            this);
    }
    void end() {
        const std::string text = engine_output_end();
        output = QByteArray(text.data(), qsizetype(text.size()));
    }

    // The error stream as the runner would log it.
    QStringList errorLines() const {
        QStringList lines;
        engine_line_buffer buffer;
        auto add = [](void* context, std::string_view line) {
            static_cast<QStringList*>(context)->append(
                QString::fromLocal8Bit(line.data(), qsizetype(line.size())));
        };
        engine_lines_feed(&buffer, std::string_view(errorText.constData(), size_t(errorText.size())), add,
                          &lines);
        engine_lines_finish(&buffer, add, &lines);
        return lines;
    }
};

// An argument vector as the runner builds it: the program name first, each
// argument in writable storage that lives as long as this object.
struct ArgumentVector {
    std::vector<QByteArray> storage;
    std::vector<char*> argv;

    explicit ArgumentVector(const QStringList& args) {
        storage.push_back(QByteArray(ENGINE_PROGRAM_NAME));
        for (const QString& arg : args)
            storage.push_back(arg.toLocal8Bit());
        for (QByteArray& arg : storage)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
    }
    int argc() const { return int(storage.size()); }
};
