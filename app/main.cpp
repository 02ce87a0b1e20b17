// Main block of both programs; VESMARA_REAL_MODE selects the real-mode build.
#include <cstdio>

int main() {
#if VESMARA_REAL_MODE
    const char* version = "Version 2.18 (R)";
#else
    const char* version = "Version 2.18 (P)";
#endif
    (void)version;
    return 0;
}
