// RandomGenerator: the universal generator RANMAR of Statistics & Probability
// Letters 9, 35 (1990), in the form of Computer Physics Communications 60, 329
// (1990), with Gaussians drawn in pairs by the transformation of Annals of
// Mathematical Statistics 29, 610 (1958), in its polar form (SIAM Review 6,
// 260 (1964)).
#pragma once

#include <cstdint>
#include <vector>

namespace rfim {

class RandomGenerator {
public:
    // A generator that was never seeded is in the state Seed(1) gives.
    RandomGenerator();
    explicit RandomGenerator(int seed);

    void Seed(int seed);
    // Uniform in [0, 1), always a multiple of 2^-24. Every number of the
    // generator is such a multiple, so the state is kept as integers in units
    // of 2^-24: the arithmetic is exact, and the sequence of a seed is the one
    // the published double-precision form gives, on every build.
    // The numbers are worked out BUFFER_CHUNK at a time, many table positions
    // at once (vector instructions), and handed out from the buffer: a draw
    // is a read, with no chain of arithmetic from one draw to the next.
    double Uniform()
    {
        if (next == filled)
            Refill(1);
        return buffer[next++] * UNIT;
    }
    // Undoes the last Uniform: the next draw gives the same number again, and
    // n draws followed by n steps back leave the generator as it was. The
    // cached Gaussian deviate is not touched.
    void Back()
    {
        if (next > 0)
            --next;
        else
            TableBack(1);
    }
    // Undoes the last n draws, as n calls of Back do. Within the last
    // BUFFER_HISTORY draws it is a step of the read position; further back
    // the table is stepped back (TableBack).
    void Back(int n)
    {
        if (n <= next)
            next -= n;
        else
            TableBack(n);
    }
    // The next n uniforms into out in units of 2^-24 (UNIT_BITS): the numbers
    // n calls of Uniform give, times 2^24, whole numbers 0 .. 2^24 - 1.
    static constexpr int UNIT_BITS = 24;
    void UniformUnits(std::int32_t* out, int n);
    // The same n numbers read in place: valid until the next draw, step back
    // or seeding of this generator.
    const std::int32_t* NextUnits(int n)
    {
        if (filled - next < n)
            Refill(n);
        const std::int32_t* units = buffer.data() + next;
        next += n;
        return units;
    }
    // Numbers worked out at once, and numbers kept behind the read position
    // so that stepping back over them costs nothing.
    static constexpr int BUFFER_CHUNK = 2048;
    static constexpr int BUFFER_HISTORY = 1024;
    // Standard normal deviate; deviates come in pairs from one pair of uniforms.
    double Gaussian();

private:
    static constexpr std::int32_t ONE = 1 << UNIT_BITS;  // 1 in units of 2^-24
    static constexpr double UNIT = 1.0 / ONE;
    // x, or x + 1 when x is below 0: a difference of two numbers in [0, 1)
    // brought back into [0, 1).
    static std::int32_t Wrapped(std::int32_t x) { return x + ((x >> 31) & ONE); }
    // c lowered by step (0 <= step < cm) modulo cm: the arithmetic sequence.
    std::int32_t Fallen(std::int32_t value, std::int32_t step) const
    {
        const std::int32_t x = value - step;
        return x + ((x >> 31) & cm);
    }

    // Works out at least n more numbers behind the read position, keeping
    // up to BUFFER_HISTORY before it.
    void Refill(int n);
    // Steps back n draws from the read position through the table: the
    // buffered numbers past the read position are undone with them, and the
    // buffer is emptied.
    void TableBack(int n);
    // The published generator's next n draws into out, from the table and c
    // (the state after the last buffered number), which they advance: runs
    // of 32 independent draws, in vector instructions where there are any.
    void TableUnits(std::int32_t* out, int n);
    // Undoes the table's last n draws, as n single steps back would, without
    // their chain of steps: c is moved back in one step, and the table
    // entries of up to 33 consecutive draws are restored independently (an
    // entry written by a draw is read as the second lag 33 draws later at the
    // earliest).
    void TableBackBy(int n);

    // The table, lag positions and c are the state after buffer[filled - 1];
    // buffer[next] is the next number handed out.
    std::int32_t c, cd, cm;  // the arithmetic-sequence part
    std::int32_t u[97];      // the lagged-Fibonacci table
    int i97, j97;            // the two lag positions, 0-based
    bool haveSaved;
    double saved;
    std::vector<std::int32_t> buffer;
    int next = 0, filled = 0;
    // TableUnits' scratch: the table as a sequence and the numbers it makes.
    static constexpr int RUN = 32;
    std::vector<std::int32_t> lagged;
};

}  // namespace rfim
