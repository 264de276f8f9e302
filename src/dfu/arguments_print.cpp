/*
 * Turns the parsed command line and the engine's static tables into readable text. The record dump
 * and the usage text go to the engine's error stream, while the target list goes to its standard
 * output, so a listing can be captured apart from diagnostics. The dump resolves ids to names
 * through the target and command tables, and the list walks the target table row by row, taking
 * its headings from the family table. Nothing here changes the record or the tables, and the
 * printing functions can be called in any order.
 */
#include "arguments.h"

#include "engine_output.h"

namespace {

// Scans the table up to its null-name end row, so an id that no row carries, such as
// ENGINE_NO_TARGET, gives the fallback text and never a null pointer.
const char* target_name(int target) {
    for (const target_entry* row = target_table; row->name; ++row) {
        if (row->target == target)
            return row->name;
    }
    return "(unknown)";
}

const char* yes_no(bool value) {
    return value ? "true" : "false";
}

// The heading text of a family in the target list; null prints none.
const char* list_family_text(int device_type) {
    const family_entry* family = find_family(device_type);
    // A device type without a family entry is treated like an entry with a null heading.
    return family ? family->list_heading : nullptr;
}

constexpr int kNamesPerLine = 4;

} // namespace

void print_parsed_arguments(const engine_arguments* args) {
    // Null for an id that is not in the table; it is replaced below because %s needs a valid
    // string.
    const char* command = find_id_name(command_table, args->command);
    engine_fprintf(ENGINE_STDERR, "     target: %s\n", target_name(args->target));
    engine_fprintf(ENGINE_STDERR, "    chip_id: 0x%04x\n", args->chip_id);
    engine_fprintf(ENGINE_STDERR, "  vendor_id: 0x%04x\n", args->vendor_id);
    engine_fprintf(ENGINE_STDERR, "    command: %s\n", command ? command : "(unknown)");
    engine_fprintf(ENGINE_STDERR, "      quiet: %s\n", yes_no(args->quiet));
    // The debug level is read from the engine's output layer, as the record has no field for it.
    engine_fprintf(ENGINE_STDERR, "      debug: %d\n", engine_debug_level());
    engine_fprintf(ENGINE_STDERR, "device_type: %s\n", args->device_type_string);
    engine_fprintf(ENGINE_STDERR, "------ command specific below ------\n");
    // com_args is a union, so the command decides which member may be read. A new case must read
    // only the member that the parser fills for that command.
    switch (args->command) {
    case CMD_ERASE:
        // The record stores the suppression, the dump shows its opposite: suppress_validation 0
        // prints "true".
        engine_fprintf(ENGINE_STDERR, "   validate: %s\n",
                       yes_no(!args->com_args.erase_args.suppress_validation));
        break;
    case CMD_FLASH:
    case CMD_FLASH_USER:
    case CMD_FLASH_EEPROM: {
        const flash_arguments& flash = args->com_args.flash_args;
        engine_fprintf(ENGINE_STDERR, "   validate: %s\n", yes_no(!flash.suppress_validation));
        // The file pointer is null when no file was recorded, for instance in a zero-filled
        // record.
        engine_fprintf(ENGINE_STDERR, "   hex file: %s\n", flash.file ? flash.file : "");
        break;
    }
    case CMD_CONFIGURE: {
        const configure_arguments& configure = args->com_args.configure_args;
        engine_fprintf(ENGINE_STDERR, "       name: %d\n", configure.name);
        engine_fprintf(ENGINE_STDERR, "   validate: %s\n", yes_no(!configure.suppress_validation));
        engine_fprintf(ENGINE_STDERR, "      value: %d\n", configure.value);
        break;
    }
    case CMD_GET:
        engine_fprintf(ENGINE_STDERR, "       name: %d\n", args->com_args.get_args.name);
        break;
    case CMD_LAUNCH:
        engine_fprintf(ENGINE_STDERR, "   no-reset: %d\n", args->com_args.launch_args.no_reset ? 1 : 0);
        break;
    // The other commands print no details, even those with arguments of their own, such as setfuse
    // and read.
    default:
        break;
    }
    engine_fprintf(ENGINE_STDERR, "\n");
}

void print_usage() {
    // Adjacent literals without a comma join into one entry, and entries print in array order. The
    // text is independent of the command and name tables, so a change there has to be repeated
    // here by hand.
    static const char* const texts[] = {
        ENGINE_VERSION_TEXT "\n",
        "Usage: dfu-engine target[:usb-bus,usb-addr] command [options] [global-options] [file|data]\n\n",
        "global-options:\n"
        "        --quiet\n"
        "        --debug level    (level is an integer specifying level of detail)\n"
        "        Global options can be used with any command and must come\n"
        "        after the command and before any file or data value\n",
        "\n",
        "command summary:\n",
        "        launch       [--no-reset]\n",
        "        read         [--force] [--bin] [(flash)|--user|--eeprom]\n",
        "        erase        [--force] [--suppress-validation]\n",
        "        flash        [--force] [(flash)|--user|--eeprom]\n"
        "                     [--suppress-validation]\n"
        "                     [--suppress-bootloader-mem]\n"
        "                     [--validate-first]\n"
        "                     [--erase-first]\n"
        "                     [--ignore-outside]\n"
        "                     [--serial=hexdigits:offset] {file|STDIN}\n",
        "        setsecure\n",
        "        configure {BSB|SBV|SSB|EB|HSB} [--suppress-validation] data\n",
        "        get     {bootloader-version|ID1|ID2|BSB|SBV|SSB|EB|\n"
        "                 manufacturer|family|product-name|\n"
        "                 product-revision|HSB}\n",
        "        getfuse {LOCK|EPFL|BOOTPROT|BODLEVEL|BODHYST|\n"
        "                 BODEN|ISP_BOD_EN|ISP_IO_COND_EN|\n"
        "                 ISP_FORCE}\n",
        "        setfuse {LOCK|EPFL|BOOTPROT|BODLEVEL|BODHYST|\n"
        "                 BODEN|ISP_BOD_EN|ISP_IO_COND_EN|\n"
        "                 ISP_FORCE} data\n",
        "\n",
        "additional details:\n",
        " launch: Launch from the bootloader into the main program using a watchdog\n"
        "         reset.  To jump directly into the main program use --no-reset.\n",
        "   read: Read the program memory in flash and output non-blank pages in ihex\n"
        "         format.  Use --force to output the entire memory and --bin for binary\n"
        "         output.  User page and eeprom are selected using --user and --eeprom\n",
        "  erase: Erase memory contents if the chip is not blank or always with --force\n",
        "  flash: Flash a program onto device flash memory.  EEPROM and user page are\n"
        "         selected using --eeprom|--user flags. Use --force to ignore warning\n"
        "         when data exists in target memory region.  Bootloader configuration\n"
        "         uses last 4 to 8 bytes of user page, --force always required here.\n",
        "Note: version 0.6.1 commands still supported.\n",
    };
    // Passing the text as an argument, not as the format, keeps a percent sign in it from being
    // read as a conversion.
    for (const char* text : texts)
        engine_fprintf(ENGINE_STDERR, "%s", text);
}

// A heading is printed whenever the device type differs from the row before, so the rows of a
// family must stand together in the table or its heading repeats.
void print_target_list(int form) {
    // No family code is negative, so the first row always counts as a change of family.
    int family = -1;
    int on_line = 0; // names on the current, unfinished line
    bool first_row = true;
    for (const target_entry* row = target_table; row->name; ++row) {
        if (row->device_type != family) {
            family = row->device_type;
            const char* heading = list_family_text(family);
            if (heading) {
                if (form == 0) {
                    // A full line has already ended itself and set the count to 0; only a partial
                    // one still needs its newline.
                    if (on_line > 0)
                        engine_fprintf(ENGINE_STDOUT, "\n");
                    engine_fprintf(ENGINE_STDOUT, "%s based controllers:\n", heading);
                } else if (form == 1) {
                    if (!first_row)
                        engine_fprintf(ENGINE_STDOUT, "\n");
                    engine_fprintf(ENGINE_STDOUT, ".IP \"%s based controllers:\"\n", heading);
                } else {
                    // Closes the paragraph of the previous family; before the first row none is
                    // open.
                    if (!first_row)
                        engine_fprintf(ENGINE_STDOUT, "\n</p>\n");
                    engine_fprintf(ENGINE_STDOUT, "<h3>%s based controllers:</h3>\n<p>\n", heading);
                }
                // Reset only with a heading: names of a family without one continue the current
                // line.
                on_line = 0;
            }
        }
        first_row = false;
        if (form == 0) {
            engine_fprintf(ENGINE_STDOUT, on_line == 0 ? "    %-16s" : "   %-16s", row->name);
            // The plain form breaks right after the fourth name. Six names give a line of four and
            // an open line of two, which the next heading or the end of the list finishes.
            if (++on_line == kNamesPerLine) {
                engine_fprintf(ENGINE_STDOUT, "\n");
                on_line = 0;
            }
        } else {
            // Here the break waits until another name follows, so no list ends in a comma. With
            // five names the fifth first writes the comma and newline; with exactly four the count
            // stays at 4 and no comma is added.
            if (on_line == kNamesPerLine) {
                engine_fprintf(ENGINE_STDOUT, ",\n");
                on_line = 0;
            }
            engine_fprintf(ENGINE_STDOUT, on_line == 0 ? "%s" : ", %s", row->name);
            ++on_line;
        }
    }
    // Ends the last line if it is still open; in the plain form a full last line has left the
    // count at 0.
    if (on_line > 0)
        engine_fprintf(ENGINE_STDOUT, "\n");
    if (form == 2)
        engine_fprintf(ENGINE_STDOUT, "</p>\n");
}
