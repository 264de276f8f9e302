#pragma once
// Runs engine units outside the runner and keeps what they print.

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <vector>

#include "arguments.h"
#include "engine_output.h"

struct EngineCapture {
    QByteArray errorText;
    QByteArray output;

    void begin()
    {
        errorText.clear();
        output.clear();
        engine_output_begin(
            [](void* context, const QByteArray& bytes) { static_cast<EngineCapture*>(context)->errorText += bytes; },
            this);
    }
    void end() { output = engine_output_end(); }

    // The error stream as the runner would log it.
    QStringList errorLines() const
    {
        QStringList lines;
        engine_line_buffer buffer;
        auto add = [](void* context, const QByteArray& line) {
            static_cast<QStringList*>(context)->append(QString::fromLocal8Bit(line));
        };
        engine_lines_feed(&buffer, errorText, add, &lines);
        engine_lines_finish(&buffer, add, &lines);
        return lines;
    }
};

// An argument vector as the runner builds it: the program name first, each
// argument in writable storage that lives as long as this object.
struct ArgumentVector {
    std::vector<QByteArray> storage;
    std::vector<char*> argv;

    explicit ArgumentVector(const QStringList& args)
    {
        storage.push_back(QByteArray(ENGINE_PROGRAM_NAME));
        for (const QString& arg : args)
            storage.push_back(arg.toLocal8Bit());
        for (QByteArray& arg : storage)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
    }
    int argc() const { return int(storage.size()); }
};
