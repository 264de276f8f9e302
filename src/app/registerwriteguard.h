#pragma once

// Holds a "writes suppressed" flag set for its scope and gives it back its
// earlier value on every way out, an exception included, so a read-back run
// from inside another keeps the outer one's suppression.
class RegisterWriteGuard {
public:
    explicit RegisterWriteGuard(bool& flag) : flag(flag), previous(flag) { flag = true; }
    ~RegisterWriteGuard() { flag = previous; }

    RegisterWriteGuard(const RegisterWriteGuard&) = delete;
    RegisterWriteGuard& operator=(const RegisterWriteGuard&) = delete;

private:
    bool& flag;
    const bool previous;
};
