#pragma once
// The export formats a schedule group can write its report in: one row per
// format with everything the editor, the file naming and the job need.

#include "engine/RpeTypes.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace mv {

// A group's export format. The numbers are the schedule file's
// "OutputFormat"; a number outside them read from a file is held as it is
// and exports as PDF.
enum class TOutputFormat : std::int32_t { PDF = 0, XLS = 1, HTM = 2, DOC = 3, CSV = 4, XML = 5 };

struct TOutputFormatInfo {
    TOutputFormat Format;
    std::string_view Caption;    // as the editor's format list shows it
    std::string_view Extension;  // added when the name pattern has none
    TRpExportType ExportType;    // what the report engine is asked to write
};

// In the order of the editor's list.
inline constexpr std::array<TOutputFormatInfo, 6> kOutputFormats{{
    {TOutputFormat::PDF, "PDF", ".PDF", TRpExportType::AdobeAcrobatPDF},
    {TOutputFormat::XLS, "XLS", ".XLS", TRpExportType::MSExcel},
    {TOutputFormat::HTM, "HTML", ".HTM", TRpExportType::HTML40},
    {TOutputFormat::DOC, "Word", ".DOC", TRpExportType::MSWord},
    {TOutputFormat::CSV, "CSV", ".CSV", TRpExportType::SeparatedValues},
    {TOutputFormat::XML, "XML", ".XML", TRpExportType::XML1},
}};

// Where `format` is in kOutputFormats; -1 for a value outside it.
int OutputFormatIndex(TOutputFormat format);

// The row of `format`; PDF's for a value outside the table.
const TOutputFormatInfo& OutputFormatInfo(TOutputFormat format);

}  // namespace mv
