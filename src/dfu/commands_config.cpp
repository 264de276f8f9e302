/*
 * Runs the commands that read or change an Atmel device's configuration bytes, fuses and security
 * bit. Each execute function refuses the families it cannot serve, makes its atmel call and turns
 * the result into output and a return code. The reading commands pick the value to show from a
 * table of labels and member pointers. Where security_check runs, it must come first: it leaves
 * its answer in device->security, which security_message reads later to explain a failure.
 */
#include "commands.h"

#include <cstring>

#include "atmel.h"
#include "engine_output.h"
#include "engine_result.h"

// The commands that read or set a boot loader's configuration, fuses and
// security bit, which only the Atmel families have.

#define TRACE(...) ENGINE_TRACE(ENGINE_TRACE_COMMAND, __VA_ARGS__)
// Messages go to stderr and only print_value writes to stdout, so a caller can capture the value
// alone.
#define PRINT(...) engine_fprintf(ENGINE_STDERR, __VA_ARGS__)

// Has to run before security_message, which only looks at the stored result. Families other than
// AVR32 are not asked and get 0, so they see no hint about a security bit.
void security_check(dfu_device* device) {
    if (device->type == ADC_AVR32) {
        device->security = atmel_getsecure(device);
        TRACE("Security bit check returned %d.\n", device->security);
    } else {
        device->security = 0;
    }
}

// Zero and negative values print nothing, 1 is reported as certain, and a larger value as "may be"
// set.
void security_message(const dfu_device* device) {
    if (device->security > 0)
        PRINT("The security bit %s set.\nErase the device to clear temporarily.\n",
              device->security == 1 ? "is" : "may be");
}

namespace {

// The member pointer lets execute_get fetch the requested field from one atmel_config by table
// lookup instead of a switch.
struct get_entry {
    int id;
    const char* label;
    int16_t atmel_config::*field;
    bool only_8051;
};

// Matched by id, not by position, so rows may be reordered. Ids must stay unique, because the
// search in execute_get runs to the end and a later duplicate would win.
const get_entry kGetEntries[] = {
    {0, "Bootloader Version", &atmel_config::bootloader_version, false},
    {1, "Device boot ID 1", &atmel_config::id1, false},
    {2, "Device boot ID 2", &atmel_config::id2, false},
    {3, "Boot Status Byte", &atmel_config::bsb, true},
    {4, "Software Boot Vector", &atmel_config::sbv, true},
    {5, "Software Security Byte", &atmel_config::ssb, true},
    {6, "Extra Byte", &atmel_config::eb, true},
    {7, "Manufacturer Code", &atmel_config::manufacturer, false},
    {8, "Family Code", &atmel_config::family, false},
    {9, "Product Name", &atmel_config::product_name, false},
    {10, "Product Revision", &atmel_config::product_revision, false},
    {11, "Hardware Security Byte", &atmel_config::hsb, true},
};

// Here the position is the number execute_getfuse is asked for, so moving or inserting a row
// changes which fuse a number reads.
const struct {
    const char* label;
    int atmel_fuses::*field;
} kFuseLabels[] = {
    {"Locked regions", &atmel_fuses::lock},
    {"External Privileged Fetch Lock", &atmel_fuses::epfl},
    {"Bootloader protected area", &atmel_fuses::bootprot},
    {"Brown-out detector trigger level", &atmel_fuses::bodlevel},
    {"BOD Hysteresis enable", &atmel_fuses::bodhyst},
    {"BOD Enable", &atmel_fuses::boden},
    {"ISP BOD enable", &atmel_fuses::isp_bod_en},
    {"ISP IO condition enable", &atmel_fuses::isp_io_cond_en},
    {"ISP Force", &atmel_fuses::isp_force},
};

// For the label "Family Code" and the value 88 this prints "Family Code: 0x58 (88)"; quiet leaves
// just "0x58 (88)".
void print_value(const char* label, int value, bool quiet) {
    engine_fprintf(ENGINE_STDOUT, "%s%s0x%02x (%d)\n", quiet ? "" : label, quiet ? "" : ": ", value, value);
}

// Hands code back unchanged, so a caller can report the failure and return in one statement.
int config_read_failed(dfu_device* device, const engine_arguments* args, int code) {
    TRACE("Error reading %s config information.\n", args->device_type_string);
    PRINT("Error reading %s config information.\n", args->device_type_string);
    security_message(device);
    return code;
}

} // namespace

int execute_get(dfu_device* device, engine_arguments* args) {
    security_check(device);
    if (args->device_type == ADC_STM32) {
        PRINT("Operation not supported on %s.\n", args->device_type_string);
        return -1;
    }
    atmel_config info;
    std::memset(&info, 0xFF, sizeof info); // every field "unavailable" until read
    // The whole configuration is read before the id is looked at, so a failed read is reported
    // even for an id that is not in the table.
    const int rc = atmel_read_config(device, &info);
    if (rc != 0)
        return config_read_failed(device, args, rc);

    const int id = args->com_args.get_args.name;
    const get_entry* entry = nullptr;
    for (const get_entry& e : kGetEntries) {
        if (e.id == id)
            entry = &e;
    }
    if (entry == nullptr) {
        PRINT("The requested device info is unavailable.\n");
        return -2;
    }
    if (entry->only_8051 && args->device_type != ADC_8051) {
        TRACE("%s requires 8051 based controller\n", entry->label);
        PRINT("%s requires 8051 based controller\n", entry->label);
        return -1;
    }
    const int value = info.*entry->field;
    // The 0xFF fill turns an int16_t field that was not read into -1, while a byte value of 0 to
    // 255 stays non-negative, so the sign tells them apart.
    if (value < 0) {
        PRINT("The requested device info is unavailable.\n");
        return -2;
    }
    print_value(entry->label, value, args->quiet);
    return ENGINE_SUCCESS;
}

int execute_getfuse(dfu_device* device, engine_arguments* args) {
    if (args->device_type != ADC_AVR32) {
        TRACE("target doesn't support fuse set operation.\n");
        PRINT("target doesn't support fuse set operation.\n");
        return ENGINE_BAD_COMMAND;
    }
    security_check(device);
    atmel_fuses fuses{};
    const int rc = atmel_read_fuses(device, &fuses);
    if (rc != 0)
        return config_read_failed(device, args, rc);
    // The id indexes kFuseLabels directly, so both bounds matter: the nine rows accept 0 to 8, and
    // 9 is refused.
    const int id = args->com_args.get_args.name;
    if (id < 0 || id >= int(sizeof kFuseLabels / sizeof kFuseLabels[0])) {
        PRINT("The requested device info is unavailable.\n");
        return -2;
    }
    print_value(kFuseLabels[id].label, fuses.*kFuseLabels[id].field, args->quiet);
    return ENGINE_SUCCESS;
}

int execute_configure(dfu_device* device, engine_arguments* args) {
    if (args->device_type != ADC_8051) {
        PRINT("Operation not supported on %s\n", args->device_type_string);
        TRACE("target doesn't support configure operation.\n");
        return -1;
    }
    const configure_arguments& configure = args->com_args.configure_args;
    // The range is checked before the cast to uint8_t, which would turn 256 into 0 and set a value
    // nobody asked for.
    if (configure.value > 255 || configure.value < 0) {
        TRACE("Value to configure must be in range 0-255.\n");
        PRINT("Value to configure must be in range 0-255.\n");
        return -1;
    }
    if (atmel_set_config(device, static_cast<uint8_t>(configure.name),
                         static_cast<uint8_t>(configure.value)) == 0)
        return ENGINE_SUCCESS;
    TRACE("Configuration set failed.\n");
    PRINT("Configuration set failed.\n");
    return -1;
}

int execute_setfuse(dfu_device* device, engine_arguments* args) {
    if (args->device_type != ADC_AVR32) {
        PRINT("Operation not supported on %s\n", args->device_type_string);
        TRACE("target doesn't support fuse set operation.\n");
        return -1;
    }
    security_check(device);
    const setfuse_arguments& fuse = args->com_args.setfuse_args;
    if (atmel_set_fuse(device, static_cast<uint8_t>(fuse.name), static_cast<uint32_t>(fuse.value)) == 0)
        return ENGINE_SUCCESS;
    TRACE("Fuse set failed.\n");
    PRINT("Fuse set failed.\n");
    security_message(device);
    return -1;
}

int execute_setsecure(dfu_device* device, engine_arguments* args) {
    if (args->device_type != ADC_AVR32) {
        TRACE("target doesn't support security bit set.\n");
        PRINT("Operation not supported on %s\n", args->device_type_string);
        return ENGINE_BAD_COMMAND;
    }
    const int rc = atmel_secure(device);
    // Any non-negative result counts as success here, while the other commands accept only 0.
    if (rc >= 0)
        return ENGINE_SUCCESS;
    TRACE("Error while setting security bit. (%d)\n", rc);
    PRINT("Error setting security bit.\n");
    return ENGINE_UNSPECIFIED;
}
