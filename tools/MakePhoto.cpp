// make_photo: writes a photograph-like picture, for trying zorvelin-logo make without a
// photograph of one's own. Usage: make_photo OUT.png [WIDTH HEIGHT [THEME [SEED]]]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/PhotoLikePicture.h"

namespace {

int NumberOr(int argc, char** argv, int index, int fallback) {
    return index < argc ? std::atoi(argv[index]) : fallback;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc == 3 || argc > 6) {
        std::fputs("usage: make_photo OUT.png [WIDTH HEIGHT [THEME [SEED]]]\n", stderr);
        return 2;
    }
    const QSize size(NumberOr(argc, argv, 2, 1600), NumberOr(argc, argv, 3, 900));
    if (size.width() < 1 || size.height() < 1 || size.width() > 10000 || size.height() > 10000) {
        std::fputs("make_photo: WIDTH and HEIGHT lie between 1 and 10000\n", stderr);
        return 2;
    }
    const QImage picture = tools::PhotoLikePicture(
        size, NumberOr(argc, argv, 4, 0), static_cast<std::uint32_t>(NumberOr(argc, argv, 5, 1)));
    if (!picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "make_photo: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
