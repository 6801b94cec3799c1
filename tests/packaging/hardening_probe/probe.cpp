// Calls that the hardening flags protect: a local buffer (stack protector) filled by libc
// functions whose sizes are known only at run time (their fortified variants).
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    char buffer[64];
    const char* word = argc > 1 ? argv[1] : argv[0];
    std::memcpy(buffer, word, std::strlen(word) % sizeof buffer);
    std::snprintf(buffer, sizeof buffer, "%s %d", word, argc);
    std::puts(buffer);
    return 0;
}
