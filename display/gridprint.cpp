// gridprint: turns the "i j value" lines that gridshow's print command writes into a
// one-page PostScript picture of the lattice.
//
//   gridprint -nx NX -ny NY (-gray LOW HIGH | -color)  < sites  > picture.ps
//
// Each listed site is a filled cell (site 0 0 at the top left); unlisted sites stay
// white. Values are scaled between the smallest and largest listed value: in gray
// from gray level LOW to HIGH, in colour from blue through white to red.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct site {
    int i, j;
    double value;
};

[[noreturn]] void usage()
{
    std::fputs("usage: gridprint -nx NX -ny NY (-gray LOW HIGH | -color) < sites > picture.ps\n",
               stderr);
    std::exit(1);
}

bool read_int(const char* s, int* out)
{
    char* end;
    long v = std::strtol(s, &end, 10);
    if (end == s || *end || v < 1 || v > 1000000)
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool read_real(const char* s, double* out)
{
    char* end;
    double v = std::strtod(s, &end);
    if (end == s || *end || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// Blue (t = 0) through white (t = 0.5) to red (t = 1).
void blue_white_red(double t, double rgb[3])
{
    if (t < 0.5) {
        rgb[0] = rgb[1] = 2 * t;
        rgb[2] = 1;
    } else {
        rgb[0] = 1;
        rgb[1] = rgb[2] = 2 * (1 - t);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int nx = 0, ny = 0;
    bool color = false;
    double low = 0.1, high = 0.9;
    for (int k = 1; k < argc; k++) {
        if (!std::strcmp(argv[k], "-nx") && k + 1 < argc) {
            if (!read_int(argv[++k], &nx))
                usage();
        } else if (!std::strcmp(argv[k], "-ny") && k + 1 < argc) {
            if (!read_int(argv[++k], &ny))
                usage();
        } else if (!std::strcmp(argv[k], "-gray") && k + 2 < argc) {
            color = false;
            if (!read_real(argv[++k], &low) || !read_real(argv[++k], &high))
                usage();
        } else if (!std::strcmp(argv[k], "-color")) {
            color = true;
        } else {
            usage();
        }
    }
    if (nx < 1 || ny < 1)
        usage();

    std::vector<site> sites;
    char buf[256];
    while (std::fgets(buf, sizeof buf, stdin)) {
        site s;
        if (std::sscanf(buf, "%d %d %lf", &s.i, &s.j, &s.value) == 3 && s.i >= 0 && s.i < nx &&
            s.j >= 0 && s.j < ny && std::isfinite(s.value))
            sites.push_back(s);
    }
    double vmin = 0, vmax = 0;
    for (std::size_t k = 0; k < sites.size(); k++) {
        if (k == 0 || sites[k].value < vmin)
            vmin = sites[k].value;
        if (k == 0 || sites[k].value > vmax)
            vmax = sites[k].value;
    }

    // Fit the lattice into the printable part of both Letter and A4 paper, top left.
    const double left = 36, top = 756, width = 523, height = 720;
    double cell = std::fmin(width / nx, height / ny);
    double x0 = left, y0 = top - ny * cell;
    std::printf("%%!PS-Adobe-3.0\n%%%%Creator: gridprint\n%%%%Pages: 1\n");
    std::printf("%%%%BoundingBox: %d %d %d %d\n%%%%EndComments\n", static_cast<int>(std::floor(x0)),
                static_cast<int>(std::floor(y0)), static_cast<int>(std::ceil(x0 + nx * cell)),
                static_cast<int>(std::ceil(top)));
    std::printf("%%%%Page: 1 1\ngsave\n%g %g translate %g %g scale\n", x0, y0, cell, cell);
    // x y gray g  |  x y r g b c : fill the unit cell at (x, y).
    std::printf("/g { setgray 1 1 rectfill } bind def\n/c { setrgbcolor 1 1 rectfill } bind def\n");
    for (const site& s : sites) {
        double t = vmax > vmin ? (s.value - vmin) / (vmax - vmin) : 0.5;
        int x = s.i, y = ny - 1 - s.j;
        if (color) {
            double rgb[3];
            blue_white_red(t, rgb);
            std::printf("%d %d %.3f %.3f %.3f c\n", x, y, rgb[0], rgb[1], rgb[2]);
        } else {
            std::printf("%d %d %.3f g\n", x, y, low + (high - low) * t);
        }
    }
    std::printf("0 setgray %g setlinewidth 0 0 %d %d rectstroke\n", 1.0 / cell, nx, ny);
    std::printf("grestore\nshowpage\n%%%%EOF\n");
    // A page that did not reach its file completely is an error, not a success.
    if (std::ferror(stdin)) {
        std::fprintf(stderr, "gridprint: error reading standard input: %s\n", std::strerror(errno));
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "gridprint: error writing standard output: %s\n",
                     std::strerror(errno ? errno : EIO));
        return 1;
    }
    return 0;
}
