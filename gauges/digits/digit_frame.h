// The digit rule of the three digit readouts: which of an icon's ten digit images
// (image j shows the digit j) one decimal place of a value shows.
#pragma once

#include <cstdint>

// The digit of place `placeValue` (1, 10, 100, 1000 or 10000) of `x`, as an image
// index 0.0 to 9.0. For every x above -1 and below 2^53 this is the decimal digit
// of the integer part of x, the fraction cut off toward zero. NaN, the
// infinities and values from -1 down to -2^53 show 0. Always a whole number
// from 0 to 9, whatever x is.
double digitFrame(double x, std::uint32_t placeValue);
