// Root finding in one variable, as the bits engine solves for the field of its
// next avalanche: a bracket moved outward until the function changes sign, and
// the root within it by inverse quadratic interpolation, secant and bisection
// steps (the method of The Computer Journal 14, 422 (1971)).
#pragma once

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace rfim {

// The bracket: each try moves one end outward by BRACKET_FACTOR times the
// bracket's width, at most BRACKET_TRIES times.
constexpr double BRACKET_FACTOR = 1.6;
constexpr int BRACKET_TRIES = 50;
// The root's tolerance at b: 2 ROOT_RELATIVE_PRECISION |b| + ROOT_TOLERANCE / 2.
constexpr double ROOT_RELATIVE_PRECISION = 2.22045e-16;
constexpr double ROOT_TOLERANCE = 1e-16;

// Expands the pair (dh1, f1 = f(dh1)), (dh2, f2 = f(dh2)) outward until f
// changes sign between them; false when BRACKET_TRIES expansions do not find
// a sign change. The pair is updated in place. Throws std::invalid_argument
// "BracketRoot: dh1=dh2!" for equal steps with a non-zero value.
template <class F>
bool BracketRootOf(F f, double* dh1, double* f1, double* dh2, double* f2)
{
    if (*dh1 == *dh2) {
        if (*f1 == 0)
            return true;
        throw std::invalid_argument("BracketRoot: dh1=dh2!");
    }
    // The end with the smaller |f| moves away from the other: the pair walks
    // towards the sign change. Ties (or NaNs) alternate, dh2 on odd tries.
    for (int j = 1; j <= BRACKET_TRIES; ++j) {
        if (*f1 * *f2 < 0)
            return true;
        if (std::fabs(*f1) < std::fabs(*f2)) {
            *dh1 = *dh1 + BRACKET_FACTOR * (*dh1 - *dh2);
            *f1 = f(*dh1);
        } else if (std::fabs(*f1) > std::fabs(*f2) || j % 2 == 1) {
            *dh2 = *dh2 + BRACKET_FACTOR * (*dh2 - *dh1);
            *f2 = f(*dh2);
        } else {
            *dh1 = *dh1 + BRACKET_FACTOR * (*dh1 - *dh2);
            *f1 = f(*dh1);
        }
    }
    return false;
}

// The point between dh1 and dh2 (f1 and f2 their values) at which f
// vanishes, within the tolerance above or within noise, whichever is wider:
// noise is how far rounding in f alone can move its zero, and steps below it
// only chase rounding (with noise 0 the tolerance above holds alone). Without
// a sign change the steps still shrink, so that it ends.
template <class F>
double FindRootOf(F f, double dh1, double f1, double dh2, double f2, double noise = 0.0)
{
    double a = dh1, fa = f1, b = dh2, fb = f2;
    double c = a, fc = fa;
    double d = 0.0;
    for (;;) {
        const double e = b - a;
        if (std::fabs(fc) < std::fabs(fb)) {
            a = b;
            b = c;
            c = a;
            fa = fb;
            fb = fc;
            fc = fa;
        }
        const double tol1 =
            std::max(2.0 * ROOT_RELATIVE_PRECISION * std::fabs(b) + 0.5 * ROOT_TOLERANCE, noise);
        const double xm = 0.5 * (c - b);
        if (std::fabs(xm) <= tol1 || fb == 0)
            return b;
        if (std::fabs(e) >= tol1 && std::fabs(fa) > std::fabs(fb)) {
            const double s = fb / fa;
            double p, q;
            if (a == c) {
                p = (c - b) * s;  // secant
                q = 1.0 - s;
            } else {
                q = fa / fc;  // inverse quadratic interpolation
                const double rr = fb / fc;
                p = s * ((c - b) * q * (q - rr) - (b - a) * (rr - 1.0));
                q = (q - 1.0) * (rr - 1.0) * (s - 1.0);
            }
            if (p > 0)
                q = -q;
            else
                p = -p;
            if (2.0 * p < 1.5 * (c - b) * q - std::fabs(tol1 * q) && 2.0 * p < std::fabs(e * q))
                d = p / q;
            else
                d = xm;
        } else {
            d = xm;
        }
        a = b;
        fa = fb;
        if (std::fabs(d) >= tol1)
            b = b + d;
        else if (d > 0)
            b = b + tol1;
        else
            b = b - tol1;
        fb = f(b);
        if ((fb > 0 && fc > 0) || (fb < 0 && fc < 0)) {
            c = a;
            fc = fa;
        }
    }
}

}  // namespace rfim
