// Tests of the matrix and vector library: the text and binary readers, every writer
// that has a reader (round trips), the complex number syntax and the fatal reports.
#include "display/math_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An input stream over a copy of text (kept alive as long as the stream).
struct mem_in {
    // The stream reads straight from this buffer, so the string must not be changed or reallocated
    // while f is open. The destructor body runs before the members are destroyed, so the stream is
    // closed while its buffer still exists.
    std::string text;
    FILE* f;
    explicit mem_in(const std::string& s) : text(s)
    {
        // An empty input goes to /dev/null, which reports end of input at once, because fmemopen
        // may refuse a size of zero. The size is passed explicitly, so zero bytes inside binary
        // frames are read as data and do not end the input.
        f = text.empty() ? std::fopen("/dev/null", "r") : fmemopen(&text[0], text.size(), "r");
    }
    ~mem_in() { std::fclose(f); }
};

// Captures what a writer puts on a stream.
template <class Write>
std::string written(Write write)
{
    // open_memstream allocates the buffer and grows it as the writer proceeds; the caller owns it
    // afterwards and must release it with free.
    char* buf = nullptr;
    std::size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    write(f);
    // buf and len are only valid after a flush or close, so the string has to be built after this
    // line. It is built from len and not from a terminator, because binary output contains zero
    // bytes.
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// Flattens a matrix row by row through the row pointers, not through data, so a comparison also
// fails when el points to the wrong place. A matrix without rows or columns gives an empty vector
// and no row pointer is followed.
std::vector<double> elements(const matrix* m)
{
    std::vector<double> v;
    for (int r = 0; r < m->rows; r++)
        for (int c = 0; c < m->cols; c++)
            v.push_back(m->el[r][c]);
    return v;
}

// A regular expression matching text literally.
std::string literal(const std::string& text)
{
    // Escapes the regex operators, so that "(a,b)" becomes "\(a,b\)" and matches only itself;
    // unescaped, the parentheses would form a group and match "a,b".
    std::string re;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c))
            re += '\\';
        re += c;
    }
    return re;
}

// The stderr report of a fatal failure, ending the error output.
std::string report(const std::string& message)
{
    // The result is anchored only at its end. Tests that also fix what precedes the report put "^"
    // and the escaped earlier output in front of it; the others accept any earlier output.
    return literal("Run-time error... Exiting to system\n" + message + "\n") + "$";
}

// Builds a binary frame independently of the library's writers: each header number as 4 bytes,
// then each value as 8 bytes, in the byte order of the machine. {2, 3} with six values gives 8 +
// 48 = 56 bytes. Passing fewer values than the header promises gives a frame that is cut short.
std::string bytes_of(std::initializer_list<int32_t> header, const std::vector<double>& values)
{
    std::string s;
    for (int32_t h : header)
        s.append(reinterpret_cast<const char*>(&h), 4);
    for (double x : values)
        s.append(reinterpret_cast<const char*>(&x), 8);
    return s;
}

// Fills the storage row by row, so in a 2 x 3 matrix values[4] lands in el[1][1]. The list must
// hold at least rows * cols values, and the caller frees the result.
matrix* make_matrix(int rows, int cols, std::vector<double> values)
{
    matrix* m = create_matrix(rows, cols);
    for (int k = 0; k < rows * cols; k++)
        m->data[k] = values[k];
    return m;
}

// The length of the first row sets the columns, and the total count divided by it sets the rows:
// six numbers after a first row of three make 2 x 3 however the later lines are split. In the
// first case the blank line ends the matrix, so 7 and 8 are not part of it.
TEST(MathIoText, ReadsEachFormOfTheTextFormat)
{
    struct Case {
        const char* input;
        int rows, cols;
        std::vector<double> values;
    } cases[] = {
        {"1 2 3\n4 5 6\n\n7 8\n", 2, 3, {1, 2, 3, 4, 5, 6}},
        {"1 2 3\n4 5\n6\n\n", 2, 3, {1, 2, 3, 4, 5, 6}},  // ragged rows: only the total counts
        {"[[1,2,3],[4,5,6]]", 2, 3, {1, 2, 3, 4, 5, 6}},
        {"{{1,2,3},\n {4,5,6}}\n\n", 2, 3, {1, 2, 3, 4, 5, 6}},
        {"% percent\n  # hash\nC letter C\n\n1 2\n", 1, 2, {1, 2}},
        {"[1 2 3] 4 5\n6 ]", 2, 3, {1, 2, 3, 4, 5, 6}},  // one "]" ends a row, not the matrix
        {"\t 1;2:3,4\r\n\n", 1, 4, {1, 2, 3, 4}},
        {"-1.5e2 +.25 7E-1\n", 1, 3, {-150, 0.25, 0.7}},
        {"1 2\n3 4", 2, 2, {1, 2, 3, 4}},  // end of input ends the last row and the matrix
        {"]),;: 9\n", 1, 1, {9}},          // leftovers of an earlier matrix are skipped
        {"[]", 0, 0, {}},                  // an empty matrix is a 0 x 0 result
        {"{ }\n", 0, 0, {}},
    };
    for (const Case& c : cases) {
        // Adds the input to any failure message, since the line number alone would not tell which
        // case failed.
        SCOPED_TRACE(c.input);
        mem_in in(c.input);
        matrix* m = create_default_matrix();
        ASSERT_EQ(get_matrix(m, in.f), 0);
        EXPECT_EQ(m->rows, c.rows);
        EXPECT_EQ(m->cols, c.cols);
        // The doubles are compared exactly, so "7E-1" must be read as the same double that the
        // compiler makes of 0.7.
        EXPECT_EQ(elements(m), c.values);
        free_matrix(m);
    }
}

// One record is used for all the reads: a successful read replaces shape and elements, while a
// read that meets the end of input returns -1 and must leave both as they were.
TEST(MathIoText, SuccessiveMatricesThenEndOfInputLeavesTheRecord)
{
    mem_in in("1 2\n\n% between\n3 4 5\n6 7 8\n\n# trailing comment\n");
    matrix* m = create_default_matrix();
    ASSERT_EQ(get_matrix(m, in.f), 0);
    EXPECT_EQ(elements(m), (std::vector<double>{1, 2}));
    ASSERT_EQ(get_matrix(m, in.f), 0);
    EXPECT_EQ(m->rows, 2);
    EXPECT_EQ(m->cols, 3);
    // Only a blank line and a comment are left, which must count as end of input and not as an
    // empty matrix.
    EXPECT_EQ(get_matrix(m, in.f), -1);
    EXPECT_EQ(m->rows, 2);
    EXPECT_EQ(m->cols, 3);
    EXPECT_EQ(elements(m), (std::vector<double>{3, 4, 5, 6, 7, 8}));
    free_matrix(m);
}

TEST(MathIoText, CapacityDoublesAsOftenAsNeededAndRowPointersGrow)
{
    // Odd k ends a line, so the text holds 500 rows of two numbers, closed by a blank line. That
    // exceeds both the 400 elements and the 200 row pointers the record starts with.
    std::string text;
    for (int k = 0; k < 1000; k++)
        text += std::to_string(k) + (k % 2 ? "\n" : " ");
    text += "\n";
    mem_in in(text);
    matrix* m = create_default_matrix();
    EXPECT_EQ(m->data_capacity, 400);
    EXPECT_EQ(m->row_capacity, 200);
    ASSERT_EQ(get_matrix(m, in.f), 0);
    // 1000 elements need two doublings, 400 to 800 to 1600; a reader that doubled only once would
    // write past the end.
    EXPECT_EQ(m->data_capacity, 1600);
    EXPECT_EQ(m->rows, 500);
    EXPECT_EQ(m->cols, 2);
    EXPECT_GE(m->row_capacity, 500);
    // Element [r][c] holds 2r + c, so [499][1] is 999 and [250][0] is 500. Both rows lie beyond
    // the first 200 row pointers, so they check that the pointers were extended and refer to the
    // data after it grew.
    EXPECT_EQ(m->el[499][1], 999);
    EXPECT_EQ(m->el[250][0], 500);
    free_matrix(m);
}

TEST(MathIoText, RecordWithoutStorageIsGivenFreshStorage)
{
    matrix m{};  // no data, no row pointers, zero capacities
    mem_in in("[5 6]");
    ASSERT_EQ(get_matrix(&m, in.f), 0);
    EXPECT_EQ(elements(&m), (std::vector<double>{5, 6}));
    // The reader starts from the same capacity as a record made by create_default_matrix.
    EXPECT_EQ(m.data_capacity, 400);
    // The record is a local variable, so only the two buffers the reader allocated for it are
    // released.
    std::free(m.data);
    std::free(m.el);
}

// Without brackets a newline ends the vector, so "1 2 3\n4\n" gives three elements. Inside
// brackets a newline only separates numbers, so "[4,5\n6]" gives one vector of three.
TEST(MathIoText, VectorsReadOneRow)
{
    struct Case {
        const char* input;
        std::vector<double> values;
    } cases[] = {
        {"1 2 3\n4\n", {1, 2, 3}},
        {"# c\n[4,5\n6]", {4, 5, 6}},
        {"{7}", {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        mem_in in(c.input);
        vector* v = create_default_vector();
        ASSERT_EQ(get_vector(v, in.f), 0);
        EXPECT_EQ(std::vector<double>(v->el, v->el + v->N), c.values);
        free_vector(v);
    }
    std::string many;
    for (int k = 0; k < 900; k++)
        many += std::to_string(k) + " ";
    mem_in in(many + "\n");
    vector* v = create_default_vector();
    ASSERT_EQ(get_vector(v, in.f), 0);
    EXPECT_EQ(v->N, 900);
    // Capacity grows by doubling, and 800 would be too small for 900 elements.
    EXPECT_EQ(v->capacity, 1600);
    EXPECT_EQ(v->el[899], 899);
    // As with matrices, end of input returns -1 and keeps the previous contents.
    EXPECT_EQ(get_vector(v, in.f), -1);
    EXPECT_EQ(v->N, 900);
    free_vector(v);
}

// Read within a bound: the top-left part kept, the rest read and dropped (the
// next matrix starts where it should), the extremes those of the whole matrix.
TEST(MathIoBinary, ReadsWithinABound)
{
    // Three frames follow each other on one stream. The rows of the first are 1 2 9 3, then 4 5 6
    // 7, then -8 0 0 0, so a bound of 2 x 2 keeps 1 2 and 4 5, while both extremes, -8 and 9, lie
    // in the part that is dropped.
    mem_in in(bytes_of({3, 4}, {1, 2, 9, 3, 4, 5, 6, 7, -8, 0, 0, 0}) + bytes_of({1, 2}, {5, 6}) +
              bytes_of({2, 2}, {1, 2, 3}));
    matrix* m = create_default_matrix();
    double lo = 0, hi = 0;
    ASSERT_EQ(get_binary_matrix_within(m, in.f, 2, 2, &lo, &hi), 0);
    EXPECT_EQ(m->rows, 2);
    EXPECT_EQ(m->cols, 2);
    EXPECT_EQ(elements(m), (std::vector<double>{1, 2, 4, 5}));
    EXPECT_EQ(m->el[1][1], 5);
    EXPECT_EQ(lo, -8);
    EXPECT_EQ(hi, 9);
    // This frame is narrower and shorter than the bound, so it is kept whole as 1 x 2. It is found
    // only if the previous call consumed all twelve elements of its frame.
    ASSERT_EQ(get_binary_matrix_within(m, in.f, 2, 2, &lo, &hi), 0);
    EXPECT_EQ(elements(m), (std::vector<double>{5, 6}));
    // The extremes are those of this frame alone; carrying over the earlier ones would leave -8
    // and 9 here.
    EXPECT_EQ(lo, 5);
    EXPECT_EQ(hi, 6);
    EXPECT_EQ(get_binary_matrix_within(m, in.f, 1, 1, &lo, &hi),
              -1);  // cut short in the dropped part
    free_matrix(m);
}

TEST(MathIoBinary, ReadsMatricesAndStopsAtEndOfInput)
{
    std::string two = bytes_of({2, 3}, {1, 2, 3, 4, 5, 6}) + bytes_of({1, 1}, {-7.5});
    mem_in in(two);
    matrix* m = create_default_matrix();
    ASSERT_EQ(get_binary_matrix(m, in.f), 0);
    EXPECT_EQ(m->rows, 2);
    EXPECT_EQ(m->cols, 3);
    // With three columns, [1][0] is the fourth element, which shows that the rows are spaced by
    // the column count of the header.
    EXPECT_EQ(m->el[1][0], 4);
    EXPECT_EQ(elements(m), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(get_binary_matrix(m, in.f), 0);
    EXPECT_EQ(elements(m), (std::vector<double>{-7.5}));
    EXPECT_EQ(get_binary_matrix(m, in.f), -1);

    // A header with no elements after it and a header of only four bytes both count as end of
    // input: the reader returns -1 and does not exit.
    mem_in header_only(bytes_of({2, 3}, {}));
    EXPECT_EQ(get_binary_matrix(m, header_only.f), -1);
    mem_in half_header(bytes_of({2}, {}));
    EXPECT_EQ(get_binary_matrix(m, half_header.f), -1);
    // A frame cut short keeps the record's last shape, its rows still pointing into data.
    mem_in short_data(bytes_of({2, 2}, {1, 2, 3}));
    EXPECT_EQ(get_binary_matrix(m, short_data.f), -1);
    // The shape is still the 1 x 1 of the -7.5 frame, because none of the failed reads since then
    // may change it.
    EXPECT_EQ(m->rows, 1);
    EXPECT_EQ(m->cols, 1);
    // Reading the elements may move the data when it grows, so the row pointer must match the
    // current block even after a failed read.
    EXPECT_EQ(m->el[0], m->data);
    mem_in empty(bytes_of({0, 5}, {}));
    // A frame without elements is a complete matrix, so the result is 0 and not -1, and the column
    // count of the header is kept although there are no rows.
    EXPECT_EQ(get_binary_matrix(m, empty.f), 0);
    EXPECT_EQ(m->rows, 0);
    EXPECT_EQ(m->cols, 5);
    free_matrix(m);
}

TEST(MathIoBinary, ManyEmptyRowsCostNoRowPointers)
{
    // Found by fuzzing: a header of 2^30 rows of no columns filled 8 GB of row pointers.
    mem_in in(bytes_of({1 << 30, 0}, {}) + bytes_of({1 << 30, 1}, {5, 6}));
    matrix* m = create_default_matrix();
    ASSERT_EQ(get_binary_matrix(m, in.f), 0);
    EXPECT_EQ(m->rows, 1 << 30);
    EXPECT_EQ(m->cols, 0);
    // This is still the initial capacity: with no columns there is nothing for a row pointer to
    // refer to. Code that uses such a matrix must therefore not follow el, however large rows is.
    EXPECT_EQ(m->row_capacity, 200);
    // The writer must also manage without row pointers here; its output is the 8 header bytes
    // alone.
    EXPECT_EQ(written([&](FILE* f) { put_binary_matrix(m, f); }), bytes_of({1 << 30, 0}, {}));
    // A tall header followed by two elements only: end of input, nothing pointed yet.
    EXPECT_EQ(get_binary_matrix(m, in.f), -1);
    EXPECT_EQ(m->row_capacity, 200);
    free_matrix(m);
}

TEST(MathIoBinary, StorageFollowsTheElementsThatArrive)
{
    // Found by fuzzing: a header promising 2^31 - 1 elements reserved them all at once.
    mem_in in(bytes_of({46340, 46340}, {1, 2, 3}));
    // 46340 * 46340 is 2147395600, just below 2^31 - 1, so the header is accepted as storable and
    // only the missing elements make the read fail.
    matrix* m = create_default_matrix();
    EXPECT_EQ(get_binary_matrix(m, in.f), -1);
    // Storage may grow to at most 65536 elements for the three that arrive, far less than the
    // header promises.
    EXPECT_LE(m->data_capacity, 1 << 16);
    EXPECT_EQ(m->rows, 0);
    // The elements that did arrive are in data, but the shape stays 0 x 0, so they are not part of
    // the matrix.
    EXPECT_EQ(m->data[2], 3);
    free_matrix(m);
}

TEST(MathIoBinary, LargeFrameGrowsStorageExactly)
{
    // 1200 values, matching the 300 x 4 header below. Multiples of 0.5 are exact doubles, so they
    // can be compared for equality.
    std::vector<double> values(30 * 40);
    for (std::size_t k = 0; k < values.size(); k++)
        values[k] = 0.5 * k;
    mem_in in(bytes_of({300, 4}, values));
    matrix* m = create_default_matrix();
    ASSERT_EQ(get_binary_matrix(m, in.f), 0);
    // The binary reader knows the count from the header and stops at exactly 1200, where doubling
    // from 400 as in the text reader would give 1600.
    EXPECT_EQ(m->data_capacity, 1200);
    EXPECT_EQ(m->row_capacity, 300);
    // The last element has index 299 * 4 + 3 = 1199.
    EXPECT_EQ(m->el[299][3], 0.5 * 1199);
    free_matrix(m);
}

TEST(MathIoRoundTrip, TextWritersReadBack)
{
    // Values with at most six significant digits, covering a fraction, zero, both signs and small
    // and large exponents. The exact comparison below holds only for numbers whose written form
    // keeps all their digits.
    matrix* m = make_matrix(2, 3, {1, -2.5, 3e-7, 123456, 0, -1e10});
    for (auto put : {put_matrix, put_Mathematica_matrix}) {
        std::string text = written([&](FILE* f) { put(m, f); });
        SCOPED_TRACE(text);
        mem_in in(text);
        matrix* back = create_default_matrix();
        ASSERT_EQ(get_matrix(back, in.f), 0);
        EXPECT_EQ(back->rows, 2);
        EXPECT_EQ(back->cols, 3);
        EXPECT_EQ(elements(back), elements(m));
        // The blank line that ends the written matrix must not be read as a second, empty one.
        EXPECT_EQ(get_matrix(back, in.f), -1);
        free_matrix(back);
    }
    free_matrix(m);

    vector* v = create_vector(3);
    v->el[0] = 4;
    v->el[1] = -0.125;
    v->el[2] = 9;
    for (auto put : {put_vector, put_Mathematica_vector}) {
        mem_in in(written([&](FILE* f) { put(v, f); }));
        vector* back = create_default_vector();
        ASSERT_EQ(get_vector(back, in.f), 0);
        EXPECT_EQ(std::vector<double>(back->el, back->el + back->N),
                  std::vector<double>(v->el, v->el + 3));
        free_vector(back);
    }
    free_vector(v);
}

TEST(MathIoRoundTrip, BinaryWritersReadBackForEveryFamily)
{
    matrix* m = make_matrix(2, 3, {1.25, -2, 3, 4.5, 5, 1e300});
    {
        mem_in in(written([&](FILE* f) { put_binary_matrix(m, f); }));
        // Compares with a frame built by hand. A round trip alone would also pass if writer and
        // reader shared the same wrong layout.
        EXPECT_EQ(in.text, bytes_of({2, 3}, elements(m)));
        matrix* back = create_default_matrix();
        ASSERT_EQ(get_binary_matrix(back, in.f), 0);
        EXPECT_EQ(elements(back), elements(m));
        free_matrix(back);
    }
    {
        // Elements become int32 by truncation toward zero, limited to the int32 range.
        matrix* ints = make_matrix(1, 5, {2.9, -2.9, 1e300, -1e300, NAN});
        mem_in in(written([&](FILE* f) { put_binary_int_matrix(ints, f); }));
        EXPECT_EQ(in.text.size(), 8u + 5 * 4);
        matrix* back = create_default_matrix();
        ASSERT_EQ(get_binary_int_matrix(back, in.f), 0);
        // 2.9 becomes 2 and -2.9 becomes -2, the huge values stop at the int32 limits, and NaN
        // becomes 0. An int32 fits exactly in a double, so the comparison can be exact.
        EXPECT_EQ(elements(back), (std::vector<double>{2, -2, 2147483647.0, -2147483648.0, 0}));
        free_matrix(back);
        free_matrix(ints);
    }
    {
        // More than one chunk of 100 ints.
        vector* v = create_vector(250);
        // 250 elements make two full chunks and one of 50, so the partial last chunk is covered
        // too. The values run from -125 to 124.
        for (int k = 0; k < 250; k++)
            v->el[k] = k - 125;
        mem_in in(written([&](FILE* f) { put_binary_int_vector(v, f); }));
        vector* back = create_default_vector();
        ASSERT_EQ(get_binary_int_vector(back, in.f), 0);
        ASSERT_EQ(back->N, 250);
        EXPECT_EQ(back->el[0], -125);
        EXPECT_EQ(back->el[249], 124);
        // Nothing may be left on the stream after the last chunk.
        EXPECT_EQ(get_binary_int_vector(back, in.f), -1);
        free_vector(back);
        free_vector(v);
    }
    {
        vector* v = create_vector(2);
        v->el[0] = -1;
        v->el[1] = 0.1;
        mem_in in(written([&](FILE* f) { put_binary_vector(v, f); }));
        vector* back = create_default_vector();
        ASSERT_EQ(get_binary_vector(back, in.f), 0);
        EXPECT_EQ(back->N, 2);
        // 0.1 has no exact binary form, yet it must return unchanged because its bytes are copied
        // and not converted.
        EXPECT_EQ(back->el[1], 0.1);
        free_vector(back);
        free_vector(v);
    }
    {
        complex_double_matrix* z = create_complex_double_matrix(2, 2);
        for (int k = 0; k < 4; k++)
            z->data[k] = {k + 0.5, -k * 1.5};
        mem_in in(written([&](FILE* f) { put_complex_double_binary_matrix(z, f); }));
        // Two int32 header numbers, then two doubles for each of the four elements: 72 bytes.
        // Element k is (k + 0.5, -1.5k), so the last one, k = 3, is (3.5, -4.5).
        EXPECT_EQ(in.text.size(), 8u + 4 * 16);
        complex_double_matrix* back = create_default_complex_double_matrix();
        ASSERT_EQ(get_complex_double_binary_matrix(back, in.f), 0);
        EXPECT_EQ(back->el[1][1].re, 3.5);
        EXPECT_EQ(back->el[1][1].im, -4.5);
        free_complex_double_matrix(back);
        free_complex_double_matrix(z);
    }
    {
        complex_float_matrix* z = create_complex_float_matrix(1, 3);
        // Multiples of 0.25 are exact in float, so the parts can be compared for equality; k = 2
        // gives (2.25, 1.25).
        for (int k = 0; k < 3; k++)
            z->data[k] = {k + 0.25f, k - 0.75f};
        mem_in in(written([&](FILE* f) { put_complex_float_binary_matrix(z, f); }));
        EXPECT_EQ(in.text.size(), 8u + 3 * 8);
        complex_float_matrix* back = create_default_complex_float_matrix();
        ASSERT_EQ(get_complex_float_binary_matrix(back, in.f), 0);
        EXPECT_EQ(back->el[0][2].re, 2.25f);
        EXPECT_EQ(back->el[0][2].im, 1.25f);
        free_complex_float_matrix(back);
        free_complex_float_matrix(z);
    }
    {
        complex_double_vector* z = create_complex_double_vector(2);
        z->el[0] = {1, 2};
        z->el[1] = {-3, 4};
        mem_in in(written([&](FILE* f) { put_complex_double_binary_vector(z, f); }));
        complex_double_vector* back = create_default_complex_double_vector();
        ASSERT_EQ(get_complex_double_binary_vector(back, in.f), 0);
        EXPECT_EQ(back->N, 2);
        EXPECT_EQ(back->el[1].re, -3);
        free_complex_double_vector(back);
        free_complex_double_vector(z);
    }
    {
        complex_float_vector* z = create_complex_float_vector(1);
        z->el[0] = {0.5f, -0.5f};
        mem_in in(written([&](FILE* f) { put_complex_float_binary_vector(z, f); }));
        // A vector frame has a single header number, its length, so one complex float takes 4 + 8
        // bytes.
        EXPECT_EQ(in.text.size(), 4u + 8);
        complex_float_vector* back = create_default_complex_float_vector();
        ASSERT_EQ(get_complex_float_binary_vector(back, in.f), 0);
        EXPECT_EQ(back->el[0].im, -0.5f);
        free_complex_float_vector(back);
        free_complex_float_vector(z);
    }
    free_matrix(m);
}

TEST(MathIoWriters, WriteTheDocumentedLayouts)
{
    matrix* m = make_matrix(2, 3, {1, 2, 3, 4, 5, 6});
    // The expected text is exact to the space: the first row ends in a space before its newline,
    // the last one does not, and a blank line closes the matrix.
    EXPECT_EQ(written([&](FILE* f) { put_matrix(m, f); }), "1 2 3 \n4 5 6\n\n");
    EXPECT_EQ(written([&](FILE* f) { put_Mathematica_matrix(m, f); }), "{{1,2,3},\n {4,5,6}}\n\n");
    EXPECT_EQ(written([&](FILE* f) { put_HTML_matrix(m, f); }),
              "<TABLE BORDER>\n<TR ALIGN=RIGHT>\n    <TD> 1</TD><TD> 2</TD><TD> 3</TD>\n</TR><P>\n"
              "<TR ALIGN=RIGHT>\n    <TD> 4</TD><TD> 5</TD><TD> 6</TD>\n</TR><P>\n</TABLE>\n");
    free_matrix(m);

    complex_double_vector* z = create_complex_double_vector(2);
    z->el[0] = {1, 2};
    z->el[1] = {3, -4};
    // The sign of the imaginary part takes the place of the plus, so (3, -4) is written as 3-4I
    // and not as 3+-4I.
    EXPECT_EQ(written([&](FILE* f) { put_complex_double_vector(z, f); }), "1+2I 3-4I\n");
    EXPECT_EQ(written([&](FILE* f) { put_complex_double_Mathematica_vector(z, f); }),
              "{1+2I,3-4I}\n");
    EXPECT_EQ(written([&](FILE* f) { put_complex_double_ordered_pair_vector(z, f); }),
              "(1,2),(3,-4)\n");
    EXPECT_EQ(written([&](FILE* f) { put_complex_double_simple_vector(z, f); }), "1 2 3 -4\n");
    EXPECT_EQ(
        written([&](FILE* f) { put_complex_double_HTML_vector(z, f); }),
        "<TABLE BORDER>\n<TR ALIGN=RIGHT>\n    <TD> 1+2I</TD><TD> 3-4I</TD>\n</TR><P>\n</TABLE>\n");
    free_complex_double_vector(z);
}

TEST(MathIoWriters, EmptyRecordsWriteOnlyTheirFrame)
{
    matrix* m = create_default_matrix();
    vector* v = create_default_vector();
    m->data[0] = 99;  // would show if a writer read an element that does not exist
    v->el[0] = 99;
    // The plain form of an empty matrix is only line ends, whereas the Mathematica form keeps its
    // braces, which is what lets it be read back below.
    EXPECT_EQ(written([&](FILE* f) { put_matrix(m, f); }), "\n\n");
    EXPECT_EQ(written([&](FILE* f) { put_Mathematica_matrix(m, f); }), "{}\n\n");
    EXPECT_EQ(written([&](FILE* f) { put_vector(v, f); }), "\n");
    EXPECT_EQ(written([&](FILE* f) { put_Mathematica_vector(v, f); }), "{}\n");
    EXPECT_EQ(written([&](FILE* f) { put_HTML_vector(v, f); }),
              "<TABLE BORDER>\n<TR ALIGN=RIGHT>\n    \n</TR><P>\n</TABLE>\n");
    EXPECT_EQ(written([&](FILE* f) { put_binary_matrix(m, f); }), bytes_of({0, 0}, {}));
    // The empty Mathematica form reads back as the empty matrix.
    mem_in in("{}\n\n");
    // Starts as 2 x 2, so the 0 x 0 found afterwards must have been set by the reader and is not
    // just the initial state.
    matrix* back = create_matrix(2, 2);
    ASSERT_EQ(get_matrix(back, in.f), 0);
    EXPECT_EQ(back->rows, 0);
    EXPECT_EQ(back->cols, 0);
    free_matrix(back);
    free_matrix(m);
    free_vector(v);
}

// The real and imaginary parts may come in either order, the unit may stand before its
// coefficient, and a bare unit counts as 1. Repeated signs multiply: "--2" is 2 and "-+4" is -4.
// Two plain numbers form a pair, but a comma outside parentheses ends the number, so "7,8" gives 7
// and leaves the 8.
TEST(MathIoComplex, NumberSyntax)
{
    struct Case {
        const char* input;
        double re, im;
    } cases[] = {
        {"1+2I", 1, 2},         {"2I-1", -1, 2}, {"I", 0, 1},      {"-I", 0, -1},  {"(3,4)", 3, 4},
        {"( -3 , 4I )", -3, 4}, {"--2", 2, 0},   {"3", 3, 0},      {"1 2", 1, 2},  {"j5", 0, 5},
        {"2.5e1i", 0, 25},      {"I+3", 3, 1},   {"1 - J", 1, -1}, {"-+4", -4, 0}, {"7,8", 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        mem_in in(std::string(c.input) + "\n");
        complex_double z = get_complex_double_number('\n', in.f);
        EXPECT_EQ(z.re, c.re);
        EXPECT_EQ(z.im, c.im);
        // The double reader has consumed the first stream, so the float reader gets its own.
        mem_in in_float(std::string(c.input) + "\n");
        complex_float w = get_complex_float_number('\n', in_float.f);
        EXPECT_EQ(w.re, static_cast<float>(c.re));
        EXPECT_EQ(w.im, static_cast<float>(c.im));
    }
}

TEST(MathIoComplex, MatricesInEveryWrittenFormReadBack)
{
    // The elements cover a positive and a negative imaginary part, a number with no imaginary part
    // and one with no real part, which the a+bI writers and the reader must both handle.
    complex_double_matrix* z = create_complex_double_matrix(2, 2);
    z->data[0] = {1, 2};
    z->data[1] = {3, -4};
    z->data[2] = {-0.5, 0};
    z->data[3] = {0, -1};
    for (auto put : {put_complex_double_matrix, put_complex_double_Mathematica_matrix,
                     put_complex_double_ordered_pair_matrix, put_complex_double_simple_matrix}) {
        std::string text = written([&](FILE* f) { put(z, f); });
        SCOPED_TRACE(text);
        mem_in in(text);
        complex_double_matrix* back = create_default_complex_double_matrix();
        ASSERT_EQ(get_complex_double_matrix(back, in.f), 0);
        // These checks stop the test on a wrong shape, since the loop below indexes four elements
        // directly.
        ASSERT_EQ(back->rows, 2);
        ASSERT_EQ(back->cols, 2);
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(back->data[k].re, z->data[k].re);
            EXPECT_EQ(back->data[k].im, z->data[k].im);
        }
        free_complex_double_matrix(back);
    }
    free_complex_double_matrix(z);

    // The same four forms for float vectors; 0.5 and the whole numbers are exact in float.
    complex_float_vector* v = create_complex_float_vector(3);
    v->el[0] = {1, 1};
    v->el[1] = {0, -2};
    v->el[2] = {-3, 0.5f};
    for (auto put : {put_complex_float_vector, put_complex_float_Mathematica_vector,
                     put_complex_float_ordered_pair_vector, put_complex_float_simple_vector}) {
        std::string text = written([&](FILE* f) { put(v, f); });
        SCOPED_TRACE(text);
        mem_in in(text);
        complex_float_vector* back = create_default_complex_float_vector();
        ASSERT_EQ(get_complex_float_vector(back, in.f), 0);
        ASSERT_EQ(back->N, 3);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(back->el[k].re, v->el[k].re);
            EXPECT_EQ(back->el[k].im, v->el[k].im);
        }
        free_complex_float_vector(back);
    }
    free_complex_float_vector(v);

    // Different number forms may be mixed in one matrix. The comma inside (0,3) separates the two
    // parts of a number, while the commas outside separate elements and rows.
    mem_in in("[[1+2I, I], [-I, (0,3)]]");
    complex_double_matrix* m = create_default_complex_double_matrix();
    ASSERT_EQ(get_complex_double_matrix(m, in.f), 0);
    EXPECT_EQ(m->el[0][1].im, 1);
    EXPECT_EQ(m->el[1][0].im, -1);
    EXPECT_EQ(m->el[1][1].im, 3);
    free_complex_double_matrix(m);
}

TEST(MathIoHelpers, SymmetryTransposeAndPolarForms)
{
    matrix* m = make_matrix(3, 3, {1, 2, 3, 2, 5, 6, 3, 6, 9});
    check_symmetric(m);  // returns: symmetric
    matrix* a = make_matrix(2, 2, {1, 2, 3, 4});
    // Works in place: the rows 1 2 and 3 4 become 1 3 and 2 4.
    transpose_square(a);
    EXPECT_EQ(elements(a), (std::vector<double>{1, 3, 2, 4}));
    free_matrix(a);
    free_matrix(m);

    const double pi = std::acos(-1.0);
    EXPECT_DOUBLE_EQ(mod(3, 4), 5);
    EXPECT_DOUBLE_EQ(arg(1, 1), pi / 4);
    // The angles run from -pi/2 to below 3pi/2, unlike atan2: (-1, -1) gives 5pi/4, where atan2
    // gives -3pi/4.
    EXPECT_DOUBLE_EQ(arg(-1, -1), pi + pi / 4);  // left half-plane: pi + arctan
    EXPECT_DOUBLE_EQ(arg(-1, 0), pi);
    EXPECT_DOUBLE_EQ(arg(0, 2), pi / 2);
    EXPECT_DOUBLE_EQ(arg(0, -2), -pi / 2);
    // On the imaginary axis only a positive imaginary part gives pi/2, so zero falls in with the
    // negative case. Callers get an angle for zero and no failure.
    EXPECT_DOUBLE_EQ(arg(0, 0), -pi / 2);
    complex_double z = polar(2, pi / 3);
    // 2 cos(pi/3) is 1 and 2 sin(pi/3) is the square root of 3; the comparison allows a few units
    // in the last place for the rounding of the trigonometric functions.
    EXPECT_DOUBLE_EQ(z.re, 1);
    EXPECT_DOUBLE_EQ(z.im, std::sqrt(3.0));
}

using MathIoDeathTest = ::testing::Test;

// In the first case five elements cannot form rows of three. In the second the "#" comes after a
// row has been read, where it no longer starts a comment and is taken as the beginning of a
// number.
TEST_F(MathIoDeathTest, TextFailuresAreReportedWithStatusTwo)
{
    struct Case {
        const char* input;
        const char* before;  // what the reader writes before the report
        const char* message;
    } cases[] = {
        {"1 2 3\n4 5\n\n", "", "get_matrix: cols in row one doesn't divide # of elements"},
        {"1 2\n#3\n\n", "Character read as beginning of number ascii 35 = char #\nEOF = -1\n",
         "get_matrix: non-numeric input"},
        {"[1 x]", "Character read as beginning of number ascii 120 = char x\nEOF = -1\n",
         "get_matrix: non-numeric input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // The statement runs in a child process, so the exit with status 2 ends only the child.
        // The "^" in front and the "$" from report together fix the whole error output.
        EXPECT_EXIT(
            {
                mem_in in(c.input);
                get_matrix(create_default_matrix(), in.f);
            },
            ::testing::ExitedWithCode(2), "^" + literal(c.before) + report(c.message));
    }
    // Only the end of the output is checked here, not the character report that may precede it.
    EXPECT_EXIT(
        {
            mem_in in("1 a\n");
            get_vector(create_default_vector(), in.f);
        },
        ::testing::ExitedWithCode(2), "get_vector: non-numeric input\n$");
}

TEST_F(MathIoDeathTest, ComplexSyntaxFailures)
{
    struct Case {
        const char* input;
        const char* message;
    } cases[] = {
        {"1I 2I", "number of the form aI bI read by get_complex_double_number"},
        {"(2I,3)", "Imaginary entry found in first entry of number in (a,b) format"},
        {"(1 2)", "No comma found where expected in (a,b) format"},
        {"(1,2", "Unmatched parentheses found by get_complex_double_number"},
        {"+,", "Real number expected, but no coefficient found in input_Re_or_Im_double"},
        {"x", "non-numeric input in input_Re_or_Im_double"},
    };
    // report has no anchor at its start, so these cases fix the final message but not what is
    // written before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EXIT(
            {
                mem_in in(std::string(c.input) + "\n");
                get_complex_double_number('\n', in.f);
            },
            ::testing::ExitedWithCode(2), report(c.message));
    }
    // The float reader has its own message, naming the float function, so it is checked
    // separately.
    EXPECT_EXIT(
        {
            mem_in in("x\n");
            get_complex_float_number('\n', in.f);
        },
        ::testing::ExitedWithCode(2), report("non-numeric input in input_Re_or_Im_float"));
}

TEST_F(MathIoDeathTest, BinaryHeadersThatCannotBeStoredAreFailures)
{
    struct Case {
        // A std::string and not a C string, because binary headers contain zero bytes that would
        // cut a C string short.
        std::string input;
        std::string before;  // what the reader writes before the report
        std::string message;
    } cases[] = {
        {bytes_of({-1, 3}, {}), "fread returned -1 for rows",
         "Unexpected negative value in get_binary_matrix"},
        {bytes_of({2, -5}, {}), "fread returned -5 for cols",
         "Unexpected negative value in get_binary_matrix"},
        {bytes_of({65536, 65536}, {}),
         "65536 rows of 65536 cols are more elements than can be stored\n",
         "realloc of data space failed in get_binary_matrix"},
        {bytes_of({2147483647, 3}, {}),
         "2147483647 rows of 3 cols are more elements than can be stored\n",
         "realloc of data space failed in get_binary_matrix"},
    };
    // Both large headers overflow 32 bits in ways a simple sign check would miss: 65536 * 65536
    // wraps to 0, and 2147483647 * 3 wraps to 2147483645, which is still positive. The element
    // count must therefore be checked before it is narrowed to an int.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::string expected = report(c.message);
        EXPECT_EXIT(
            {
                mem_in in(c.input);
                get_binary_matrix(create_default_matrix(), in.f);
            },
            ::testing::ExitedWithCode(2), "^" + literal(c.before) + expected);
    }
    // Only the first 4 bytes of the header are kept, the length 3, and 8 bytes of elements follow,
    // which is two ints instead of three. Unlike the reader of double matrices, which returns -1
    // for a cut frame, the int readers treat it as fatal.
    EXPECT_EXIT(
        {
            mem_in in(bytes_of({3, 1}, {}).substr(0, 4) + std::string(8, '\0'));
            get_binary_int_vector(create_default_vector(), in.f);
        },
        ::testing::ExitedWithCode(2), report("Too few numbers read in get_binary_int_vector!"));
    // Four ints are promised and 12 bytes hold only three.
    EXPECT_EXIT(
        {
            mem_in in(bytes_of({2, 2}, {}) + std::string(12, '\0'));
            get_binary_int_matrix(create_default_matrix(), in.f);
        },
        ::testing::ExitedWithCode(2),
        report("Too many (or few) numbers read in get_binary_int_matrix!"));
}

TEST_F(MathIoDeathTest, WriterAndHelperFailures)
{
    // A stream opened for reading rejects the first write, so the failure is reported for the row
    // count, the first number of the header.
    EXPECT_EXIT(
        {
            FILE* read_only = std::fopen("/dev/null", "r");
            put_binary_matrix(create_matrix(1, 1), read_only);
        },
        ::testing::ExitedWithCode(2), report("fwrite failed to write rows in put_binary_matrix"));
    // The elements off the diagonal are 2 and 3, so the check must exit; in the helper test above
    // it simply returns.
    EXPECT_EXIT(check_symmetric(make_matrix(2, 2, {1, 2, 3, 1})), ::testing::ExitedWithCode(2),
                report("symmetric: input matrix is not symmetric"));
    EXPECT_EXIT(transpose_square(create_matrix(2, 3)), ::testing::ExitedWithCode(2),
                report("Asking for transpose of non--square matrix"));
    // Calls the fatal report directly, fixing the heading, the message and the exit status that
    // the other failure tests build on.
    EXPECT_EXIT(error("any message"), ::testing::ExitedWithCode(2), report("any message"));
}

}  // namespace
