/*
 * Finds a format's row in kOutputFormats by a linear search; a value outside the table gets the
 * first row.
 */
#include "core/timing/OutputFormats.h"

namespace mv {

int OutputFormatIndex(TOutputFormat format) {
    for (std::size_t i = 0; i < kOutputFormats.size(); ++i)
        if (kOutputFormats[i].Format == format) return static_cast<int>(i);
    return -1;
}

const TOutputFormatInfo& OutputFormatInfo(TOutputFormat format) {
    const int i = OutputFormatIndex(format);
    // Row 0 is PDF, so an unknown format reads as PDF.
    return kOutputFormats[i < 0 ? 0 : static_cast<std::size_t>(i)];
}

}  // namespace mv
