// Matrix and vector I/O: storage, the ArrayKit text format, the native binary format
// and the text writers. The families (real, complex double, complex float; matrices and
// vectors) share one template each for storage, reading and writing.
#include "display/math_io.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "common/Fatal.h"

// Stores matrices and vectors of real and complex numbers and moves them between memory and
// streams as text, raw binary in the machine's own byte order, or HTML tables. A matrix is one
// block of elements in row order plus an array of row pointers into it, so a step that moves the
// block or changes the column count has to re-point the rows. Readers fill the caller's record,
// growing its storage, and return 0, or -1 when the input ends; malformed input or lack of memory
// goes to fatal, which ends the program. The named public functions are thin wrappers that pick a
// template and an element reader or writer. Writers of whole matrices and vectors flush the stream
// when done.
static_assert(sizeof(int) == 4, "the binary header is a 32-bit int");
static_assert(sizeof(complex_double) == 16, "complex double elements are 16 bytes");
static_assert(sizeof(complex_float) == 8, "complex float elements are 8 bytes");

namespace {

// The library's failure report, then the program's one way out with status 2.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fatal(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    // Callers depend on this not coming back: after a failed test they go on to use the pointer or
    // value without another branch.
    rfim::EndWithReport(2, stderr, "Run-time error... Exiting to system\n", format, args);
}

// realloc for count elements of T; null when the count is impossible or memory short.
template <class T>
T* resize(T* p, long long count)
{
    // A realloc of zero bytes may free the block and return null, which callers would take for a
    // failure, so at least one element is requested.
    if (count < 1)
        count = 1;
    // Capacities are kept as int, hence the first limit; the second stops the byte count from
    // wrapping round to a small number. On null the old block still exists and still belongs to
    // the caller.
    if (count > INT_MAX || static_cast<unsigned long long>(count) > SIZE_MAX / sizeof(T))
        return nullptr;
    return static_cast<T*>(std::realloc(p, static_cast<std::size_t>(count) * sizeof(T)));
}

// ---------------------------------------------------------------- storage

template <class M>
bool usable(const M* m)
{
    // A record that was only zeroed, or that lacks either array, fails this test; the readers then
    // give it default storage before using it.
    return m->data && m->el && m->data_capacity > 0 && m->row_capacity > 0;
}

// Fresh storage as create_matrix(rows, cols) makes it; old storage is released.
template <class M>
void init_matrix_storage(M* m, int rows, int cols, const char* op)
{
    // Both pointers must be null or come from the malloc family, since they are freed
    // unconditionally. That is why new records are zeroed first.
    std::free(m->data);
    std::free(m->el);
    m->data = nullptr;
    m->el = nullptr;
    if (rows < 0)
        rows = 0;
    if (cols < 0)
        cols = 0;
    // Widened before multiplying: 100000 x 100000 gives 10,000,000,000 here instead of overflowing
    // int, and resize then refuses it.
    long long n = static_cast<long long>(rows) * cols;
    // A matrix without elements still gets default room, so data and el are not null and a reader
    // can fill it later.
    long long data_capacity = n > 0 ? n : DEFAULT_ELEMENTS;
    long long row_capacity = rows > 0 ? rows : DEFAULT_ROWS;
    using E = typename std::remove_pointer<decltype(m->data)>::type;
    m->data = resize<E>(nullptr, data_capacity);
    if (!m->data)
        fatal("malloc of data space failed in %s", op);
    m->el = resize<E*>(nullptr, row_capacity);
    if (!m->el)
        fatal("malloc of el pointers failed in %s", op);
    m->data_capacity = static_cast<int>(data_capacity);
    m->row_capacity = static_cast<int>(row_capacity);
    m->rows = rows;
    m->cols = cols;
    // Row r starts r * cols elements into the block: with 3 columns, row 2 starts at data[6].
    for (int r = 0; r < rows; r++)
        m->el[r] = m->data + static_cast<long long>(r) * cols;
}

// The zeroed record gives init_matrix_storage null pointers to free. Only the record is zeroed;
// the elements hold indeterminate values until the caller sets them.
template <class M>
M* new_matrix(int rows, int cols, const char* op)
{
    M* m = static_cast<M*>(std::calloc(1, sizeof(M)));
    if (!m)
        fatal("malloc of matrix storage failed in %s", op);
    init_matrix_storage(m, rows, cols, op);
    return m;
}

// A zero or negative N makes an empty vector that still has default room, so the readers can start
// storing without a special case.
template <class V>
void init_vector_storage(V* v, int N, const char* op)
{
    std::free(v->el);
    using E = typename std::remove_pointer<decltype(v->el)>::type;
    v->el = resize<E>(nullptr, N > 0 ? N : DEFAULT_ELEMENTS);
    if (!v->el)
        fatal("malloc of data space failed in %s", op);
    v->capacity = N > 0 ? N : DEFAULT_ELEMENTS;
    v->N = N > 0 ? N : 0;
}

// As with new_matrix, calloc supplies the null el that init_vector_storage frees, and the elements
// are left unset.
template <class V>
V* new_vector(int N, const char* op)
{
    V* v = static_cast<V*>(std::calloc(1, sizeof(V)));
    if (!v)
        fatal("malloc of vector storage failed in %s", op);
    init_vector_storage(v, N, op);
    return v;
}

// The arrays go before the record that points to them. Null is accepted and does nothing.
template <class M>
void release_matrix(M* m)
{
    if (!m)
        return;
    std::free(m->data);
    std::free(m->el);
    std::free(m);
}

template <class V>
void release_vector(V* v)
{
    if (!v)
        return;
    std::free(v->el);
    std::free(v);
}

// Grows data to hold at least count elements (exactly count when it grows).
template <class M>
void reserve_data(M* m, long long count, const char* message, const char* op)
{
    if (count <= m->data_capacity)
        return;
    auto p = resize(m->data, count);
    if (!p)
        fatal(message, op);
    // The block may have moved, so the pointers in el can be stale from here until point_rows
    // runs. get_text_matrix does that once, after its last element.
    m->data = p;
    m->data_capacity = static_cast<int>(count);
}

// Points every row into data, growing the row pointers to exactly rows entries when
// needed. A matrix without columns has no elements, so its rows need no pointers:
// a header of many empty rows must not cost memory.
template <class M>
void point_rows(M* m, const char* message, const char* op)
{
    if (m->cols <= 0)
        return;
    if (m->rows > m->row_capacity) {
        auto p = resize(m->el, m->rows);
        if (!p)
            fatal(message, op);
        m->el = p;
        m->row_capacity = m->rows;
    }
    // This runs even when nothing grew, because a new column count shifts the start of every row
    // but the first.
    for (int r = 0; r < m->rows; r++)
        m->el[r] = m->data + static_cast<long long>(r) * m->cols;
}

// ---------------------------------------------------------------- text reading

// The opening of a matrix: "[" and "{" choose their closing bracket as the
// terminator, anything else is put back and the terminator is the newline.
int read_opening(FILE* stream)
{
    // Newlines are not skipped here; skip_comments has already consumed those before the matrix.
    // The returned terminator also sets how later newlines are treated: as the end of a row, or as
    // white space inside brackets.
    int c;
    do
        c = std::getc(stream);
    while (c == ' ' || c == '\t');
    if (c == EOF)
        return EOF;
    if (c == '[')
        return ']';
    if (c == '{')
        return '}';
    std::ungetc(c, stream);
    return '\n';
}

// The unused int parameter gives this the same call shape as the complex readers, which need the
// terminator. The op member names the public function in the failure message.
struct read_real {
    const char* op;
    void operator()(FILE* stream, int, double* out) const
    {
        if (std::fscanf(stream, "%lf", out) != 1) {
            // The next unread character is consumed only for the report. It may be EOF, so the
            // value of EOF is printed as well for comparison.
            int c = std::getc(stream);
            std::fprintf(stderr, "Character read as beginning of number ascii %d = char %c\n", c,
                         c);
            std::fprintf(stderr, "EOF = %d\n", EOF);
            fatal("%s: non-numeric input", op);
        }
    }
};

struct read_complex_double {
    void operator()(FILE* stream, int terminator, complex_double* out) const
    {
        *out = get_complex_double_number(terminator, stream);
    }
};

struct read_complex_float {
    void operator()(FILE* stream, int terminator, complex_float* out) const
    {
        *out = get_complex_float_number(terminator, stream);
    }
};

// Reads rows with two nested loops: the inner one ends at a row's terminator, the outer one when a
// terminator comes where a row would start. Without brackets that is an empty line. For "[[1 2] [3
// 4]]" the opening takes the first "[", the first "]" ends row one with cols = 2, the second ends
// row two, and the third ends the matrix with i = 4 and rows = 2.
template <class M, class Read>
int get_text_matrix(M* m, FILE* stream, const char* op, Read read_element)
{
    if (skip_comments(stream) == EOF)
        return -1;
    if (!usable(m))
        init_matrix_storage(m, 0, 0, op);
    // The old shape is dropped before any element is read, so an input that ends right after this
    // leaves an empty matrix. Input that ends earlier, inside skip_comments, leaves the record
    // untouched.
    m->rows = 0;
    m->cols = 0;
    int i = 0;
    int terminator = read_opening(stream);
    if (terminator == EOF)
        return -1;
    for (;;) {
        int c = skip_punctuation(terminator, stream);
        if (c == terminator || c == EOF)
            break;
        // Only a look ahead: the character belongs to the row's first element, and the inner loop
        // reads it again. So a row that is entered holds at least one element, and cols cannot
        // stay 0 once i is positive.
        std::ungetc(c, stream);
        for (;;) {
            c = skip_punctuation(terminator, stream);
            if (c == terminator || c == EOF) {
                // The first row alone fixes the column count; for later rows cols is already
                // nonzero and stays.
                if (m->cols == 0)
                    m->cols = i;
                break;
            }
            std::ungetc(c, stream);
            // The doubled size is computed as long long, so it cannot overflow before resize
            // checks it against INT_MAX.
            if (i == m->data_capacity)
                reserve_data(m, 2LL * m->data_capacity, "realloc of data failed in %s", op);
            read_element(stream, terminator, &m->data[i]);
            i++;
        }
    }
    // An opening directly followed by its terminator is the empty 0 x 0 matrix.
    if (i == 0) {
        m->cols = 0;
        return 0;
    }
    // Only the total is tested. With a first row of 3, 7 elements fail because 7 % 3 is 1, while 6
    // elements give 2 rows wherever the later line breaks fall.
    if (i % m->cols != 0)
        fatal("%s: cols in row one doesn't divide # of elements", op);
    m->rows = i / m->cols;
    // The row pointers are built only now, because data may have moved several times and cols was
    // unknown until the first row ended.
    point_rows(m, "realloc of el pointers failed in %s", op);
    return 0;
}

// Unlike the matrix reader this has a single level: the first terminator ends the vector, so an
// unbracketed vector is one line.
template <class V, class Read>
int get_text_vector(V* v, FILE* stream, const char* op, Read read_element)
{
    if (skip_comments(stream) == EOF)
        return -1;
    if (!v->el || v->capacity <= 0)
        init_vector_storage(v, 0, op);
    v->N = 0;
    int terminator = read_opening(stream);
    if (terminator == EOF)
        return -1;
    for (;;) {
        int c = skip_punctuation(terminator, stream);
        if (c == terminator || c == EOF)
            break;
        std::ungetc(c, stream);
        if (v->N == v->capacity) {
            auto p = resize(v->el, 2LL * v->capacity);
            if (!p)
                fatal("realloc of el failed in %s", op);
            v->el = p;
            // This cannot overflow, since resize has just refused a doubled count above INT_MAX.
            v->capacity *= 2;
        }
        read_element(stream, terminator, &v->el[v->N]);
        v->N++;
    }
    return 0;
}

// ---------------------------------------------------------------- complex numbers

bool is_unit(int c) { return c == 'I' || c == 'J' || c == 'i' || c == 'j'; }

// Signs are left out because input_part consumes them itself before it looks for digits.
bool starts_number(int c) { return (c >= '0' && c <= '9') || c == '.'; }

// Reads one part of a complex number and returns 1 if it carried a unit letter, else 0. The letter
// may stand before or after the digits, so "2I", "I2" and "-I" are all imaginary, the last with
// value -1.
template <class T>
int input_part(int terminator, FILE* stream, T* value, const char* op)
{
    int c = skip_white(terminator, stream);
    bool negative = false;
    // Two signs are allowed so that a joining sign can be followed by the part's own: "+-2" gives
    // -2 and "--2" gives 2. A third sign ends in the missing coefficient message below.
    for (int signs = 0; signs < 2 && (c == '+' || c == '-'); signs++) {
        if (c == '-')
            negative = !negative;
        c = skip_white(terminator, stream);
    }
    int imaginary = 0;
    if (is_unit(c)) {
        imaginary = 1;
        c = skip_white(terminator, stream);
    }
    T x = 1;
    if (starts_number(c)) {
        std::ungetc(c, stream);
        // The format has to match the type behind the pointer: %lf stores a double, %f a float.
        if (std::fscanf(stream, sizeof(T) == sizeof(double) ? "%lf" : "%f", &x) != 1)
            fatal("non-numeric input in %s", op);
        // A trailing unit letter is looked for only when none came first. Any other character is
        // put back, because it may be the separator or the sign of the next part.
        if (!imaginary) {
            c = skip_white(terminator, stream);
            if (is_unit(c))
                imaginary = 1;
            else
                std::ungetc(c, stream);
        }
    } else if (imaginary) {
        std::ungetc(c, stream);  // a unit letter alone stands for coefficient 1
    } else if (c == EOF || c == terminator || c == ',' || c == ';' || c == ':' || c == '\r' ||
               c == ')' || c == '+' || c == '-' || c == '\n') {
        fatal("Real number expected, but no coefficient found in %s", op);
    } else {
        fatal("non-numeric input in %s", op);
    }
    *value = negative ? -x : x;
    return imaginary;
}

// Accepts "(a,b)", a single real or imaginary part, or two parts in either order, such as "2+3I"
// or "3I+2". The two op names let a message tell whether the whole number or one of its parts was
// at fault.
template <class C, class T>
C get_complex_number(int terminator, FILE* stream, const char* op, const char* part_op)
{
    C z{0, 0};
    int c = skip_white(terminator, stream);
    if (c == '(') {
        T a, b;
        // A nonzero result means a unit letter was found, which the first place of a pair may not
        // have. The second place ignores the result, so "(1,2)" and "(1,2I)" read the same.
        if (input_part(terminator, stream, &a, part_op))
            fatal("Imaginary entry found in first entry of number in (a,b) format");
        if (skip_white(terminator, stream) != ',')
            fatal("No comma found where expected in (a,b) format");
        input_part(terminator, stream, &b, part_op);
        if (skip_white(terminator, stream) != ')')
            fatal("Unmatched parentheses found by %s", op);
        z.re = a;
        z.im = b;
        return z;
    }
    std::ungetc(c, stream);
    T first, second;
    int first_imaginary = input_part(terminator, stream, &first, part_op);
    c = skip_white(terminator, stream);
    std::ungetc(c, stream);
    // White space is not in this list, so it does not end a number: "1 2" is read as the one
    // number 1 + 2i, and two real values need a comma, semicolon or colon between them.
    if (c == ',' || c == ';' || c == ':' || c == '\r' || c == terminator || c == EOF) {
        if (first_imaginary)
            z.im = first;
        else
            z.re = first;
        return z;
    }
    int second_imaginary = input_part(terminator, stream, &second, part_op);
    // After a real first part the second is taken as imaginary with or without a unit letter.
    // After an imaginary first part it has to be real.
    if (!first_imaginary) {
        z.re = first;
        z.im = second;
    } else if (!second_imaginary) {
        z.re = second;
        z.im = first;
    } else {
        fatal("number of the form aI bI read by %s", op);
    }
    return z;
}

// ---------------------------------------------------------------- binary reading

// One 32-bit count of the header: 1 when read, 0 at end of input.
int read_count(int* out, FILE* stream, const char* what, const char* op)
{
    // An incomplete int at the end of the input also counts as nothing read, so it is reported as
    // end of input.
    long got = static_cast<long>(std::fread(out, sizeof(int), 1, stream));
    if (got == 0)
        return 0;
    if (got > 1) {
        std::fprintf(stderr, "%ld numbers read; expected only one (%s)\n", got, what);
        fatal("fread got too many numbers in %s!", op);
    }
    // Counts become sizes and loop bounds later on, so a negative one stops the program here;
    // callers can therefore use -1 for end of input alone.
    if (*out < 0) {
        std::fprintf(stderr, "fread returned %d for %s", *out, what);
        fatal("Unexpected negative value in %s", op);
    }
    return 1;
}

// Reads count elements, asking again after a short transfer: 0 when all arrived,
// -1 when the input ends first.
template <class E>
int read_elements(E* p, long long count, FILE* stream, const char* op, bool name_op)
{
    while (count > 0) {
        long long got = static_cast<long long>(
            std::fread(p, sizeof(E), static_cast<std::size_t>(count), stream));
        if (got == count)
            return 0;
        // A read error also gives zero items, so it looks the same to the caller as the end of the
        // input.
        if (got == 0)
            return -1;
        if (got > count) {
            std::fprintf(stderr, "Numbers read = %lld, numbers left = %lld\n", got, count);
            fatal("Too many numbers read in %s!", op);
        }
        std::fprintf(stderr, "Try more: numbers read = %lld, numbers left = %lld\n", got, count);
        if (name_op)
            std::fprintf(stderr, "in %s\n", op);
        // A short transfer is not an error: the next round asks for the remainder and stores it
        // behind what has arrived.
        p += got;
        count -= got;
    }
    return 0;
}

// rows * cols elements must be addressable with int indices and fit in memory.
long long checked_elements(int rows, int cols, std::size_t element_size, const char* op)
{
    // Both counts are non-negative ints, so the product fits in long long. 50000 x 50000 gives
    // 2,500,000,000, which is above INT_MAX and is refused before any storage is touched.
    long long n = static_cast<long long>(rows) * cols;
    if (n > INT_MAX || static_cast<unsigned long long>(n) > SIZE_MAX / element_size) {
        std::fprintf(stderr, "%d rows of %d cols are more elements than can be stored\n", rows,
                     cols);
        fatal("realloc of data space failed in %s", op);
    }
    return n;
}

// Room for at least need of total elements. Storage grows by doubling toward the
// total (and ends exactly at it), so it follows what arrives: a header that promises
// more than the input holds never costs more memory than the elements that came.
// Returns true when the storage was reallocated.
const long long FIRST_STEP = 1 << 16;

template <class E>
bool make_room(E** data, int* capacity, long long need, long long total, const char* message,
               const char* op)
{
    if (need <= *capacity)
        return false;
    // For a total of 1,000,000 and a small starting capacity the sizes are 65536, 131072, 262144,
    // 524288 and then 1,000,000. The need must not exceed total, or the result would be too small
    // for it.
    long long target = std::min(total, std::max({need, 2LL * *capacity, FIRST_STEP}));
    E* p = resize(*data, target);
    if (!p)
        fatal(message, op);
    *data = p;
    *capacity = static_cast<int>(target);
    // The result matters to matrix callers, whose row pointers still refer to the old block;
    // vector callers can ignore it.
    return true;
}

// Reads n elements into *data, growing it as they arrive; moved() runs after every
// reallocation. 0 when all arrived, -1 when the input ends first.
template <class E, class Moved>
int read_growing(E** data, int* capacity, long long n, FILE* stream, const char* message,
                 const char* op, bool name_op, Moved moved)
{
    long long done = 0;
    while (done < n) {
        // Growth waits until the storage is full, so each new step has to be paid for by elements
        // that really arrived.
        if (done == *capacity && make_room(data, capacity, done + 1, n, message, op))
            moved();
        // Fills up to the capacity or to n, whichever is lower. Elements go straight over the old
        // contents, so after a -1 the record has its old shape but possibly new values.
        long long chunk = std::min<long long>(n, *capacity) - done;
        if (read_elements(*data + done, chunk, stream, op, name_op) != 0)
            return -1;
        done += chunk;
    }
    return 0;
}

// The binary header: the count of elements, or -1 at end of input. The record keeps
// its old shape (re-pointed whenever data moves) until all elements have arrived.
template <class M>
long long read_binary_header(M* m, FILE* stream, const char* op, int* rows, int* cols)
{
    if (!read_count(rows, stream, "rows", op))
        return -1;
    if (!read_count(cols, stream, "cols", op))
        return -1;
    // The sizeof does not evaluate its operand, so data may still be null here.
    long long n = checked_elements(*rows, *cols, sizeof(*m->data), op);
    if (!usable(m))
        init_matrix_storage(m, 0, 0, op);
    return n;
}

// The new shape, once its elements are in.
template <class M>
void set_shape(M* m, int rows, int cols, const char* op)
{
    // The shape is set first because point_rows reads rows and cols from the record.
    m->rows = rows;
    m->cols = cols;
    point_rows(m, "realloc of el pointers failed in %s", op);
}

template <class M>
int get_binary_matrix_of(M* m, FILE* stream, const char* op)
{
    int rows, cols;
    long long n = read_binary_header(m, stream, op, &rows, &cols);
    if (n < 0)
        return -1;
    // At this time rows and cols are still the old ones, so the pointers are rebuilt for the old
    // shape. If the input then ends early, the caller still holds a matrix whose rows point into
    // live storage.
    auto repoint = [&] { point_rows(m, "realloc of el pointers failed in %s", op); };
    if (read_growing(&m->data, &m->data_capacity, n, stream, "realloc of data space failed in %s",
                     op, false, repoint) != 0)
        return -1;
    set_shape(m, rows, cols, op);
    return 0;
}

// The count of a binary vector, or -1 at end of input.
template <class V>
int read_binary_vector_header(V* v, FILE* stream, const char* op)
{
    int N;
    if (!read_count(&N, stream, "N", op))
        return -1;
    if (!v->el || v->capacity <= 0)
        init_vector_storage(v, 0, op);
    return N;
}

template <class V>
int get_binary_vector_of(V* v, FILE* stream, const char* op)
{
    int N = read_binary_vector_header(v, stream, op);
    if (N < 0)
        return -1;
    // A vector has no pointers into its block, hence the empty action after a move.
    if (read_growing(&v->el, &v->capacity, N, stream, "realloc of el failed in %s", op, true,
                     [] {}) != 0)
        return -1;
    v->N = N;
    return 0;
}

// ---------------------------------------------------------------- binary writing

void write_count(int value, FILE* stream, const char* what, const char* op)
{
    long written = static_cast<long>(std::fwrite(&value, sizeof(int), 1, stream));
    if (written == 1)
        return;
    if (written == 0)
        fatal("fwrite failed to write %s in %s", what, op);
    std::fprintf(stderr, "%ld numbers written; expected only one (%s)\n", written, what);
    fatal("fwrite wrote too many numbers in %s!", op);
}

template <class E>
void write_elements(const E* p, long long count, FILE* stream, const char* op)
{
    while (count > 0) {
        long long written = static_cast<long long>(
            std::fwrite(p, sizeof(E), static_cast<std::size_t>(count), stream));
        if (written == count)
            return;
        if (written == 0)
            fatal("fwrite failed in %s", op);
        if (written > count) {
            std::fprintf(stderr, "Numbers written = %lld, numbers left = %lld\n", written, count);
            fatal("Too many numbers written in %s!", op);
        }
        std::fprintf(stderr, "Try more: numbers written = %lld, numbers left = %lld\n", written,
                     count);
        p += written;
        count -= written;
    }
}

template <class M>
void put_binary_matrix_of(const M* m, FILE* stream, const char* op)
{
    // Rows come before cols, the order in which read_binary_header takes them back.
    write_count(m->rows, stream, "rows", op);
    write_count(m->cols, stream, "cols", op);
    // The row pointers of a matrix without columns may never have been set, so they must not be
    // read.
    if (m->cols > 0)
        for (int r = 0; r < m->rows; r++)
            write_elements(m->el[r], m->cols, stream, op);
    std::fflush(stream);
}

template <class V>
void put_binary_vector_of(const V* v, FILE* stream, const char* op)
{
    write_count(v->N, stream, "N", op);
    write_elements(v->el, v->N, stream, op);
    std::fflush(stream);
}

// Truncation toward zero, limited to the int32 range; NaN becomes 0.
int32_t to_int32(double x)
{
    // NaN fails every ordered comparison, and converting it or an out-of-range double to int32_t
    // is undefined, so all three tests come before the cast. Examples: 2.9 gives 2, -2.9 gives -2
    // and 3e9 gives 2147483647.
    if (!(x == x))
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

const int INT_CHUNK = 100;

// ---------------------------------------------------------------- text writing

struct put_real {
    // %g keeps six significant digits, so text output is rounded: 3.14159265 is written as
    // 3.14159. The binary writers keep the full value.
    void operator()(FILE* stream, double x) const { std::fprintf(stream, "%g", x); }
};

// The four characters shape one number. A zero leaves out the unit or a bracket, while a zero
// re_im_sep becomes a blank so the two parts never run together.
struct put_complex {
    char unit, re_im_sep, number_open, number_close;
    template <class C>
    void operator()(FILE* stream, const C& z) const
    {
        if (number_open)
            std::putc(number_open, stream);
        std::fprintf(stream, "%g", static_cast<double>(z.re));
        // A negative part brings its own sign, giving "1-2I" rather than "1+-2I". Negative zero is
        // not below 0 and comes out as "+-0", which input_part still accepts because it allows two
        // signs.
        if (re_im_sep == '+' && z.im < 0)
            std::fprintf(stream, "%g", static_cast<double>(z.im));
        else
            std::fprintf(stream, "%c%g", re_im_sep ? re_im_sep : ' ', static_cast<double>(z.im));
        if (unit)
            std::putc(unit, stream);
        if (number_close)
            std::putc(number_close, stream);
    }
};

// With sep ',', open '{' and close '}' the rows 1 2 and 3 4 become "{{1,2}," and, on the next
// line, " {3,4}}". The extra blank lines up later rows under the outer bracket.
template <class M, class Put>
void put_formatted_matrix_of(const M* m, FILE* stream, char sep, char open, char close, Put put)
{
    if (!sep)
        sep = ' ';
    // A newline as close stands for no closing bracket; the line ends are written separately, so
    // writing it too would double them.
    bool write_close = close && close != '\n';
    if (open)
        std::putc(open, stream);
    for (int r = 0; r < m->rows; r++) {
        if (r > 0 && open)
            std::putc(' ', stream);
        if (open)
            std::putc(open, stream);
        for (int c = 0; c < m->cols; c++) {
            if (c > 0)
                std::putc(sep, stream);
            put(stream, m->el[r][c]);
        }
        if (write_close)
            std::putc(close, stream);
        if (r < m->rows - 1) {
            std::putc(sep, stream);
            std::putc('\n', stream);
        }
    }
    if (write_close)
        std::putc(close, stream);
    // The first newline ends the last row. The second makes the empty line that get_text_matrix
    // needs to see the end of an unbracketed matrix.
    std::fputs("\n\n", stream);
    std::fflush(stream);
}

template <class V, class Put>
void put_formatted_vector_of(const V* v, FILE* stream, char sep, char open, char close, Put put)
{
    if (!sep)
        sep = ' ';
    if (open)
        std::putc(open, stream);
    for (int k = 0; k < v->N; k++) {
        if (k > 0)
            std::putc(sep, stream);
        put(stream, v->el[k]);
    }
    if (close && close != '\n')
        std::putc(close, stream);
    std::putc('\n', stream);
    std::fflush(stream);
}

struct put_html_real {
    void operator()(FILE* stream, double x) const { std::fprintf(stream, "<TD> %g</TD>", x); }
};

struct put_html_complex {
    template <class C>
    void operator()(FILE* stream, const C& z) const
    {
        // The format with an explicit plus is used only when the imaginary part does not print a
        // minus of its own.
        std::fprintf(stream, z.im < 0 ? "<TD> %g%gI</TD>" : "<TD> %g+%gI</TD>",
                     static_cast<double>(z.re), static_cast<double>(z.im));
    }
};

template <class E, class Put>
void put_html_row(const E* row, int n, FILE* stream, Put put)
{
    std::fputs("<TR ALIGN=RIGHT>\n    ", stream);
    for (int k = 0; k < n; k++)
        put(stream, row[k]);
    std::fputs("\n</TR><P>\n", stream);
}

template <class M, class Put>
void put_html_matrix_of(const M* m, FILE* stream, Put put)
{
    std::fputs("<TABLE BORDER>\n", stream);
    // Null stands in for the row when there are no columns, because el[r] may be unset then;
    // put_html_row does not touch the pointer when n is 0.
    for (int r = 0; r < m->rows; r++)
        put_html_row(m->cols > 0 ? m->el[r] : nullptr, m->cols, stream, put);
    std::fputs("</TABLE>\n", stream);
    std::fflush(stream);
}

template <class V, class Put>
void put_html_vector_of(const V* v, FILE* stream, Put put)
{
    std::fputs("<TABLE BORDER>\n", stream);
    put_html_row(v->el, v->N, stream, put);
    std::fputs("</TABLE>\n", stream);
    std::fflush(stream);
}

// The four fixed argument sets of the complex writers.
const put_complex PLAIN{'I', '+', 0, 0};
// Writes numbers as "(1,-2)", the pair form that get_complex_number reads.
const put_complex ORDERED_PAIR{0, ',', '(', ')'};
// Writes "1 -2" with no unit letter. It reads back as one number because a blank does not end a
// complex number.
const put_complex SIMPLE{0, ' ', 0, 0};

}  // namespace

// ---------------------------------------------------------------- public operations

void error(const char* message) { fatal("%s", message); }

// The result is never null, since a failed allocation ends the program. The caller owns it and
// releases it with free_matrix.
matrix* create_matrix(int rows, int cols)
{
    return new_matrix<matrix>(rows, cols, "create_matrix");
}
matrix* create_default_matrix() { return create_matrix(0, 0); }
complex_double_matrix* create_complex_double_matrix(int rows, int cols)
{
    return new_matrix<complex_double_matrix>(rows, cols, "create_complex_double_matrix");
}
complex_double_matrix* create_default_complex_double_matrix()
{
    return create_complex_double_matrix(0, 0);
}
complex_float_matrix* create_complex_float_matrix(int rows, int cols)
{
    return new_matrix<complex_float_matrix>(rows, cols, "create_complex_float_matrix");
}
complex_float_matrix* create_default_complex_float_matrix()
{
    return create_complex_float_matrix(0, 0);
}
// Like create_matrix, this does not return on failure. The result is released with free_vector.
vector* create_vector(int N) { return new_vector<vector>(N, "create_vector"); }
vector* create_default_vector() { return create_vector(0); }
complex_double_vector* create_complex_double_vector(int N)
{
    return new_vector<complex_double_vector>(N, "create_complex_double_vector");
}
complex_double_vector* create_default_complex_double_vector()
{
    return create_complex_double_vector(0);
}
complex_float_vector* create_complex_float_vector(int N)
{
    return new_vector<complex_float_vector>(N, "create_complex_float_vector");
}
complex_float_vector* create_default_complex_float_vector()
{
    return create_complex_float_vector(0);
}

// The three matrix types share one release routine, and the three vector types another; null is
// allowed in each.
void free_matrix(matrix* m) { release_matrix(m); }
void free_complex_double_matrix(complex_double_matrix* m) { release_matrix(m); }
void free_complex_float_matrix(complex_float_matrix* m) { release_matrix(m); }
void free_vector(vector* v) { release_vector(v); }
void free_complex_double_vector(complex_double_vector* v) { release_vector(v); }
void free_complex_float_vector(complex_float_vector* v) { release_vector(v); }

// Moves to the first character of the next item and leaves it unread. Closing brackets are skipped
// as leftovers of a previous item, while opening ones are put back for read_opening. Comments are
// recognised only here, before an item starts; the element loops do not look for them.
int skip_comments(FILE* stream)
{
    for (;;) {
        int c = std::getc(stream);
        switch (c) {
        case EOF:
            return -1;
        case ' ':
        case '\t':
        case '\n':
        case '}':
        case ')':
        case ']':
        case ',':
        case ';':
        case ':':
            break;
        case '%':
        case '#':
        // A capital C is a comment mark as well, and the rest of its line is dropped like that of
        // the other two.
        case 'C':
            if (skip_line(stream) == EOF)
                return -1;
            break;
        default:
            std::ungetc(c, stream);
            return 0;
        }
    }
}

// The character returned has been consumed, so a caller that only wants to look must put it back.
// A newline is skipped unless it is the terminator, in which case the caller has to see it.
int skip_white(int terminator, FILE* stream)
{
    int c;
    do
        c = std::getc(stream);
    while (c == ' ' || c == '\t' || (c == '\n' && terminator != '\n'));
    return c;
}

int skip_line(FILE* stream)
{
    int c;
    do
        c = std::getc(stream);
    while (c != EOF && c != '\n');
    return c;
}

int skip_punctuation(int terminator, FILE* stream)
{
    // Further opening brackets of the same kind are skipped like punctuation, which lets nested
    // rows such as "[1 2] [3 4]" be read without tracking depth. With a newline terminator there
    // is no such bracket.
    int open = terminator == ']' ? '[' : terminator == '}' ? '{' : 0;
    for (;;) {
        int c = std::getc(stream);
        if (c == ' ' || c == '\t' || c == '\r' || c == ',' || c == ';' || c == ':')
            continue;
        // Inside brackets a line break has no meaning, so a row may run over several lines.
        if (terminator != '\n' && (c == '\n' || (open && c == open)))
            continue;
        return c;
    }
}

int get_matrix(matrix* m, FILE* stream)
{
    return get_text_matrix(m, stream, "get_matrix", read_real{"get_matrix"});
}
int get_vector(vector* v, FILE* stream)
{
    return get_text_vector(v, stream, "get_vector", read_real{"get_vector"});
}
int get_complex_double_matrix(complex_double_matrix* m, FILE* stream)
{
    return get_text_matrix(m, stream, "get_complex_double_matrix", read_complex_double{});
}
int get_complex_float_matrix(complex_float_matrix* m, FILE* stream)
{
    return get_text_matrix(m, stream, "get_complex_float_matrix", read_complex_float{});
}
int get_complex_double_vector(complex_double_vector* v, FILE* stream)
{
    return get_text_vector(v, stream, "get_complex_double_vector", read_complex_double{});
}
int get_complex_float_vector(complex_float_vector* v, FILE* stream)
{
    return get_text_vector(v, stream, "get_complex_float_vector", read_complex_float{});
}

int input_Re_or_Im_double(int terminator, FILE* stream, double* value)
{
    return input_part(terminator, stream, value, "input_Re_or_Im_double");
}
int input_Re_or_Im_float(int terminator, FILE* stream, float* value)
{
    return input_part(terminator, stream, value, "input_Re_or_Im_float");
}
complex_double get_complex_double_number(int terminator, FILE* stream)
{
    return get_complex_number<complex_double, double>(
        terminator, stream, "get_complex_double_number", "input_Re_or_Im_double");
}
complex_float get_complex_float_number(int terminator, FILE* stream)
{
    return get_complex_number<complex_float, float>(terminator, stream, "get_complex_float_number",
                                                    "input_Re_or_Im_float");
}

// Returns 0 with the new shape set, or -1 when the input ends first, with the old shape kept.
int get_binary_matrix(matrix* m, FILE* stream)
{
    return get_binary_matrix_of(m, stream, "get_binary_matrix");
}
// Keeps the top left corner of a binary matrix, at most max_rows x max_cols, and reads past the
// rest. A 1000 x 1000 matrix with limits 10 and 20 stores 200 elements. lo and hi cover the
// dropped elements too, so they describe the whole matrix and not just the kept part.
int get_binary_matrix_within(matrix* m, FILE* stream, int max_rows, int max_cols, double* lo,
                             double* hi)
{
    const char* op = "get_binary_matrix";
    int rows, cols;
    if (!read_count(&rows, stream, "rows", op))
        return -1;
    if (!read_count(&cols, stream, "cols", op))
        return -1;
    if (!usable(m))
        init_matrix_storage(m, 0, 0, op);
    // The outer max turns a negative limit into 0.
    const int keep_rows = std::max(0, std::min(rows, max_rows));
    const int keep_cols = std::max(0, std::min(cols, max_cols));
    const long long kept = static_cast<long long>(keep_rows) * keep_cols;
    // Need and total are both the kept count, so the storage grows at most once. The old shape is
    // still recorded, hence the re-pointing when the block moves.
    if (make_room(&m->data, &m->data_capacity, kept, kept, "realloc of data space failed in %s",
                  op))
        point_rows(m, "realloc of el pointers failed in %s", op);
    // Unwanted elements pass through this fixed buffer in pieces, so their number does not affect
    // memory use.
    std::vector<double> dropped(4096);
    bool first = true;
    auto extremes = [&](const double* p, long long count) {
        for (long long k = 0; k < count; k++) {
            // The first element seen sets both bounds, which therefore need no starting value. If
            // there are no elements at all, lo and hi keep what the caller had in them.
            if (first) {
                *lo = *hi = p[k];
                first = false;
            }
            if (p[k] < *lo)
                *lo = p[k];
            if (p[k] > *hi)
                *hi = p[k];
        }
    };
    auto drop = [&](long long count) {
        while (count > 0) {
            const long long chunk =
                std::min<long long>(count, static_cast<long long>(dropped.size()));
            if (read_elements(dropped.data(), chunk, stream, op, false) != 0)
                return -1;
            extremes(dropped.data(), chunk);
            count -= chunk;
        }
        return 0;
    };
    // Rows of no columns hold nothing to read, however many they are.
    for (long long r = 0; r < keep_rows && keep_cols > 0; r++) {
        // Rows are packed keep_cols apart, not cols apart, which is the spacing set_shape assumes
        // when it builds the row pointers.
        double* row = m->data + r * keep_cols;
        if (read_elements(row, keep_cols, stream, op, false) != 0)
            return -1;
        extremes(row, keep_cols);
        // The tail of this row lies before the next row in the stream, so it has to be consumed
        // now.
        if (drop(static_cast<long long>(cols) - keep_cols) != 0)
            return -1;
    }
    // Widening before the multiplication matters, because the dropped part may hold far more
    // elements than an int can count.
    if (drop(static_cast<long long>(rows - keep_rows) * cols) != 0)
        return -1;
    set_shape(m, keep_rows, keep_cols, op);
    return 0;
}
int get_binary_vector(vector* v, FILE* stream)
{
    return get_binary_vector_of(v, stream, "get_binary_vector");
}
int get_complex_double_binary_matrix(complex_double_matrix* m, FILE* stream)
{
    return get_binary_matrix_of(m, stream, "get_complex_double_binary_matrix");
}
int get_complex_float_binary_matrix(complex_float_matrix* m, FILE* stream)
{
    return get_binary_matrix_of(m, stream, "get_complex_float_binary_matrix");
}
int get_complex_double_binary_vector(complex_double_vector* v, FILE* stream)
{
    return get_binary_vector_of(v, stream, "get_complex_double_binary_vector");
}
int get_complex_float_binary_vector(complex_float_vector* v, FILE* stream)
{
    return get_binary_vector_of(v, stream, "get_complex_float_binary_vector");
}

// The stream holds 32-bit ints that are stored as doubles, which represent each of them exactly. A
// missing header returns -1, but input that ends among the elements stops the program, unlike in
// get_binary_matrix.
int get_binary_int_matrix(matrix* m, FILE* stream)
{
    const char* op = "get_binary_int_matrix";
    int rows, cols;
    long long n = read_binary_header(m, stream, op, &rows, &cols);
    if (n < 0)
        return -1;
    int32_t chunk[INT_CHUNK];
    for (long long done = 0; done < n;) {
        // For 250 elements the requests are 100, 100 and 50.
        std::size_t ask = static_cast<std::size_t>(n - done < INT_CHUNK ? n - done : INT_CHUNK);
        if (std::fread(chunk, sizeof(int32_t), ask, stream) != ask)
            fatal("Too many (or few) numbers read in %s!", op);
        // Room is made after the chunk has arrived, so a large count in the header alone does not
        // allocate anything.
        if (make_room(&m->data, &m->data_capacity, done + static_cast<long long>(ask), n,
                      "realloc of data space failed in %s", op))
            point_rows(m, "realloc of el pointers failed in %s", op);
        for (std::size_t k = 0; k < ask; k++)
            m->data[done++] = chunk[k];
    }
    set_shape(m, rows, cols, op);
    return 0;
}

int get_binary_int_vector(vector* v, FILE* stream)
{
    const char* op = "get_binary_int_vector";
    int N = read_binary_vector_header(v, stream, op);
    if (N < 0)
        return -1;
    int32_t chunk[INT_CHUNK];
    for (int done = 0; done < N;) {
        std::size_t ask = static_cast<std::size_t>(N - done < INT_CHUNK ? N - done : INT_CHUNK);
        std::size_t got = std::fread(chunk, sizeof(int32_t), ask, stream);
        if (got > ask)
            fatal("Too many numbers read in %s!", op);
        if (got < ask)
            fatal("Too few numbers read in %s!", op);
        // The result is ignored because a vector has no row pointers to repair.
        make_room(&v->el, &v->capacity, done + static_cast<long long>(ask), N,
                  "realloc of el failed in %s", op);
        for (std::size_t k = 0; k < ask; k++)
            v->el[done++] = chunk[k];
    }
    v->N = N;
    return 0;
}

void put_binary_matrix(const matrix* m, FILE* stream)
{
    put_binary_matrix_of(m, stream, "put_binary_matrix");
}
void put_binary_vector(const vector* v, FILE* stream)
{
    put_binary_vector_of(v, stream, "put_binary_vector");
}
void put_complex_double_binary_matrix(const complex_double_matrix* m, FILE* stream)
{
    put_binary_matrix_of(m, stream, "put_complex_double_binary_matrix");
}
void put_complex_float_binary_matrix(const complex_float_matrix* m, FILE* stream)
{
    put_binary_matrix_of(m, stream, "put_complex_float_binary_matrix");
}
void put_complex_double_binary_vector(const complex_double_vector* v, FILE* stream)
{
    put_binary_vector_of(v, stream, "put_complex_double_binary_vector");
}
void put_complex_float_binary_vector(const complex_float_vector* v, FILE* stream)
{
    put_binary_vector_of(v, stream, "put_complex_float_binary_vector");
}

namespace {
// Converts through a small stack buffer, so the caller's doubles are not changed. Fractions are
// lost and large values limited, as to_int32 does it.
void put_int_chunks(const double* p, long long n, FILE* stream, const char* op)
{
    int32_t chunk[INT_CHUNK];
    while (n > 0) {
        std::size_t count = static_cast<std::size_t>(n < INT_CHUNK ? n : INT_CHUNK);
        for (std::size_t k = 0; k < count; k++)
            chunk[k] = to_int32(p[k]);
        if (std::fwrite(chunk, sizeof(int32_t), count, stream) != count)
            fatal("Too many (or few) numbers written in %s!", op);
        p += count;
        n -= static_cast<long long>(count);
    }
}
}  // namespace

void put_binary_int_matrix(const matrix* m, FILE* stream)
{
    const char* op = "put_binary_int_matrix";
    write_count(m->rows, stream, "rows", op);
    write_count(m->cols, stream, "cols", op);
    // As in put_binary_matrix_of, the row pointers are read only when there are columns.
    if (m->cols > 0)
        for (int r = 0; r < m->rows; r++)
            put_int_chunks(m->el[r], m->cols, stream, op);
    std::fflush(stream);
}

void put_binary_int_vector(const vector* v, FILE* stream)
{
    const char* op = "put_binary_int_vector";
    write_count(v->N, stream, "N", op);
    put_int_chunks(v->el, v->N, stream, op);
    std::fflush(stream);
}

void put_formatted_matrix(const matrix* m, FILE* stream, char sep, char open, char close)
{
    put_formatted_matrix_of(m, stream, sep, open, close, put_real{});
}
// The rows 1 2 and 3 4 become two plain lines followed by an empty one, a layout get_matrix reads
// back.
void put_matrix(const matrix* m, FILE* stream) { put_formatted_matrix(m, stream, ' ', 0, '\n'); }
// The braces nest, one pair around each row and one around the whole, and get_matrix accepts that
// form too.
void put_Mathematica_matrix(const matrix* m, FILE* stream)
{
    put_formatted_matrix(m, stream, ',', '{', '}');
}
void put_formatted_vector(const vector* v, FILE* stream, char sep, char open, char close)
{
    put_formatted_vector_of(v, stream, sep, open, close, put_real{});
}
void put_vector(const vector* v, FILE* stream) { put_formatted_vector(v, stream, ' ', 0, '\n'); }
void put_Mathematica_vector(const vector* v, FILE* stream)
{
    put_formatted_vector(v, stream, ',', '{', '}');
}
void put_HTML_matrix(const matrix* m, FILE* stream)
{
    put_html_matrix_of(m, stream, put_html_real{});
}
void put_HTML_vector(const vector* v, FILE* stream)
{
    put_html_vector_of(v, stream, put_html_real{});
}

// Writes a single number and, unlike the writers of whole matrices and vectors, does not flush the
// stream.
void put_complex_double_element(complex_double z, FILE* stream, char unit, char re_im_sep,
                                char number_open, char number_close)
{
    put_complex{unit, re_im_sep, number_open, number_close}(stream, z);
}
void put_complex_float_element(complex_float z, FILE* stream, char unit, char re_im_sep,
                               char number_open, char number_close)
{
    put_complex{unit, re_im_sep, number_open, number_close}(stream, z);
}

// sep, open and close act between elements and around rows, the last four characters within each
// number. A zero omits its character, except that sep and re_im_sep fall back to a blank.
void put_formatted_complex_double_matrix(const complex_double_matrix* m, FILE* stream, char sep,
                                         char open, char close, char unit, char re_im_sep,
                                         char number_open, char number_close)
{
    put_formatted_matrix_of(m, stream, sep, open, close,
                            put_complex{unit, re_im_sep, number_open, number_close});
}
void put_formatted_complex_float_matrix(const complex_float_matrix* m, FILE* stream, char sep,
                                        char open, char close, char unit, char re_im_sep,
                                        char number_open, char number_close)
{
    put_formatted_matrix_of(m, stream, sep, open, close,
                            put_complex{unit, re_im_sep, number_open, number_close});
}
void put_formatted_complex_double_vector(const complex_double_vector* v, FILE* stream, char sep,
                                         char open, char close, char unit, char re_im_sep,
                                         char number_open, char number_close)
{
    put_formatted_vector_of(v, stream, sep, open, close,
                            put_complex{unit, re_im_sep, number_open, number_close});
}
void put_formatted_complex_float_vector(const complex_float_vector* v, FILE* stream, char sep,
                                        char open, char close, char unit, char re_im_sep,
                                        char number_open, char number_close)
{
    put_formatted_vector_of(v, stream, sep, open, close,
                            put_complex{unit, re_im_sep, number_open, number_close});
}

void put_complex_double_matrix(const complex_double_matrix* m, FILE* stream)
{
    put_formatted_matrix_of(m, stream, ' ', 0, '\n', PLAIN);
}
void put_complex_double_Mathematica_matrix(const complex_double_matrix* m, FILE* stream)
{
    put_formatted_matrix_of(m, stream, ',', '{', '}', PLAIN);
}
// Commas separate both the parts and the elements; the parentheses keep them apart, as in
// "(1,2),(3,4)".
void put_complex_double_ordered_pair_matrix(const complex_double_matrix* m, FILE* stream)
{
    put_formatted_matrix_of(m, stream, ',', 0, 0, ORDERED_PAIR);
}
// The same blank separates parts and elements, so a row of two numbers is written as "1 2 3 4" and
// has to be read in pairs.
void put_complex_double_simple_matrix(const complex_double_matrix* m, FILE* stream)
{
    put_formatted_matrix_of(m, stream, ' ', 0, 0, SIMPLE);
}
void put_complex_float_matrix(const complex_float_matrix* m, FILE* stream)
{
    put_formatted_matrix_of(m, stream, ' ', 0, '\n', PLAIN);
}
void put_complex_float_Mathematica_matrix(const complex_float_matrix* m, FILE* stream)
{
    put_formatted_matrix_of(m, stream, ',', '{', '}', PLAIN);
}
void put_complex_float_ordered_pair_matrix(const complex_float_matrix* m, FILE* stream)
{
    put_formatted_matrix_of(m, stream, ',', 0, 0, ORDERED_PAIR);
}
void put_complex_float_simple_matrix(const complex_float_matrix* m, FILE* stream)
{
    put_formatted_matrix_of(m, stream, ' ', 0, 0, SIMPLE);
}
void put_complex_double_vector(const complex_double_vector* v, FILE* stream)
{
    put_formatted_vector_of(v, stream, ' ', 0, '\n', PLAIN);
}
void put_complex_double_Mathematica_vector(const complex_double_vector* v, FILE* stream)
{
    put_formatted_vector_of(v, stream, ',', '{', '}', PLAIN);
}
void put_complex_double_ordered_pair_vector(const complex_double_vector* v, FILE* stream)
{
    put_formatted_vector_of(v, stream, ',', 0, 0, ORDERED_PAIR);
}
void put_complex_double_simple_vector(const complex_double_vector* v, FILE* stream)
{
    put_formatted_vector_of(v, stream, ' ', 0, 0, SIMPLE);
}
void put_complex_float_vector(const complex_float_vector* v, FILE* stream)
{
    put_formatted_vector_of(v, stream, ' ', 0, '\n', PLAIN);
}
void put_complex_float_Mathematica_vector(const complex_float_vector* v, FILE* stream)
{
    put_formatted_vector_of(v, stream, ',', '{', '}', PLAIN);
}
void put_complex_float_ordered_pair_vector(const complex_float_vector* v, FILE* stream)
{
    put_formatted_vector_of(v, stream, ',', 0, 0, ORDERED_PAIR);
}
void put_complex_float_simple_vector(const complex_float_vector* v, FILE* stream)
{
    put_formatted_vector_of(v, stream, ' ', 0, 0, SIMPLE);
}

void put_complex_double_HTML_matrix(const complex_double_matrix* m, FILE* stream)
{
    put_html_matrix_of(m, stream, put_html_complex{});
}
void put_complex_float_HTML_matrix(const complex_float_matrix* m, FILE* stream)
{
    put_html_matrix_of(m, stream, put_html_complex{});
}
void put_complex_double_HTML_vector(const complex_double_vector* v, FILE* stream)
{
    put_html_vector_of(v, stream, put_html_complex{});
}
void put_complex_float_HTML_vector(const complex_float_vector* v, FILE* stream)
{
    put_html_vector_of(v, stream, put_html_complex{});
}

// Only pairs that both exist are compared, so a non-square matrix is never read
// outside its rows.
void check_symmetric(const matrix* m)
{
    int n = m->rows < m->cols ? m->rows : m->cols;
    // Each pair is compared once and exactly, so a difference in the last bit already counts as
    // not symmetric and ends the program.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < i; j++)
            if (m->el[i][j] != m->el[j][i])
                error("symmetric: input matrix is not symmetric");
}

void transpose_square(matrix* m)
{
    if (m->rows != m->cols)
        error("Asking for transpose of non--square matrix");
    // Keeping j below i visits each pair once; running over the full row would swap every pair
    // back again. The values are exchanged and not the row pointers, so the block stays in row
    // order.
    for (int i = 0; i < m->rows; i++)
        for (int j = 0; j < i; j++) {
            double t = m->el[i][j];
            m->el[i][j] = m->el[j][i];
            m->el[j][i] = t;
        }
}

complex_double polar(double r, double theta) { return {r * std::cos(theta), r * std::sin(theta)}; }

double mod(double re, double im) { return std::sqrt(re * re + im * im); }

// The angle is in radians. Dividing only when re is nonzero avoids im / 0; on that axis the result
// is pi/2 for positive im and -pi/2 otherwise. For negative re, pi is added, so results run from
// pi/2 to 3pi/2: arg(-1, -1) is 5pi/4, where atan2 would give -3pi/4.
double arg(double re, double im)
{
    const double pi = 3.14159265358979323846;
    if (re == 0)
        return im > 0 ? pi / 2 : -pi / 2;
    if (re > 0)
        return std::atan(im / re);
    return pi + std::atan(im / re);
}
