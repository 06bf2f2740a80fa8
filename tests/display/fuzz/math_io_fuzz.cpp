// Fuzz target for the readers of outside input: the text and binary matrix readers
// (the binary one also within a bound, as gridshow reads its frames),
// gridshow's line and command parser, and the colormap file reader. The first byte
// picks the reader, the rest is its input.
//
// The readers end the process on bad input (status 2); the link wraps exit so that
// such an end returns here instead, with the reused matrix record left consistent.
#include <setjmp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/gshow_lines.h"
#include "display/layout.h"
#include "display/math_io.h"

extern "C" [[noreturn]] void __real_exit(int status);

namespace {
jmp_buf recover;
volatile bool inside_reader = false;

// Every element of the record must be reachable through its row pointers.
void touch(const matrix* m)
{
    if (m->rows < 0 || m->cols < 0 || (m->cols > 0 && m->rows > m->row_capacity) ||
        static_cast<long long>(m->rows) * m->cols > m->data_capacity)
        __builtin_trap();
    volatile double sum = 0;
    if (m->cols == 0)
        return;  // rows of nothing have no pointers
    for (int r = 0; r < m->rows; r++)
        for (int c = 0; c < m->cols; c++)
            sum = sum + m->el[r][c];
}

void lines(FILE* f)
{
    init_records();
    lattice.nx = lattice.ny = 10;
    while (read_line(f) >= 0) {
        if (line[0] == '#') {
            const char* text = nullptr;
            parse_command(line + 1, &text);
            continue;
        }
        for (int mode = DRAW_SITES; mode <= DRAW_BONDS; mode++) {
            graphics.draw_mode = mode;
            interpret_data_line(split_fields(line, 5));
        }
    }
}

void colormap(FILE* f)
{
    colormap_file c;
    const char* why = nullptr;
    if (read_colormap_file(f, &c, &why))
        free_colormap_file(&c);
}
}  // namespace

extern "C" [[noreturn]] void __wrap_exit(int status)
{
    if (inside_reader)
        longjmp(recover, 1);
    __real_exit(status);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static matrix* m = create_default_matrix();  // reused, as gridshow reuses its frame
    std::size_t n = size - 1;
    char* buf = static_cast<char*>(std::malloc(n + 1));
    std::memcpy(buf, data + 1, n);
    FILE* f = n ? fmemopen(buf, n, "r") : std::fopen("/dev/null", "r");
    inside_reader = true;
    if (setjmp(recover) == 0) {
        switch (data[0] % 4) {
        case 0:
            while (get_matrix(m, f) == 0)
                touch(m);
            break;
        case 1:
            // Half of the binary inputs are read as gridshow reads its frames:
            // within a 10 x 10 lattice.
            if (data[0] & 4) {
                double lo, hi;
                while (get_binary_matrix_within(m, f, 10, 10, &lo, &hi) == 0) {
                    if (m->rows > 10 || m->cols > 10)
                        __builtin_trap();
                    touch(m);
                }
            } else {
                while (get_binary_matrix(m, f) == 0)
                    touch(m);
            }
            break;
        case 2:
            lines(f);
            break;
        default:
            colormap(f);
            break;
        }
    }
    inside_reader = false;
    std::fclose(f);
    std::free(buf);
    return 0;
}
