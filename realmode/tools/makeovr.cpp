// Writes the overlay file that the real-mode program checks at its start.
#include <cstdio>

#include "realmode/overlays.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeovr FILE\n");
        return 2;
    }
    const auto Image = OverlayFileImage();
    std::FILE* F = std::fopen(argv[1], "wb");
    if (F == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool Ok = std::fwrite(Image.data(), 1, Image.size(), F) == Image.size();
    if (std::fclose(F) != 0 || !Ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
