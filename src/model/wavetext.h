#pragma once

// The text form of wave frames: a saved wave is one frame body, a recording
// is recorded frames one after the other. Readers skip what they cannot read
// and never report errors; the caller sees only whether a frame came out.

#include "waveframe.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>

extern const QString waveLineSeparator;  // ends every line of a frame but the last
extern const QString waveFrameSeparator; // ends every frame of a recording

void appendChannelLine(QString& text, QStringView label, const QList<double>& values);
QString waveFrameText(const QList<double>& ch1, const QList<double>& ch2,
                      const std::array<QList<double>, 8>& bits);
QString recordFrameText(int samplingValue, const QList<double>& ch1, const QList<double>& ch2,
                        const std::array<QList<double>, 8>& bits);

bool parseWaveFrames(QStringView text, QList<WaveFrame>& frames);
bool parseWaveFrame(QStringView part, WaveFrame& frame);
QList<double> parseChannelValues(QStringView line);

// One field of a channel line as a number, read as Qt reads a double in the C
// locale, except that "nan" and "inf" count as damaged: writers never write
// them and a plot value cannot be either.
bool readWaveValue(QStringView field, double& value);

// Where separator next begins in text from `from` on, or -1: leftmost first,
// as a split finds it.
qsizetype findWaveSeparator(QStringView text, qsizetype from, QStringView separator);
