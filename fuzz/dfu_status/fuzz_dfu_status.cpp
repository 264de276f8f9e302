// DFU_GETSTATUS answers of any length and content from a boot loader on the
// simulated bus. The first answer is checked field by field against its
// bytes; the rest drive the walk to dfuIDLE, which must end within its
// bounded passes whatever the device says.
//
// Input: a script of answers, each a length byte (0..6 bytes, 7 a stall)
// and then that many bytes.
#include "fuzz_support.h"

#include "dfu.h"
#include "engine_output.h"
#include "simbus.h"

#include <libusb.h>

#include <deque>
#include <memory>

namespace {

constexpr uint16_t kVendor = 0x03EB;
constexpr uint16_t kProduct = 0x2FE4;
constexpr int kStall = 7;

struct Answer {
    int length = 0; // kStall for a stall
    uint8_t bytes[DFU_STATUS_LENGTH] = {};
};

// Answers GETSTATUS from its script (a stall once it runs out) and takes
// every other class request.
class ScriptedBootloader : public orvsim::Device {
public:
    orvsim::DeviceDescriptor descriptor() const override {
        orvsim::DeviceDescriptor d;
        d.idVendor = kVendor;
        d.idProduct = kProduct;
        orvsim::AltSetting dfu;
        dfu.interfaceClass = 0xFE;
        dfu.interfaceSubClass = 1;
        orvsim::ConfigDescriptor config;
        config.interfaces.push_back({{dfu}});
        d.configurations.push_back(config);
        return d;
    }
    int control(const orvsim::ControlSetup& setup, std::vector<uint8_t>& data) override {
        if (setup.request != DFU_GETSTATUS)
            return int(data.size());
        if (script.empty())
            return LIBUSB_ERROR_PIPE;
        const Answer answer = script.front();
        script.pop_front();
        if (answer.length == kStall)
            return LIBUSB_ERROR_PIPE;
        const int count = answer.length < setup.length ? answer.length : setup.length;
        data.assign(answer.bytes, answer.bytes + count);
        return count;
    }
    std::deque<Answer> script; // under the bus lock
};

struct Link {
    std::shared_ptr<ScriptedBootloader> bootloader = std::make_shared<ScriptedBootloader>();
    libusb_context* context = nullptr;
    dfu_device device{};
};
Link* theLink = nullptr;

std::deque<Answer> readScript(FuzzReader& input) {
    std::deque<Answer> script;
    while (input.remaining() > 0) {
        Answer answer;
        answer.length = input.byte() % 8;
        if (answer.length != kStall) {
            for (int i = 0; i < answer.length; ++i)
                answer.bytes[i] = input.byte();
        }
        script.push_back(answer);
    }
    return script;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvsim::Bus& bus = orvsim::Bus::instance();
    bus.reset();
    bus.setRecording(false);
    theLink = new Link;
    bus.plug(theLink->bootloader);
    if (libusb_init(&theLink->context) != 0)
        std::abort();
    theLink->device.handle = libusb_open_device_with_vid_pid(theLink->context, kVendor, kProduct);
    if (theLink->device.handle == nullptr || libusb_claim_interface(theLink->device.handle, 0) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader input(data, size);
    std::deque<Answer> script = readScript(input);
    const Answer first = script.empty() ? Answer{kStall, {}} : script.front();
    {
        auto lock = orvsim::Bus::instance().lock();
        theLink->bootloader->script = script;
    }
    engine_output_begin(nullptr, nullptr);
    dfu_status status{};
    const int result = dfu_get_status(&theLink->device, &status);
    if (first.length == DFU_STATUS_LENGTH) {
        const uint8_t* b = first.bytes;
        FUZZ_CHECK(result == 0, "a whole answer gives %d", result);
        FUZZ_CHECK(status.bStatus == b[0] && status.bState == b[4] && status.iString == b[5],
                   "status %u state %u string %u", status.bStatus, status.bState, status.iString);
        FUZZ_CHECK(status.bwPollTimeout == (b[1] | b[2] << 8 | uint32_t(b[3]) << 16), "poll time-out 0x%x",
                   status.bwPollTimeout);
    } else {
        FUZZ_CHECK(result == (first.length > 0 && first.length != kStall ? -2 : 0),
                   "an answer of %d bytes gives %d", first.length, result);
        FUZZ_CHECK(status.bStatus == DFU_STATUS_ERROR_UNKNOWN && status.bState == STATE_DFU_ERROR,
                   "a failed answer leaves status %u state %u", status.bStatus, status.bState);
    }
    const int idle = dfu_make_idle(&theLink->device, (size & 1) != 0);
    engine_output_end();
    FUZZ_CHECK(idle == 0 || idle == 1 || idle == -2, "the walk to dfuIDLE gives %d", idle);
    return 0;
}
