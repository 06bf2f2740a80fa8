// Growable real and complex matrices and vectors, with readers and writers for the
// forgiving ArrayKit text format, the native binary format and several text layouts.
//
// Every failure writes "Run-time error... Exiting to system" and a message to standard
// error and ends the process with status 2 (see `error`). Readers return 0 after a
// matrix or vector and -1 when the input ends before one starts.
#pragma once

#include <cstdio>

struct complex_double {
    double re;
    double im;
};

struct complex_float {
    float re;
    float im;
};

// Row r of a matrix starts at data + r * cols; el holds those row starts.
struct matrix {
    int rows;
    int cols;
    double** el;
    double* data;
    int data_capacity;  // elements that data can hold
    int row_capacity;   // entries that el can hold
};

struct complex_double_matrix {
    int rows;
    int cols;
    complex_double** el;
    complex_double* data;
    int data_capacity;
    int row_capacity;
};

struct complex_float_matrix {
    int rows;
    int cols;
    complex_float** el;
    complex_float* data;
    int data_capacity;
    int row_capacity;
};

struct vector {
    int N;
    double* el;
    int capacity;
};

struct complex_double_vector {
    int N;
    complex_double* el;
    int capacity;
};

struct complex_float_vector {
    int N;
    complex_float* el;
    int capacity;
};

// Capacities of a record created without a size.
const int DEFAULT_ELEMENTS = 400;
const int DEFAULT_ROWS = 200;

// ---- the fatal-error report ----
[[noreturn]] void error(const char* message);

// ---- constructors and destructors ----
matrix* create_matrix(int rows, int cols);
matrix* create_default_matrix();
complex_double_matrix* create_complex_double_matrix(int rows, int cols);
complex_double_matrix* create_default_complex_double_matrix();
complex_float_matrix* create_complex_float_matrix(int rows, int cols);
complex_float_matrix* create_default_complex_float_matrix();
vector* create_vector(int N);
vector* create_default_vector();
complex_double_vector* create_complex_double_vector(int N);
complex_double_vector* create_default_complex_double_vector();
complex_float_vector* create_complex_float_vector(int N);
complex_float_vector* create_default_complex_float_vector();

void free_matrix(matrix* m);
void free_complex_double_matrix(complex_double_matrix* m);
void free_complex_float_matrix(complex_float_matrix* m);
void free_vector(vector* v);
void free_complex_double_vector(complex_double_vector* v);
void free_complex_float_vector(complex_float_vector* v);

// ---- text-format scanning helpers ----
int skip_comments(FILE* stream);
int skip_white(int terminator, FILE* stream);
int skip_line(FILE* stream);
int skip_punctuation(int terminator, FILE* stream);

// ---- text readers ----
int get_matrix(matrix* m, FILE* stream);
int get_vector(vector* v, FILE* stream);
int get_complex_double_matrix(complex_double_matrix* m, FILE* stream);
int get_complex_float_matrix(complex_float_matrix* m, FILE* stream);
int get_complex_double_vector(complex_double_vector* v, FILE* stream);
int get_complex_float_vector(complex_float_vector* v, FILE* stream);

// One part of a complex number: stores its coefficient, returns 1 when it is
// imaginary (carries a unit letter I, J, i or j) and 0 when it is real.
int input_Re_or_Im_double(int terminator, FILE* stream, double* value);
int input_Re_or_Im_float(int terminator, FILE* stream, float* value);
complex_double get_complex_double_number(int terminator, FILE* stream);
complex_float get_complex_float_number(int terminator, FILE* stream);

// ---- binary readers and writers ----
int get_binary_matrix(matrix* m, FILE* stream);
// get_binary_matrix for a reader that shows at most max_rows x max_cols: the
// top-left part of that size is kept (m takes its shape), every other element is
// read and dropped, so the memory stays within the part whatever size the header
// gives. *lo and *hi get the smallest and largest element of the whole matrix
// (from the first, by strict comparisons). 0 after a matrix, -1 at end of input.
int get_binary_matrix_within(matrix* m, FILE* stream, int max_rows, int max_cols, double* lo,
                             double* hi);
int get_binary_vector(vector* v, FILE* stream);
int get_binary_int_matrix(matrix* m, FILE* stream);
int get_binary_int_vector(vector* v, FILE* stream);
int get_complex_double_binary_matrix(complex_double_matrix* m, FILE* stream);
int get_complex_float_binary_matrix(complex_float_matrix* m, FILE* stream);
int get_complex_double_binary_vector(complex_double_vector* v, FILE* stream);
int get_complex_float_binary_vector(complex_float_vector* v, FILE* stream);

void put_binary_matrix(const matrix* m, FILE* stream);
void put_binary_vector(const vector* v, FILE* stream);
void put_binary_int_matrix(const matrix* m, FILE* stream);
void put_binary_int_vector(const vector* v, FILE* stream);
void put_complex_double_binary_matrix(const complex_double_matrix* m, FILE* stream);
void put_complex_float_binary_matrix(const complex_float_matrix* m, FILE* stream);
void put_complex_double_binary_vector(const complex_double_vector* v, FILE* stream);
void put_complex_float_binary_vector(const complex_float_vector* v, FILE* stream);

// ---- real text writers ----
// A zero sep means a blank; a zero open or close means none; a newline close is
// not written.
void put_formatted_matrix(const matrix* m, FILE* stream, char sep, char open, char close);
void put_matrix(const matrix* m, FILE* stream);
void put_Mathematica_matrix(const matrix* m, FILE* stream);
void put_formatted_vector(const vector* v, FILE* stream, char sep, char open, char close);
void put_vector(const vector* v, FILE* stream);
void put_Mathematica_vector(const vector* v, FILE* stream);
void put_HTML_matrix(const matrix* m, FILE* stream);
void put_HTML_vector(const vector* v, FILE* stream);

// ---- complex text writers ----
// unit: the imaginary unit letter written after the imaginary part (0: none);
// re_im_sep: between real and imaginary part ('+' writes a negative part with its
// own minus sign; 0 means a blank); number_open/number_close around each element.
void put_complex_double_element(complex_double z, FILE* stream, char unit, char re_im_sep,
                                char number_open, char number_close);
void put_complex_float_element(complex_float z, FILE* stream, char unit, char re_im_sep,
                               char number_open, char number_close);

void put_formatted_complex_double_matrix(const complex_double_matrix* m, FILE* stream, char sep,
                                         char open, char close, char unit, char re_im_sep,
                                         char number_open, char number_close);
void put_formatted_complex_float_matrix(const complex_float_matrix* m, FILE* stream, char sep,
                                        char open, char close, char unit, char re_im_sep,
                                        char number_open, char number_close);
void put_formatted_complex_double_vector(const complex_double_vector* v, FILE* stream, char sep,
                                         char open, char close, char unit, char re_im_sep,
                                         char number_open, char number_close);
void put_formatted_complex_float_vector(const complex_float_vector* v, FILE* stream, char sep,
                                        char open, char close, char unit, char re_im_sep,
                                        char number_open, char number_close);

void put_complex_double_matrix(const complex_double_matrix* m, FILE* stream);
void put_complex_double_Mathematica_matrix(const complex_double_matrix* m, FILE* stream);
void put_complex_double_ordered_pair_matrix(const complex_double_matrix* m, FILE* stream);
void put_complex_double_simple_matrix(const complex_double_matrix* m, FILE* stream);
void put_complex_float_matrix(const complex_float_matrix* m, FILE* stream);
void put_complex_float_Mathematica_matrix(const complex_float_matrix* m, FILE* stream);
void put_complex_float_ordered_pair_matrix(const complex_float_matrix* m, FILE* stream);
void put_complex_float_simple_matrix(const complex_float_matrix* m, FILE* stream);
void put_complex_double_vector(const complex_double_vector* v, FILE* stream);
void put_complex_double_Mathematica_vector(const complex_double_vector* v, FILE* stream);
void put_complex_double_ordered_pair_vector(const complex_double_vector* v, FILE* stream);
void put_complex_double_simple_vector(const complex_double_vector* v, FILE* stream);
void put_complex_float_vector(const complex_float_vector* v, FILE* stream);
void put_complex_float_Mathematica_vector(const complex_float_vector* v, FILE* stream);
void put_complex_float_ordered_pair_vector(const complex_float_vector* v, FILE* stream);
void put_complex_float_simple_vector(const complex_float_vector* v, FILE* stream);

void put_complex_double_HTML_matrix(const complex_double_matrix* m, FILE* stream);
void put_complex_float_HTML_matrix(const complex_float_matrix* m, FILE* stream);
void put_complex_double_HTML_vector(const complex_double_vector* v, FILE* stream);
void put_complex_float_HTML_vector(const complex_float_vector* v, FILE* stream);

// ---- small matrix and complex helpers ----
void check_symmetric(const matrix* m);
void transpose_square(matrix* m);
complex_double polar(double r, double theta);
double mod(double re, double im);
double arg(double re, double im);
