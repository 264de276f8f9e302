// A register read-back of any length. The block keeps the bytes it was
// given (missing ones zero), and its log can be written. Each register's
// value, decoded into the controls' state and encoded again, gives a value
// that decodes and encodes to itself: what the map writes it reads back
// unchanged.
#include "fuzz_support.h"

#include "deviceregisters.h"
#include "registermap.h"

#include <cstring>
#include <vector>

namespace {

// The voltage cursors are read back on the instrument's own scale, which is
// not the inverse of the one they are written on: only the range is sure.
bool readBackOnOwnScale(int number) {
    return number >= DeviceRegisters::ch1HCursorA && number <= DeviceRegisters::ch2HCursorB;
}

// As the window writes a register: register 8 without a display mode while
// the Meter page is shown.
quint32 encodeAsWindow(int number, const RegisterState& state, RegisterContext context) {
    context.meterMode = state.mainTab == RegisterMap::meterTabIndex;
    return RegisterMap::encode(number, state, context);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the reply's length, so reading past it is caught.
    const std::vector<quint8> reply(data, data + size);
    const DeviceRegisters block = DeviceRegisters::fromBytes(reply.data(), qsizetype(reply.size()));
    for (int i = 0; i < DeviceRegisters::count; ++i) {
        const quint8 expected = size_t(i) < size ? data[i] : 0;
        FUZZ_CHECK(block.bytes[size_t(i)] == expected, "register %d reads %u for %u", i,
                   block.bytes[size_t(i)], expected);
    }
    const QStringList log = registerReadBackLog(block, size > 0 ? data[0] : 0);
    FUZZ_CHECK(!log.isEmpty(), "a read-back without a log");

    // The context is what the window knows besides the reply: the bytes
    // after the 44 registers choose it.
    FuzzReader extra(data + (size > size_t(DeviceRegisters::count) ? DeviceRegisters::count : size),
                     size > size_t(DeviceRegisters::count) ? size - DeviceRegisters::count : 0);
    RegisterContext context;
    context.samplesPerScreen = extra.flag() ? 128 : 256;
    context.storedChdPosition = extra.range(-1, 7);

    // Register by register, in the order a read-back loads them. A reply
    // value the controls cannot show is quantised on the way in; what the
    // map writes it must read back as written, so the value encoded from a
    // decoded register encodes again to itself.
    RegisterState state;
    for (const RegisterInfo& info : registerTable()) {
        const int number = info.number;
        RegisterState decoded = state;
        RegisterMap::decode(number, block.value(number), decoded, context);
        const quint32 encoded = encodeAsWindow(number, decoded, context);
        if (readBackOnOwnScale(number)) {
            FUZZ_CHECK(encoded < 128, "register %d encodes as %u", number, encoded);
            state = decoded;
            continue;
        }
        RegisterState again = state;
        RegisterMap::decode(number, encoded, again, context);
        const quint32 reencoded = encodeAsWindow(number, again, context);
        FUZZ_CHECK(reencoded == encoded, "register %d encodes as %u, then %u", number, encoded, reencoded);
        state = decoded;
    }
    // And the read-back as a whole is that same walk.
    RegisterState whole;
    RegisterMap::decodeAll(block, whole, context);
    FUZZ_CHECK(whole == state, "a whole read-back differs from its registers one by one");
    return 0;
}
