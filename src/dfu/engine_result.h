#pragma once
// Results of an engine run, as the runner's `finished` reports them. Codes of
// the memory operations (negative, or a DFU status) pass through unmapped.

enum engine_result {
    ENGINE_SUCCESS = 0,
    ENGINE_UNSPECIFIED = 1,
    ENGINE_BAD_COMMAND = 2,
    ENGINE_NO_DEVICE_ACCESS = 3,
    ENGINE_BAD_FILE = 4,
    ENGINE_READ_FAILED = 5,
    ENGINE_WRITE_FAILED = 6,
    ENGINE_INVALID_INSIDE = 7,
    ENGINE_INVALID_OUTSIDE = 8
};
