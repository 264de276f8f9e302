// The spectrum view of the current frame.

#include "tellurineinterface.h"

void TellurineInterface::drawSpectrum() {}

void TellurineInterface::fillFftWindow(int) {}

int TellurineInterface::fftWindowType() const {
    return 0;
}
