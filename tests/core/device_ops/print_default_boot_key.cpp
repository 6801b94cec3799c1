// Prints the tool's built-in boot key as 32 hexadecimal digits, for the on-flash layout check.
#include <cstdio>

#include "common/boot_encoding.h"

int main() {
    std::puts(qirvo::BootKeyToHex(qirvo::DefaultBootKey()).c_str());
    return 0;
}
