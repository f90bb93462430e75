// Standard input, output and error that a parent left closed.
#pragma once

// Opens each of standard input, output and error that is closed on /dev/null, lowest first,
// so each open takes the number it fills; otherwise the first device a program opens would
// take the lowest free number and become its standard output (or input). False when one
// cannot be filled.
bool FillClosedStandardDescriptors();
